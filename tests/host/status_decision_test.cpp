/*
 * Checks decide_status with a table of inputs and expected results. Each row goes to the function,
 * show flattens the decision it returns to one line of text, and that line is compared with the
 * row's, so state, background availability and detail code are checked together. Readiness and the
 * run lock are plain booleans here, so no host, store or lock file is needed.
 */
#include "host/native/status_decision.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/value/record.hpp"

namespace client_lib::native::status {
namespace {

namespace json = vesk_client_core::json;
using State = ReceptionState;
using Bg = BackgroundAvailability;

// Fixed order, single spaces; a missing detail code prints as null, as in "idle available null".
std::string show(const StatusDecision& d) {
    return std::string(json::name_of(d.state)) + " " +
           std::string(json::name_of(d.background_availability)) + " " +
           d.detail_code.value_or("null");
}

TEST(StatusDecision, TableFirstMatchingRowWins) {
    struct Row {
        bool ready;
        bool lock;
        State loop;
        bool background;
        std::optional<Outcome> outcome;
        const char* expected;
    };
    // For example {true, false, Running, false, Busy} is ready and has no lock, so a running loop
    // counts as idle; background false gives disabled, and Busy is dropped, because an outcome
    // shows up only in the rows of a ready host with a free lock and an unavailable loop.
    const std::vector<Row> rows{
        // Not ready wins over everything, the lock included.
        {false, false, State::Paused, true, std::nullopt,
         "unavailable unavailable migration-required"},
        {false, true, State::Running, true, Outcome::Completed,
         "unavailable unavailable migration-required"},
        {false, true, State::Scheduled, false, std::nullopt,
         "unavailable disabled migration-required"},
        {false, false, State::Unavailable, false, Outcome::NoRelays,
         "unavailable disabled migration-required"},
        // A held run lock is "running" whatever the loop says.
        {true, true, State::Paused, true, std::nullopt, "running available null"},
        {true, true, State::Unavailable, false, Outcome::NoRelays, "running disabled null"},
        {true, true, State::Idle, true, std::nullopt, "running available null"},
        // The loop says running but nobody holds the lock.
        {true, false, State::Running, true, std::nullopt, "idle available null"},
        {true, false, State::Running, false, Outcome::Busy, "idle disabled null"},
        // A loop that gave up carries the last outcome.
        {true, false, State::Unavailable, true, Outcome::NoRelays,
         "unavailable unavailable no-relays"},
        {true, false, State::Unavailable, false, Outcome::SecretsUnavailable,
         "unavailable disabled secrets-unavailable"},
        {true, false, State::Unavailable, true, Outcome::Unknown,
         "unavailable unavailable unknown"},
        {true, false, State::Unavailable, true, std::nullopt, "unavailable unavailable null"},
        // Otherwise the loop's own state.
        {true, false, State::Idle, true, Outcome::Completed, "idle available null"},
        {true, false, State::Scheduled, true, std::nullopt, "scheduled available null"},
        {true, false, State::Paused, false, Outcome::NetworkError, "paused disabled null"},
        {true, false, State::Scheduled, false, std::nullopt, "scheduled disabled null"},
    };
    for (const Row& row : rows) {
        const StatusDecision d =
            decide_status({row.ready, row.lock, row.loop, row.background, row.outcome});
        // show returns a std::string, so this compares the text, not the pointer. The message
        // names the inputs because a row has no label.
        EXPECT_EQ(show(d), row.expected)
            << "ready " << row.ready << " lock " << row.lock << " loop " << json::name_of(row.loop)
            << " background " << row.background;
        // None of these inputs may lead to SystemRestricted, whatever text a row expects.
        EXPECT_NE(d.background_availability, Bg::SystemRestricted);
    }
}

}  // namespace
}  // namespace client_lib::native::status
