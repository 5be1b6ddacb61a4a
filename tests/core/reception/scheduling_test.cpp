/*
 * Checks how a sync request is read from JSON, how the delay before the next sync follows from the
 * last result, and how test modes and background-completion diagnostics are formed. Most tests
 * walk a table of cases and name the failing one in the output. Reader messages are compared as
 * whole texts, so their wording and the order of the checks are part of the contract. Cadence
 * keeps a failure count between calls, so it is tested both with a run of results on one object
 * and with single results on a preset count.
 */
#include "core/reception/scheduling.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/value/diagnostics.hpp"
#include "core/reception/foreground_completion.hpp"
#include "core/reception/ios_test_mode.hpp"
#include "core/value/json.hpp"
#include "core/value/record.hpp"

namespace vesk_client_core::scheduling {
namespace {

using namespace std::chrono_literals;

// "read" when the argument reads, else the reader's message.
std::string read_argument(std::string_view text) {
    // Broken JSON gets a text of its own, so a mistyped case cannot pass for a message of the
    // reader.
    auto value = json::parse(text);
    if (!value) {
        return "not JSON";
    }
    auto read = read_sync_request_argument(*value);
    return read ? "read" : read.error().message;
}

TEST(SyncRequestReader, ObjectAndArrayForms) {
    // Three spellings must give this one value: members in order, members in another order with an
    // unknown one that is ignored, and an array read by position.
    const SyncRequest expected{"run-7", SyncTrigger::IosProcessing, 20000, PassLimit::Three};
    for (
        const char* text : {
            R"({"requestId":"run-7","trigger":"ios-processing","budgetMs":20000,"maxPasses":3})",
            R"({"maxPasses":3,"budgetMs":20000,"extra":[1,2],"trigger":"ios-processing","requestId":"run-7"})",
            R"(["run-7","ios-processing",20000,3])",
        }) {
        auto read = read_sync_request_argument(json::parse(text).value());
        ASSERT_TRUE(read) << text << ": " << read.error().message;
        EXPECT_EQ(*read, expected) << text;
    }
    // The low end is accepted: an empty request id and a budget of 0.
    auto minimal = json::from_text<SyncRequest>(R"(["","manual",0,1])");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, (SyncRequest{"", SyncTrigger::Manual, 0, PassLimit::One}));
    // The largest u64, 2^64 - 1, must arrive exactly. A reader going through a double would round
    // it to 2^64.
    auto largest = json::from_text<SyncRequest>(R"(["x","manual",18446744073709551615,1])");
    ASSERT_TRUE(largest);
    EXPECT_EQ(largest->budget_ms, 18446744073709551615u);
}

// Missing members are reported one at a time in the order requestId, trigger, budgetMs, maxPasses:
// the object that lacks both trigger and budgetMs is told about trigger. An array that is too
// short and one that is too long get different messages.
TEST(SyncRequestReader, FailureMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The number type is checked before the value. 4294967295 still fits a u32 and so fails the "1
    // or 3" rule, while 4294967296 fails as an integer out of range. A number written as 3.0 or
    // 1e3 counts as floating point and is refused although its value is whole.
    const std::vector<Case> cases{
        {R"(["a","manual",1,2])", "maxPasses must be 1 or 3"},
        {R"(["a","manual",1,0])", "maxPasses must be 1 or 3"},
        {R"(["a","manual",1,4294967295])", "maxPasses must be 1 or 3"},
        {R"(["a","manual",1,3.0])", "invalid type: floating point `3.0`, expected u32"},
        {R"(["a","manual",1,4294967296])", "invalid value: integer `4294967296`, expected u32"},
        {R"(["a","manual",1,-1])", "invalid value: integer `-1`, expected u32"},
        {R"(["a","manual",1,"1"])", "invalid type: string \"1\", expected u32"},
        {R"(["a","manual",-1,1])", "invalid value: integer `-1`, expected u64"},
        {R"(["a","manual",1.5,1])", "invalid type: floating point `1.5`, expected u64"},
        {R"(["a","manual",1e3,1])", "invalid type: floating point `1000.0`, expected u64"},
        {R"([7,"manual",1,1])", "invalid type: integer `7`, expected a string"},
        {R"(["a","sometime",1,1])",
         "unknown variant `sometime`, expected one of `foreground`, `desktop-background`, "
         "`android-service`, `ios-background-completion`, `ios-app-refresh`, `ios-processing`, "
         "`ios-widget`, `ios-app-intent`, `ios-continued-processing`, `manual`, "
         "`network-restored`"},
        {R"(["a","manual",1])", "invalid length 3, expected struct SyncRequest with 4 elements"},
        {R"([])", "invalid length 0, expected struct SyncRequest with 4 elements"},
        {R"(["a","manual",1,1,null])", "invalid length 5, expected fewer elements in array"},
        {R"({"trigger":"manual","budgetMs":1,"maxPasses":1})", "missing field `requestId`"},
        {R"({"requestId":"a","maxPasses":1})", "missing field `trigger`"},
        {R"({"requestId":"a","trigger":"manual"})", "missing field `budgetMs`"},
        {R"({"requestId":"a","trigger":"manual","budgetMs":1})", "missing field `maxPasses`"},
        {R"({"requestId":"a","requestId":"b","trigger":"manual","budgetMs":1,"maxPasses":1})",
         "duplicate field `requestId`"},
        {R"("manual")", "invalid type: string \"manual\", expected struct SyncRequest"},
        {R"(null)", "invalid type: null, expected struct SyncRequest"},
        {R"(5)", "invalid type: integer `5`, expected struct SyncRequest"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_argument(c.text), c.message) << c.text;
    }
}

TEST(PassLimitForm, WrittenAsItsNumber) {
    // The limit is written as a bare number, the form the reader above takes for maxPasses.
    EXPECT_EQ(json::write(json::to_value(PassLimit::One)).value(), "1");
    EXPECT_EQ(json::write(json::to_value(PassLimit::Three)).value(), "3");
}

// Sets just the two fields that the cadence tests vary and leaves the rest at their defaults.
reception::SyncResult result_of(std::string reason, std::uint64_t relays = 0) {
    reception::SyncResult result;
    result.reason = std::move(reason);
    result.distinct_relays_responded = relays;
    return result;
}

// The delay starts at 10 s and doubles with each failure: 10, 20, 40, and then 60 where doubling
// would give 80. The count stops at 4, so further failures keep both the delay and the count where
// they are.
TEST(CadenceTest, FailuresBackOffToSixtySecondsAndAnAnswerResets) {
    Cadence cadence;
    std::vector<std::optional<std::chrono::seconds>> delays;
    std::vector<std::uint32_t> counts;
    for (int i = 0; i < 6; ++i) {
        // The call comes before the count is read, because after() is what updates it.
        delays.push_back(cadence.after(result_of("network-error")));
        counts.push_back(cadence.failures);
    }
    EXPECT_EQ(delays,
              (std::vector<std::optional<std::chrono::seconds>>{10s, 20s, 40s, 60s, 60s, 60s}));
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{1, 2, 3, 4, 4, 4}));
    // One answering relay clears the count and gives the short delay of 5 s, so the unanswered
    // deadline that follows starts again at 10 s.
    EXPECT_EQ(cadence.after(result_of("completed", 1)), 5s);
    EXPECT_EQ(cadence.failures, 0u);
    EXPECT_EQ(cadence.after(result_of("deadline")), 10s);
}

TEST(CadenceTest, ReasonTable) {
    struct Case {
        const char* reason;
        std::uint64_t relays;
        std::uint32_t failures_before;
        std::optional<std::chrono::seconds> delay;
        std::uint32_t failures_after;
    };
    // The first six reasons give no delay and clear the count even if relays answered, as
    // "cancelled" with 2 relays shows. Otherwise an answer means 5 s and a count of 0. Without an
    // answer "busy" waits 5 s and leaves the count alone, and other reasons count as a failure:
    // "partial" after 2 failures is the third, so 10 s doubled twice gives 40 s.
    const std::vector<Case> cases{
        {"no-relays", 0, 3, std::nullopt, 0},
        {"cancelled", 2, 3, std::nullopt, 0},
        {"no-identity", 0, 1, std::nullopt, 0},
        {"storage-error", 1, 2, std::nullopt, 0},
        {"identity-changed", 0, 4, std::nullopt, 0},
        {"secrets-unavailable", 0, 4, std::nullopt, 0},
        {"deadline", 2, 3, 5s, 0},
        {"partial", 1, 2, 5s, 0},
        {"busy", 0, 2, 5s, 2},
        {"busy", 1, 2, 5s, 0},
        {"deadline", 0, 0, 10s, 1},
        {"partial", 0, 2, 40s, 3},
        // Compared as exact text: anything unlisted without an answer fails.
        {"Cancelled", 0, 0, 10s, 1},
        {"whatever", 0, 3, 60s, 4},
        {"", 0, 4, 60s, 4},
    };
    for (const Case& c : cases) {
        Cadence cadence{c.failures_before};
        EXPECT_EQ(cadence.after(result_of(c.reason, c.relays)), c.delay) << c.reason;
        EXPECT_EQ(cadence.failures, c.failures_after) << c.reason;
    }
}

TEST(IosTestModeForm, EightNamesReadAndWrittenAsStrings) {
    using ios_test_mode::IosTestMode;
    const std::vector<std::pair<IosTestMode, const char*>> names{
        {IosTestMode::All, "all"},
        {IosTestMode::Foreground, "foreground"},
        {IosTestMode::BackgroundCompletion, "background-completion"},
        {IosTestMode::AppRefresh, "app-refresh"},
        {IosTestMode::Processing, "processing"},
        {IosTestMode::Widget, "widget"},
        {IosTestMode::AppIntent, "app-intent"},
        {IosTestMode::ContinuedProcessing, "continued-processing"},
    };
    // Each name must survive both directions, since a mode written out is expected to read back as
    // the same mode.
    for (const auto& [mode, name] : names) {
        const std::string text = std::string("\"") + name + "\"";
        EXPECT_EQ(json::to_text(mode).value(), text);
        auto read = json::from_text<IosTestMode>(text);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(*read, mode);
    }
    // Names are matched with their case, and a number is not taken in place of a name.
    EXPECT_FALSE(json::from_text<IosTestMode>(R"("All")"));
    EXPECT_FALSE(json::from_text<IosTestMode>("3"));
}

TEST(CompletionObservationTest, RewritesTheDiagnosticOfTheObservedRun) {
    using diagnostics::AppState;
    using diagnostics::Diagnostic;
    using diagnostics::DiagnosticKind;
    using diagnostics::Outcome;
    using foreground_completion::CompletionObservation;
    using foreground_completion::CompletionRequest;

    Diagnostic base;
    base.kind = DiagnosticKind::SyncFinished;
    base.trigger = SyncTrigger::Manual;
    base.app_state = AppState::Unknown;
    base.outcome = Outcome::Cancelled;

    // An observation made without a request has nothing to report and must leave the diagnostic as
    // it was.
    Diagnostic unchanged = base;
    CompletionObservation().apply(unchanged);
    EXPECT_EQ(unchanged, base);

    struct Case {
        CompletionRequest request;
        Outcome outcome_before;
        AppState app_state;
        DiagnosticKind kind;
        Outcome outcome;
    };
    // The leading 40 comes back as requested_at. The second and fourth cases share one request: a
    // cancelled run becomes Expired with the outcome Deadline, but a completed run keeps its kind
    // and outcome. With the first flag off, the third case becomes ScheduleRejected and stays
    // Cancelled.
    const std::vector<Case> cases{
        {{40, false, false, true},
         Outcome::Cancelled,
         AppState::Foreground,
         DiagnosticKind::SyncFinished,
         Outcome::Cancelled},
        {{40, true, true, false},
         Outcome::Cancelled,
         AppState::Background,
         DiagnosticKind::Expired,
         Outcome::Deadline},
        {{40, false, true, false},
         Outcome::Cancelled,
         AppState::Background,
         DiagnosticKind::ScheduleRejected,
         Outcome::Cancelled},
        {{40, true, true, false},
         Outcome::Completed,
         AppState::Background,
         DiagnosticKind::SyncFinished,
         Outcome::Completed},
    };
    for (const Case& c : cases) {
        Diagnostic diagnostic = base;
        diagnostic.outcome = c.outcome_before;
        const CompletionObservation observation(c.request);
        // Copies share the history.
        const CompletionObservation copy = observation;
        // Applied through the copy alone, so the request handed to the original has to be visible
        // there.
        copy.apply(diagnostic);
        EXPECT_EQ(diagnostic.trigger, SyncTrigger::IosBackgroundCompletion);
        EXPECT_EQ(diagnostic.requested_at, std::optional<std::uint64_t>(40));
        EXPECT_EQ(diagnostic.app_state, c.app_state);
        EXPECT_EQ(diagnostic.kind, c.kind);
        EXPECT_EQ(diagnostic.outcome, c.outcome);
    }
}

}  // namespace
}  // namespace vesk_client_core::scheduling
