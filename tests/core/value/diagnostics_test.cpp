/*
 * These tests pin down the JSON form of a sync diagnostic and how one is built from a reception
 * result. One shared record, its nested counters and their exact text are constants at the top;
 * writing must give that text, and reading must give that record back. Refusals are checked by
 * editing the shared text one member at a time and comparing the reader's whole message. The last
 * tests build a record with Diagnostic::sync and compare it with the same constants, so a change
 * of member order or name shows up in several tests at once.
 */
#include "core/value/diagnostics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "core/value/json.hpp"
#include "core/value/record.hpp"
#include "core/value/sync_trigger.hpp"

namespace vesk_client_core::diagnostics {
namespace {

using scheduling::SyncTrigger;

// Gives the reader's message, or "read" when the text was accepted. A case that should fail but
// succeeds then shows up as an ordinary string mismatch, without asking a successful result for
// its error.
template <class T>
std::string error_of(std::string_view text) {
    auto read = json::from_text<T>(text);
    return read ? "read" : read.error().message;
}

// Each counter has its own number, 1 to 8 in member order, so two swapped members cannot cancel
// out in a comparison. The text must match the writer byte for byte: no spaces, and this order.
constexpr const char* counters_text =
    R"({"passes":1,"relays":2,"messages":3,"duplicates":4,"rejected":5,)"
    R"("acknowledgementsSucceeded":6,"acknowledgementsFailed":7,"acknowledgementsDeferred":8})";

// Built once when the program starts and used as the expected output, as valid input and as the
// raw material for entry_with. Its only nested brackets are those of the counters, and none of its
// strings holds a comma or bracket; entry_with depends on that.
const std::string entry_text =
    std::string(R"({"kind":"sync-finished","trigger":"manual","appState":"foreground",)"
                R"("requestedAt":null,"startedAt":100,"finishedAt":250,"durationMs":150,)"
                R"("outcome":"partial","counters":)") +
    counters_text + "}";

// Filled by position, so the numbers must stay in step with counters_text: 1 is passes, 2 is
// relays, and so on up to 8 for acknowledgementsDeferred.
const Counters counters{1, 2, 3, 4, 5, 6, 7, 8};

// The value that entry_text spells out. The std::nullopt in fourth place is the request time,
// written as null. The duration 150 agrees with 250 - 100 here, but it is a member of its own.
const Diagnostic entry{DiagnosticKind::SyncFinished,
                       SyncTrigger::Manual,
                       AppState::Foreground,
                       std::nullopt,
                       100,
                       250,
                       150,
                       Outcome::Partial,
                       counters};

TEST(DiagnosticRecord, WritesAllNineMembersInOrderWithRequestedAtNull) {
    // There are two ways to text, directly from the record and through a Value tree, and both must
    // give the same bytes.
    EXPECT_EQ(json::to_text(entry).value(), entry_text);
    EXPECT_EQ(json::write(json::to_value(entry)).value(), entry_text);
    // With a start position of 0, rfind can only match at the very beginning, so this checks that
    // the text starts with the kind member.
    EXPECT_EQ(json::to_text(entry).value().rfind("{\"kind\":", 0), 0u);
    Diagnostic requested = entry;
    requested.requested_at = 90;
    // The comma at the end of the searched text matters: it shows that the number stops after 90
    // and that another member follows.
    EXPECT_NE(json::to_text(requested).value().find(R"("requestedAt":90,)"), std::string::npos);
    EXPECT_EQ(json::to_text(counters).value(), counters_text);
}

// Reading is more lenient than writing: several input shapes lead to the same record, and writing
// that record again gives the one canonical text.
TEST(DiagnosticRecord, ReadsObjectsArraysAndAnAbsentRequestTime) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Objects may list their members in any order, and a missing requestedAt reads like null.
    // Arrays go by position, and the outer and the counters form can be mixed. An enum may also be
    // an object with its name as the single key and null as the value.
    const Case cases[] = {
        {"written form", entry_text},
        {"requestedAt missing",
         std::string(R"({"counters":)") + counters_text +
             R"(,"outcome":"partial","durationMs":150,"finishedAt":250,"startedAt":100,)"
             R"("appState":"foreground","trigger":"manual","kind":"sync-finished"})"},
        {"array form",
         R"(["sync-finished","manual","foreground",null,100,250,150,"partial",[1,2,3,4,5,6,7,8]])"},
        {"array form, counters object",
         std::string(R"(["sync-finished","manual","foreground",null,100,250,150,"partial",)") +
             counters_text + "]"},
        {"one-member object names",
         std::string(R"({"kind":{"sync-finished":null},"trigger":{"manual":null},)"
                     R"("appState":{"foreground":null},"startedAt":100,"finishedAt":250,)"
                     R"("durationMs":150,"outcome":{"partial":null},"counters":)") +
             counters_text + "}"},
    };
    // Comparing the record alone would not prove that the input shape is forgotten, so each case
    // is also written back and must give entry_text.
    for (const Case& c : cases) {
        auto read = json::from_text<Diagnostic>(c.text);
        ASSERT_TRUE(read) << c.name << ": " << read.error().message;
        EXPECT_EQ(*read, entry) << c.name;
        EXPECT_EQ(json::to_text(*read).value(), entry_text) << c.name;
    }

    // The largest values must survive exactly: 18446744073709551615 is the u64 maximum and
    // 4294967295 the u32 maximum. A detour through double would round the first one up to 2^64.
    auto requested = json::from_text<Diagnostic>(
        R"(["expired","ios-background-completion","background",18446744073709551615,0,0,)"
        R"(18446744073709551615,"deadline",[0,18446744073709551615,0,0,0,0,0,4294967295]])");
    ASSERT_TRUE(requested) << requested.error().message;
    EXPECT_EQ(requested->kind, DiagnosticKind::Expired);
    EXPECT_EQ(requested->trigger, SyncTrigger::IosBackgroundCompletion);
    EXPECT_EQ(requested->requested_at, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(requested->counters.relays, std::numeric_limits<std::uint64_t>::max());
    // The last counter still fits at 4294967295. The strict test below shows the matching upper
    // bound for passes, where 4294967296 is refused.
    EXPECT_EQ(requested->counters.acknowledgements_deferred, 4294967295u);
}

// The entry text with one member's value text replaced, or removed when the
// replacement is empty.
std::string entry_with(std::string_view member, std::string_view value) {
    std::string text = entry_text;
    // The quotes and the colon belong to the search key, so only a member name can match, not a
    // string value. The name must occur in entry_text, since the result of find is used unchecked.
    // Nested names such as passes are found as well.
    const std::string key = "\"" + std::string(member) + "\":";
    const auto start = text.find(key);
    auto end = start + key.size();
    int depth = 0;
    // Moves end from the first byte of the value to the comma or brace that follows it. Depth
    // keeps the scan inside a nested value: for counters it rises to 1 at the opening brace,
    // passes over the inner commas, drops to 0 at the inner closing brace and stops at the outer
    // one.
    while (depth > 0 || (text[end] != ',' && text[end] != '}')) {
        depth += text[end] == '{' || text[end] == '[' ? 1 : 0;
        depth -= text[end] == '}' || text[end] == ']' ? 1 : 0;
        ++end;
    }
    // One comma has to go together with the member, or the text would fail as bad syntax instead
    // of as a missing field. Normally it is the comma after the value. The last member has none,
    // so the one before it goes: removing counters leaves a text that ends in
    // "outcome":"partial"}.
    if (value.empty()) {
        const bool last = text[end] == '}';
        return text.substr(0, last ? start - 1 : start) + text.substr(last ? end : end + 1);
    }
    // The replacement goes in unchecked, so it may carry further members. For durationMs, the
    // value 150,"note":"x" keeps the duration and adds an unknown member behind it.
    return text.substr(0, start + key.size()) + std::string(value) + text.substr(end);
}

// Messages are compared in full, including the list of accepted names, so adding or renaming an
// enum value or a member means updating the texts here.
TEST(DiagnosticRecord, StrictReaderRefusesWhatTheJournalNeverHolds) {
    struct Case {
        std::string text;
        const char* message;
    };
    // Each text departs from the valid entry in one way, which fixes the message to expect. A
    // second requestedAt counts as a duplicate even though both are null. Arrays that are too
    // short report the length needed, and those that are too long get a different message. In the
    // array without its null, 100, 250 and 150 each move up one place, so "partial" lands on
    // durationMs and is refused as not being a u64.
    const Case cases[] = {
        {entry_with("outcome", "null"), "invalid type: null, expected string or map"},
        {entry_with("outcome", "\"Partial\""),
         "unknown variant `Partial`, expected one of `completed`, `partial`, `busy`, `deadline`, "
         "`cancelled`, `identity-changed`, `no-identity`, `no-relays`, `secrets-unavailable`, "
         "`storage-error`, `network-error`, `unknown`"},
        {entry_with("outcome", ""), "missing field `outcome`"},
        {entry_with("counters", ""), "missing field `counters`"},
        {entry_with("kind", ""), "missing field `kind`"},
        {entry_with("kind", "null"), "invalid type: null, expected string or map"},
        {entry_with("trigger", "\"Manual\""),
         "unknown variant `Manual`, expected one of `foreground`, `desktop-background`, "
         "`android-service`, `ios-background-completion`, `ios-app-refresh`, `ios-processing`, "
         "`ios-widget`, `ios-app-intent`, `ios-continued-processing`, `manual`, "
         "`network-restored`"},
        {entry_with("appState", "\"Foreground\""),
         "unknown variant `Foreground`, expected one of `foreground`, `background`, `extension`, "
         "`unknown`"},
        {entry_with("startedAt", "-1"), "invalid value: integer `-1`, expected u64"},
        {entry_with("durationMs", "1.0"), "invalid type: floating point `1.0`, expected u64"},
        {entry_with("requestedAt", "\"now\""), "invalid type: string \"now\", expected u64"},
        {entry_with("finishedAt", "null"), "invalid type: null, expected u64"},
        // Members that the record does not define are refused, whatever their name.
        {entry_with("durationMs", R"(150,"note":"x")"),
         "unknown field `note`, expected one of `kind`, `trigger`, `appState`, `requestedAt`, "
         "`startedAt`, `finishedAt`, `durationMs`, `outcome`, `counters`"},
        {entry_with("durationMs", R"(150,"DurationMs":150)"),
         "unknown field `DurationMs`, expected one of `kind`, `trigger`, `appState`, "
         "`requestedAt`, `startedAt`, `finishedAt`, `durationMs`, `outcome`, `counters`"},
        {entry_with("durationMs", R"(150,"durationMs":151)"), "duplicate field `durationMs`"},
        {entry_with("requestedAt", R"(null,"requestedAt":null)"), "duplicate field `requestedAt`"},
        // The nested counters follow the same strict rules.
        {entry_with("passes", R"(1,"extra":0)"),
         "unknown field `extra`, expected one of `passes`, `relays`, `messages`, `duplicates`, "
         "`rejected`, `acknowledgementsSucceeded`, `acknowledgementsFailed`, "
         "`acknowledgementsDeferred`"},
        {entry_with("passes", ""), "missing field `passes`"},
        {entry_with("passes", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
        {entry_with("messages", "-3"), "invalid value: integer `-3`, expected u32"},
        {entry_with("relays", "2.0"), "invalid type: floating point `2.0`, expected u64"},
        {entry_with("counters", "[1,2,3,4,5,6,7]"),
         "invalid length 7, expected struct Counters with 8 elements"},
        {entry_with("counters", "[1,2,3,4,5,6,7,8,9]"),
         "invalid length 9, expected fewer elements in array"},
        {entry_with("counters", "null"), "invalid type: null, expected struct Counters"},
        // The array forms have exactly one element per member; requestedAt included.
        {R"(["sync-finished","manual","foreground",null,100,250,150,"partial"])",
         "invalid length 8, expected struct Diagnostic with 9 elements"},
        // Without its requestedAt element the array is misaligned.
        {R"(["sync-finished","manual","foreground",100,250,150,"partial",[1,2,3,4,5,6,7,8]])",
         "invalid type: string \"partial\", expected u64"},
        {R"(["sync-finished","manual","foreground",null,100,250,150,"partial",[1,2,3,4,5,6,7,8],)"
         R"(null])",
         "invalid length 10, expected fewer elements in array"},
        {R"(["sync-finished","manual","foreground",null,100,250,150,null,[1,2,3,4,5,6,7,8]])",
         "invalid type: null, expected string or map"},
        {R"("sync-finished")",
         "invalid type: string \"sync-finished\", expected struct Diagnostic"},
    };
    for (const Case& c : cases) {
        // An accepted text would give "read" here, which equals none of the expected messages, and
        // the input is printed with the failure.
        EXPECT_EQ(error_of<Diagnostic>(c.text), c.message) << c.text;
    }
    // A complete entry followed by another value is refused as a whole; the reader does not stop
    // after the first value.
    EXPECT_FALSE(json::from_text<Diagnostic>(entry_text + " 1"));
    // Storing the outcome in a Result turns the detailed read failure into the plain error code,
    // which is what callers working with Error get to see.
    const Result<Diagnostic> failed = json::from_text<Diagnostic>(entry_with("outcome", "null"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::InvalidEncoding);
}

// Counters can be read on their own, by the same rules as inside a diagnostic.
TEST(CountersRecord, ReadsItsArrayFormAndRefusesUnknownMembers) {
    auto read = json::from_text<Counters>("[1,2,3,4,5,6,7,8]");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, counters);
    // Position 1 is just behind the opening brace, so the unknown member comes before all known
    // ones. Its null value does not excuse it.
    EXPECT_EQ(error_of<Counters>(std::string(counters_text).insert(1, R"("x":null,)")),
              "unknown field `x`, expected one of `passes`, `relays`, `messages`, `duplicates`, "
              "`rejected`, `acknowledgementsSucceeded`, `acknowledgementsFailed`, "
              "`acknowledgementsDeferred`");
    // With every member absent, the message names the first one in member order.
    EXPECT_EQ(error_of<Counters>("{}"), "missing field `passes`");
}

// Checks one enum against its full list of names. The position in the list is taken as the numeric
// value, so the names must follow the order of the enumerators. The ASSERT macros leave only this
// helper, not the calling test, so the lists that come after it are still checked.
template <class E, std::size_t N>
void expect_names(const std::array<const char*, N>& names) {
    // N is deduced from the caller's list. If the enum's own table has more or fewer names, the
    // check stops here, before any index is used.
    ASSERT_EQ(json::EnumTraits<E>::names.size(), N);
    for (std::size_t i = 0; i < N; ++i) {
        const auto value = static_cast<E>(i);
        EXPECT_EQ(json::to_text(value).value(), "\"" + std::string(names[i]) + "\"");
        auto read = json::from_text<E>("\"" + std::string(names[i]) + "\"");
        ASSERT_TRUE(read) << names[i];
        EXPECT_EQ(*read, value) << names[i];
        // The second accepted spelling, {"manual":null}, must give the same value as the plain
        // string.
        auto object = json::from_text<E>("{\"" + std::string(names[i]) + "\":null}");
        ASSERT_TRUE(object) << names[i];
        EXPECT_EQ(*object, value) << names[i];
        // Capitals, underscores and stray spaces are no names.
        std::string capital = names[i];
        // Works on ASCII letters and needs a name that starts with a lowercase one, as all the
        // lists here do: 'm' - 'a' + 'A' is 'M'.
        capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
        EXPECT_FALSE(json::from_text<E>("\"" + capital + "\"")) << capital;
        std::string underscored = names[i];
        std::replace(underscored.begin(), underscored.end(), '-', '_');
        // A name without a hyphen, such as manual, comes out of the replacement unchanged and is
        // still valid, so the refusal is expected only when something was replaced.
        if (underscored != names[i]) {
            EXPECT_FALSE(json::from_text<E>("\"" + underscored + "\"")) << underscored;
        }
        // The space is inside the quotes and so part of the name; whitespace outside them would be
        // skipped as JSON whitespace.
        EXPECT_FALSE(json::from_text<E>("\" " + std::string(names[i]) + "\""));
    }
    // The number 0 is the first enumerator's value in memory, yet an enum is read by name only, so
    // the bare number must be refused.
    EXPECT_FALSE(json::from_text<E>(std::to_string(0)));
    EXPECT_EQ(sizeof(E), 1u);
}

// Inserting or moving an enumerator without doing the same in these lists fails at the first
// position that no longer agrees. The array sizes are deduced, so no count needs updating.
TEST(ReceptionVocabulary, EveryValueHasItsName) {
    expect_names<SyncTrigger>(std::array{"foreground", "desktop-background", "android-service",
                                         "ios-background-completion", "ios-app-refresh",
                                         "ios-processing", "ios-widget", "ios-app-intent",
                                         "ios-continued-processing", "manual", "network-restored"});
    expect_names<DiagnosticKind>(std::array{"sync-finished", "schedule-accepted",
                                            "schedule-rejected", "notification-accepted",
                                            "notification-observed", "expired"});
    expect_names<Outcome>(std::array{
        "completed", "partial", "busy", "deadline", "cancelled", "identity-changed", "no-identity",
        "no-relays", "secrets-unavailable", "storage-error", "network-error", "unknown"});
    expect_names<AppState>(std::array{"foreground", "background", "extension", "unknown"});
}

// The reason is matched as a whole and byte for byte, and any text that is not a listed reason
// becomes Unknown instead of an error.
TEST(DiagnosticSync, OutcomeComesFromTheExactReasonText) {
    struct Case {
        const char* reason;
        Outcome outcome;
    };
    // The first eleven reasons are the ones with an outcome of their own. The rest are near
    // misses: another case, a trailing space, the other spelling of cancelled, extra words, an
    // underscore. The text "unknown" gives Unknown too, just as unmatched text does.
    const Case cases[] = {
        {"completed", Outcome::Completed},
        {"partial", Outcome::Partial},
        {"busy", Outcome::Busy},
        {"deadline", Outcome::Deadline},
        {"cancelled", Outcome::Cancelled},
        {"identity-changed", Outcome::IdentityChanged},
        {"no-identity", Outcome::NoIdentity},
        {"no-relays", Outcome::NoRelays},
        {"secrets-unavailable", Outcome::SecretsUnavailable},
        {"storage-error", Outcome::StorageError},
        {"network-error", Outcome::NetworkError},
        {"Busy", Outcome::Unknown},
        {"busy ", Outcome::Unknown},
        {"", Outcome::Unknown},
        {"unknown", Outcome::Unknown},
        {"canceled", Outcome::Unknown},
        {"operation cancelled", Outcome::Unknown},
        {"identity_changed", Outcome::Unknown},
    };
    for (const Case& c : cases) {
        // A fresh result for each case, with only the reason set, so nothing carries over from the
        // case before.
        reception::SyncResult result;
        result.reason = c.reason;
        EXPECT_EQ(
            Diagnostic::sync(SyncTrigger::Foreground, AppState::Foreground, result, 0).outcome,
            c.outcome)
            << "reason \"" << c.reason << "\"";
    }
}

// The result is filled with the numbers of the shared entry, so one comparison covers every copied
// member and its place.
TEST(DiagnosticSync, CopiesTimesAndCountersFromTheResult) {
    reception::SyncResult result;
    // The diagnostic has no member for this id. The exact text comparison below shows that it does
    // not reach the output.
    result.request_id = "native-3";
    result.reason = "partial";
    result.passes_completed = 1;
    result.distinct_relays_responded = 2;
    result.messages_added = 3;
    result.duplicates = 4;
    result.rejected_envelopes = 5;
    result.acknowledgements_succeeded = 6;
    result.acknowledgements_failed = 7;
    result.acknowledgements_deferred = 8;
    result.started_at = 100;
    result.finished_at = 250;
    // The duration is the last argument and does not come from the result.
    const Diagnostic built =
        Diagnostic::sync(SyncTrigger::Manual, AppState::Foreground, result, 150);
    EXPECT_EQ(built, entry);
    EXPECT_EQ(json::to_text(built).value(), entry_text);

    // The same result, with times 100 and 250, now comes with the largest duration. It must be
    // stored as given, which shows that it is neither recomputed from the two times nor cut down.
    const Diagnostic saturated =
        Diagnostic::sync(SyncTrigger::DesktopBackground, AppState::Background, result,
                         std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturated.trigger, SyncTrigger::DesktopBackground);
    EXPECT_EQ(saturated.app_state, AppState::Background);
    EXPECT_EQ(saturated.duration_ms, std::numeric_limits<std::uint64_t>::max());
    // Diagnostic::sync is given no request time, so the member stays empty; a caller that has one
    // can set it afterwards, as the first test does.
    EXPECT_FALSE(saturated.requested_at);
}

}  // namespace
}  // namespace vesk_client_core::diagnostics
