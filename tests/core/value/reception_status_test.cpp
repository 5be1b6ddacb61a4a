/*
 * Checks the exact JSON text of three kinds of record: the reception status, the reception events
 * that can carry a status, and the notification destination. Each test builds a value, turns it
 * into text and compares it character by character, so member names, their order and the spelling
 * of null are all part of what is checked. Some tests also list the keys of the intermediate JSON
 * value, which separates a wrong member set from a wrong text. One status with no optional members
 * is shared by the status test and the event test.
 */
#include "core/value/reception_status.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/notifications/notification_activation.hpp"
#include "core/value/json.hpp"
#include "core/value/permission.hpp"
#include "core/value/record.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::reception_status {
namespace {

using notification_activation::NotificationDestination;
using notifications::Permission;

// Collects the member names in the order the object holds them, so comparing the result with a
// list checks order as well as presence.
std::vector<std::string> keys_of(const json::Value& value) {
    std::vector<std::string> keys;
    for (const json::Member& m : value.as_object().members()) {
        keys.push_back(m.key);
    }
    return keys;
}

// The text expected for the status below; its three absent members must appear as null and not be
// left out. The two constants have to be changed together.
constexpr const char* fresh_status =
    R"({"state":"paused","backgroundAvailability":"available",)"
    R"("notificationPermission":"not-requested","lastAttemptAt":null,"lastSuccessAt":null,)"
    R"("detailCode":null})";

// Initialised by position, so reordering the fields of the struct would change what these values
// mean. The last three are the attempt time, the success time and the detail code.
const ReceptionStatus fresh{ReceptionState::Paused,
                            BackgroundAvailability::Available,
                            Permission::NotRequested,
                            std::nullopt,
                            std::nullopt,
                            std::nullopt};

TEST(ReceptionStatusRecord, WritesAbsentMembersAsNull) {
    EXPECT_EQ(status_text(fresh).value(), fresh_status);
    const json::Value value = json::to_value(fresh);
    EXPECT_EQ(keys_of(value),
              (std::vector<std::string>{"state", "backgroundAvailability", "notificationPermission",
                                        "lastAttemptAt", "lastSuccessAt", "detailCode"}));
    // The direct route through status_text and the route through a JSON value have to give the
    // same text.
    EXPECT_EQ(json::write(value).value(), fresh_status);

    // The times are 10 and 9, not equal, so that swapping the two members would show in the text.
    const ReceptionStatus unavailable{ReceptionState::Unavailable,
                                      BackgroundAvailability::Disabled,
                                      Permission::Denied,
                                      10,
                                      9,
                                      std::string("migration-required")};
    EXPECT_EQ(status_text(unavailable).value(),
              R"({"state":"unavailable","backgroundAvailability":"disabled",)"
              R"("notificationPermission":"denied","lastAttemptAt":10,"lastSuccessAt":9,)"
              R"("detailCode":"migration-required"})");
}

TEST(ReceptionStatusRecord, EnumerationsWriteTheirNames) {
    // The position in each list is the numeric value of the enumerator: index 3 casts to the state
    // written as "paused". Inserting or reordering enumerators therefore breaks this test even if
    // each name is still right.
    const char* states[] = {"idle", "running", "scheduled", "paused", "unavailable"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(json::to_text(static_cast<ReceptionState>(i)).value(),
                  test_support::concat({"\"", states[i], "\""}));
    }
    const char* availabilities[] = {"available", "disabled", "system-restricted", "unavailable"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(json::to_text(static_cast<BackgroundAvailability>(i)).value(),
                  test_support::concat({"\"", availabilities[i], "\""}));
    }
    const char* permissions[] = {"not-requested", "granted", "denied"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(json::to_text(static_cast<Permission>(i)).value(),
                  test_support::concat({"\"", permissions[i], "\""}));
    }
    // The underlying type of each enumeration must stay one byte wide.
    EXPECT_EQ(sizeof(ReceptionState), 1u);
    EXPECT_EQ(sizeof(BackgroundAvailability), 1u);
    EXPECT_EQ(sizeof(Permission), 1u);
}

TEST(ReceptionEventRecord, TypeComesFirstThenTheVariantMember) {
    EXPECT_EQ(json::write(ReceptionEvent::messages_changed(7).to_value()).value(),
              R"({"type":"messages-changed","revision":7})");
    // The largest 64-bit unsigned revision must come out with every digit; a detour through a
    // double would round it to 18446744073709551616.
    EXPECT_EQ(json::write(ReceptionEvent::unread_changed(18446744073709551615u).to_value()).value(),
              R"({"type":"unread-changed","revision":18446744073709551615})");
    // The status is nested as an object under its own key, and its nulls are kept there too.
    const json::Value status_event = ReceptionEvent::status_changed(fresh).to_value();
    EXPECT_EQ(keys_of(status_event), (std::vector<std::string>{"type", "status"}));
    EXPECT_EQ(json::write(status_event).value(),
              R"({"type":"status-changed","status":{"state":"paused",)"
              R"("backgroundAvailability":"available","notificationPermission":"not-requested",)"
              R"("lastAttemptAt":null,"lastSuccessAt":null,"detailCode":null}})");
}

TEST(NotificationDestinationRecord, HomeHasOnlyItsKind) {
    const json::Value home = NotificationDestination::home().to_value();
    // A home destination leaves the peer out altogether, unlike the status record, which writes
    // null for what is absent.
    EXPECT_EQ(keys_of(home), std::vector<std::string>{"kind"});
    EXPECT_EQ(json::write(home).value(), R"({"kind":"home"})");
    EXPECT_EQ(json::write(NotificationDestination::conversation("P1").to_value()).value(),
              R"({"kind":"conversation","peer":"P1"})");
    // An empty peer is still a conversation.
    EXPECT_EQ(json::write(NotificationDestination::conversation("").to_value()).value(),
              R"({"kind":"conversation","peer":""})");
}

}  // namespace
}  // namespace vesk_client_core::reception_status
