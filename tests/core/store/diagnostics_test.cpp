/*
 * Tests the store's diagnostics log and the reception history that is updated alongside it. Times
 * are passed in as plain millisecond counts, so a test picks its own clock. Rows and meta values
 * are either written through the store or planted with RawDb straight into the file at `path`,
 * then checked from the other side. Listing is no pure read: it deletes entries past their age, so
 * the order of calls within a test matters. The history sits in one meta value, and recording
 * either kind of data leaves the store's revision alone.
 */
#include "core/store/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/store/database.hpp"
#include "core/store/reception_history.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::store {
namespace {

using reception_history::ReceptionHistory;
using testing::dump;
using testing::Fails;
using testing::RawDb;
using testing::Succeeds;
using testing::value_of;
using vesk_client_core::diagnostics::Diagnostic;
using vesk_client_core::diagnostics::DiagnosticKind;
using vesk_client_core::diagnostics::Outcome;

// Seven days in milliseconds: 7 * 24 * 3600 * 1000.
constexpr std::uint64_t week = 604'800'000;
constexpr std::uint64_t now = 2'000'000'000'000;

Diagnostic entry(DiagnosticKind kind, Outcome outcome, std::uint64_t started,
                 std::uint64_t finished, std::uint64_t relays) {
    Diagnostic d;
    d.kind = kind;
    d.outcome = outcome;
    d.started_at = started;
    d.finished_at = finished;
    d.counters.relays = relays;
    return d;
}

// With the default of 0 relays a run reached none, so it cannot move lastSuccessAt in the history;
// tests that want a success pass a count.
Diagnostic sync(Outcome outcome, std::uint64_t started, std::uint64_t finished,
                std::uint64_t relays = 0) {
    return entry(DiagnosticKind::SyncFinished, outcome, started, finished, relays);
}

class StoreDiagnostics : public testing::StoreTest {
  protected:
    // Rows written straight into the table: (recorded_at, startedAt as marker).
    void insert_rows(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& rows) {
        // Bypasses record_diagnostic, so rows can carry a recorded_at of any age and nothing is
        // pruned while they go in. One transaction around the loop spares a commit for each of up
        // to a thousand rows.
        RawDb raw(path);
        raw.exec("BEGIN");
        for (const auto& [recorded, marker] : rows) {
            raw.exec("INSERT INTO diagnostics(recorded_at,body) VALUES(" +
                     std::to_string(recorded) + ",'" +
                     json::to_text(sync(Outcome::Completed, marker, marker)).value() + "')");
        }
        raw.exec("COMMIT");
    }
    // Returns the markers in the order the store lists them. The call also prunes the table as of
    // `at`, so a later call with an earlier time does not bring rows back.
    std::vector<std::uint64_t> listed(std::uint64_t at) {
        std::vector<std::uint64_t> markers;
        for (const Diagnostic& d : value_of(db.diagnostics(session, at))) {
            markers.push_back(d.started_at);
        }
        return markers;
    }
    ReceptionHistory history() { return value_of(db.reception_history(session)); }
};

TEST_F(StoreDiagnostics, EntriesAreKeptSevenDaysToTheMillisecond) {
    // The limit is now - week: a row exactly that old stays, one a millisecond older goes. The row
    // recorded at 0 is inserted last, so it would survive if age were judged by insertion order.
    insert_rows({{now - week - 1, 1}, {now - week, 2}, {now, 3}, {0, 4}});
    EXPECT_EQ(listed(now), (std::vector<std::uint64_t>{3, 2}));
    // The two expired rows are gone from the table itself, not just left out of the list.
    EXPECT_EQ(RawDb(path).count("diagnostics"), 2);
}

TEST_F(StoreDiagnostics, BeforeTheFirstWeekNothingIsTooOld) {
    insert_rows({{0, 1}, {5, 2}});
    // At week - 1 an unsigned now - week would wrap to a huge limit and drop both rows. At week
    // the limit is 0 and the row recorded at 0 still counts; at week + 1 it is 1, which leaves the
    // row recorded at 5. The times rise because each listing prunes.
    EXPECT_EQ(listed(week - 1), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(listed(week), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(listed(week + 1), (std::vector<std::uint64_t>{2}));
}

TEST_F(StoreDiagnostics, RecordingKeepsTheNewestThousandNewestFirst) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
    for (std::uint64_t i = 1; i <= 1000; ++i) {
        // All rows share one recorded_at, so age removes none of them and time cannot order them;
        // the result rests on the cap and the insertion sequence.
        rows.emplace_back(now, i);
    }
    insert_rows(rows);
    ASSERT_TRUE(Succeeds(db.record_diagnostic(session, sync(Outcome::Partial, 1001, 1001), now)));
    const std::vector<std::uint64_t> markers = listed(now);
    ASSERT_EQ(markers.size(), 1000u);
    EXPECT_EQ(markers.front(), 1001u);
    EXPECT_EQ(markers.back(), 2u);
    // Entry 1001 pushed out the row with sequence 1, leaving 2 to 1001, which is again a thousand.
    EXPECT_EQ(RawDb(path).scalar("SELECT MIN(sequence) FROM diagnostics"), "2");
    EXPECT_EQ(RawDb(path).meta("revision"), "0");
}

TEST_F(StoreDiagnostics, EntriesAreStoredAsCompactJson) {
    Diagnostic d = sync(Outcome::Completed, 10, 20, 2);
    d.requested_at = 5;
    d.duration_ms = 10;
    ASSERT_TRUE(Succeeds(db.record_diagnostic(session, d, now)));
    RawDb raw(path);
    EXPECT_EQ(
        raw.rows("SELECT recorded_at,body FROM diagnostics"),
        (std::vector<std::vector<std::string>>{{std::to_string(now), json::to_text(d).value()}}));
    // Reading gives back an equal entry, including the two fields that sync() leaves at their
    // defaults.
    EXPECT_EQ(value_of(db.diagnostics(session, now)), std::vector<Diagnostic>{d});
}

TEST_F(StoreDiagnostics, TimesBeyondSigned64BitsAndUnreadableBodiesFailWhole) {
    // This row is far older than a week at both times listed below, so a prune that stuck after a
    // failed call would show up in the dump.
    insert_rows({{0, 1}});
    const std::string before = dump(path);
    // 2^63, one more than a signed 64-bit column can hold.
    const std::uint64_t huge = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1;
    EXPECT_TRUE(Fails(db.record_diagnostic(session, sync(Outcome::Completed, 1, 2, 1), huge),
                      Error::StorageFailed));
    EXPECT_TRUE(Fails(db.diagnostics(session, std::numeric_limits<std::uint64_t>::max()),
                      Error::StorageFailed));
    EXPECT_EQ(dump(path), before);

    // A body that does not parse (here: an extra member) fails the listing,
    // and the prune goes back with it.
    RawDb(path).exec(test_support::concat({"INSERT INTO diagnostics(recorded_at,body) VALUES(",
                                           std::to_string(now), R"(,'{"extra":1}'))"}));
    const std::string with_bad = dump(path);
    EXPECT_TRUE(Fails(db.diagnostics(session, now), Error::InvalidEncoding));
    EXPECT_EQ(dump(path), with_bad);
}

TEST_F(StoreDiagnostics, TheHistoryFollowsFinishedRunsAndAttempts) {
    // No history yet: three absent members, written as three nulls.
    EXPECT_EQ(json::to_text(history()).value(),
              R"({"lastAttemptAt":null,"lastSuccessAt":null,"outcome":null})");

    // Entries that are no finished run leave it absent.
    ASSERT_TRUE(Succeeds(db.record_diagnostic(
        session, entry(DiagnosticKind::NotificationAccepted, Outcome::Completed, 5, 6, 3), now)));
    EXPECT_FALSE(RawDb(path).meta("receptionHistory"));

    // One call and the whole history expected after it, not just the change it makes.
    struct Step {
        const char* what;
        std::function<Result<void>()> run;
        ReceptionHistory expected;
    };
    using O = std::optional<Outcome>;
    using T = std::optional<std::uint64_t>;
    // The steps share one database and build on each other, so their order is part of the test.
    // Attempt and outcome follow the start time: a run counts if it started no earlier than
    // lastAttemptAt. Success follows the end time on its own: it moves to the later end if the run
    // reached a relay. A busy run takes part in the second rule alone, which is why the Partial
    // run started at 200 still counts after a busy one started at 500.
    const std::vector<Step> steps{
        {"attempt starts", [&] { return db.reception_started(session, 100); }, {T(100), T(), O()}},
        {"it completes reaching a relay",
         [&] { return db.record_diagnostic(session, sync(Outcome::Completed, 100, 150, 2), now); },
         {T(100), T(150), O(Outcome::Completed)}},
        {"an earlier attempt start changes nothing",
         [&] { return db.reception_started(session, 90); },
         {T(100), T(150), O(Outcome::Completed)}},
        {"a run that started earlier keeps the outcome",
         [&] {
             // Started at 99, before the attempt at 100, so its outcome is ignored; with 0 relays
             // its end is no success either.
             return db.record_diagnostic(session, sync(Outcome::NetworkError, 99, 140, 0), now);
         },
         {T(100), T(150), O(Outcome::Completed)}},
        {"a run that started at the same time replaces it",
         [&] { return db.record_diagnostic(session, sync(Outcome::Deadline, 100, 120, 0), now); },
         {T(100), T(150), O(Outcome::Deadline)}},
        {"a busy run only counts its relays, to the later end",
         [&] { return db.record_diagnostic(session, sync(Outcome::Busy, 500, 600, 2), now); },
         {T(100), T(600), O(Outcome::Deadline)}},
        {"an earlier end does not move the success back",
         [&] { return db.record_diagnostic(session, sync(Outcome::Partial, 200, 300, 1), now); },
         {T(200), T(600), O(Outcome::Partial)}},
        {"a later attempt clears the outcome",
         [&] { return db.reception_started(session, 700); },
         {T(700), T(600), O()}},
        {"the same start again keeps it cleared",
         [&] { return db.reception_started(session, 700); },
         {T(700), T(600), O()}},
    };
    for (const Step& step : steps) {
        // Stops at the first failing call, since later expectations would be wrong without it.
        ASSERT_TRUE(Succeeds(step.run())) << step.what;
        EXPECT_EQ(json::to_text(history()).value(), json::to_text(step.expected).value())
            << step.what;
    }
    EXPECT_EQ(RawDb(path).meta("revision"), "0");
}

TEST_F(StoreDiagnostics, AStartWithoutHistoryKeepsNoSuccess) {
    ASSERT_TRUE(Succeeds(db.reception_started(session, 5)));
    EXPECT_EQ(RawDb(path).meta("receptionHistory"),
              R"({"lastAttemptAt":5,"lastSuccessAt":null,"outcome":null})");
    // The history reads in any member order and as an array of three.
    RawDb(path).set_meta("receptionHistory", R"({"outcome":"busy","lastAttemptAt":3})");
    // A member left out reads as absent, here lastSuccessAt.
    EXPECT_EQ(history(), (ReceptionHistory{3, std::nullopt, Outcome::Busy}));
    RawDb(path).set_meta("receptionHistory", R"([1,2,"unknown"])");
    EXPECT_EQ(history(), (ReceptionHistory{1, 2, Outcome::Unknown}));
    RawDb(path).set_meta("receptionHistory", R"({"lastAttemptAt":1,"lastAttemptAt":2})");
    // A repeated member is refused rather than letting one of the two win. The start at 9 fails as
    // well, so an unreadable history is reported and not silently replaced.
    EXPECT_TRUE(Fails(db.reception_history(session), Error::InvalidEncoding));
    EXPECT_TRUE(Fails(db.reception_started(session, 9), Error::InvalidEncoding));
}

}  // namespace
}  // namespace vesk_client_core::store
