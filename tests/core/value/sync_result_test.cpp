/*
 * Checks that a sync result is written as one JSON object with its members in a fixed order, both
 * when filled and when default constructed. Whole texts are compared, so a renamed, missing or
 * moved member fails the test.
 */
#include "core/value/sync_result.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/value/json.hpp"
#include "core/value/record.hpp"

namespace vesk_client_core::reception {
namespace {

TEST(SyncResultRecord, WritesTheTwelveMembersInOrder) {
    SyncResult result;
    result.request_id = "native-1";
    result.reason = "completed";
    // The eight counts run from 1 to 8 without repeats, so two swapped members cannot cancel out
    // in the expected text.
    result.passes_completed = 1;
    result.distinct_relays_responded = 2;
    result.messages_added = 3;
    result.duplicates = 4;
    result.rejected_envelopes = 5;
    result.acknowledgements_succeeded = 6;
    result.acknowledgements_failed = 7;
    result.acknowledgements_deferred = 8;
    // Too large for 32 bits, while the finish time is the largest 64-bit value; both must be
    // written digit for digit.
    result.started_at = 1700000000000;
    result.finished_at = std::numeric_limits<std::uint64_t>::max();
    const std::string expected =
        R"({"requestId":"native-1","reason":"completed","passesCompleted":1,)"
        R"("distinctRelaysResponded":2,"messagesAdded":3,"duplicates":4,"rejectedEnvelopes":5,)"
        R"("acknowledgementsSucceeded":6,"acknowledgementsFailed":7,"acknowledgementsDeferred":8,)"
        R"("startedAt":1700000000000,"finishedAt":18446744073709551615})";
    EXPECT_EQ(json::to_text(result).value(), expected);
    // Direct writing and writing by way of a JSON value must agree.
    EXPECT_EQ(json::write(json::to_value(result)).value(), expected);

    // Every member is written, the empty request id and zero counts too.
    EXPECT_EQ(json::to_text(SyncResult{}).value(),
              R"({"requestId":"","reason":"","passesCompleted":0,"distinctRelaysResponded":0,)"
              R"("messagesAdded":0,"duplicates":0,"rejectedEnvelopes":0,)"
              R"("acknowledgementsSucceeded":0,"acknowledgementsFailed":0,)"
              R"("acknowledgementsDeferred":0,"startedAt":0,"finishedAt":0})");
}

}  // namespace
}  // namespace vesk_client_core::reception
