/*
 * Tests what survives when the store's identity is replaced or cleared. Both switches take the
 * current session, an identity paired with a generation, and raise generation and revision by one,
 * so a session from before the switch is refused. Both drop notifications, diagnostics and the
 * reception history and remember the former identity as retired until confirm_vault_removal names
 * it. Replacing keeps contacts, conversations and messages, while clearing removes them too.
 * Refused switches are checked by comparing full dumps of the database.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/crypto/codec.hpp"
#include "core/store/database.hpp"
#include "tests/support/store_fixture.hpp"
#include "tests/support/text.hpp"

namespace vesk_client_core::store {
namespace {

using testing::dump;
using testing::Fails;
using testing::key;
using testing::RawDb;
using testing::Succeeds;
using testing::value_of;

using Rows = std::vector<std::vector<std::string>>;

// A store with user data of every kind: a contact, a conversation with its
// messages and notification, a receipt, a diagnostic and a reception history.
class StoreIdentitySwitch : public testing::StoreTest {
  protected:
    // Runs before each test, so all of them start from the same rows.
    void SetUp() override {
        add_contact(peer, "Bob");
        ASSERT_TRUE(Succeeds(db.receive(
            session, testing::received(peer, me, "m1", "hi", json::Value(1)), std::nullopt)));
        ASSERT_TRUE(Succeeds(db.record_sent(session, testing::sent(me, peer, "s1", "yo", 2))));
        ASSERT_TRUE(Succeeds(db.save_notification_receipt(session, {"r1", "service", 0})));
        diagnostics::Diagnostic entry;
        entry.outcome = diagnostics::Outcome::Completed;
        entry.counters.relays = 1;
        ASSERT_TRUE(Succeeds(db.record_diagnostic(session, entry, 100)));
        // Pins the starting revision: the tests below expect exactly 4 after one switch.
        ASSERT_EQ(RawDb(path).meta("revision"), "3");
    }

    const std::string peer = key(2);
};

TEST_F(StoreIdentitySwitch, ReplacingKeepsTheUserDataAndRetiresTheFormerIdentity) {
    RawDb raw(path);
    // The leading letter tells the four tables apart in one result. Of messages and receipts just
    // the named columns are compared, so a change in their other columns goes unnoticed here.
    const Rows kept = raw.rows(
        "SELECT 'c',* FROM contacts UNION ALL SELECT 'v',* FROM conversations UNION ALL SELECT "
        "'m',peer,body FROM messages UNION ALL SELECT 'r',id,service FROM notification_receipts");
    const std::string next = key(8);
    ASSERT_TRUE(Succeeds(db.replace_identity(session, next)));

    // Meta values are JSON text: strings carry their quotes, numbers stand bare.
    EXPECT_EQ(raw.meta("identity"), "\"" + next + "\"");
    EXPECT_EQ(raw.meta("generation"), "2");
    EXPECT_EQ(raw.meta("revision"), "4");
    EXPECT_EQ(raw.meta("retiredIdentity"), "\"" + me + "\"");
    EXPECT_FALSE(raw.meta("receptionHistory"));
    EXPECT_EQ(raw.count("notifications"), 0);
    EXPECT_EQ(raw.count("diagnostics"), 0);
    // These three outlive a replacement, unlike a clear, which removes them.
    EXPECT_TRUE(raw.meta("settings") && raw.meta("origins") && raw.meta("receptionReady"));
    EXPECT_EQ(raw.rows("SELECT 'c',* FROM contacts UNION ALL SELECT 'v',* FROM conversations "
                       "UNION ALL SELECT 'm',peer,body FROM messages UNION ALL SELECT "
                       "'r',id,service FROM notification_receipts"),
              kept);

    // The old session still names the former identity and generation 1, so it no longer opens the
    // store.
    EXPECT_TRUE(Fails(db.snapshot(session), Error::IdentityChanged));
    const Session fresh{next, 2};
    EXPECT_EQ(value_of(db.session()), fresh);
    auto snapshot = db.snapshot(fresh);
    ASSERT_TRUE(Succeeds(snapshot));
    EXPECT_EQ(snapshot->contacts.size(), 1u);
    // One received and one sent message, both still filed under the peer.
    EXPECT_EQ(snapshot->messages.at(peer).size(), 2u);
    // Every receipt is retired now that the notification rows are gone.
    EXPECT_EQ(value_of(db.retired_notification_receipts()).size(), 1u);
}

TEST_F(StoreIdentitySwitch, ReplacingWithTheSameIdentityLeavesTheRetiredOneAlone) {
    RawDb raw(path);
    // Runs once with nothing retired and once with another key already there. Both passes use the
    // same store, so the second starts from the generation and revision the first one left.
    for (const std::optional<std::string>& retired :
         {std::optional<std::string>(),
          std::optional<std::string>(test_support::concat({"\"", key(30), "\""}))}) {
        if (retired) {
            raw.set_meta("retiredIdentity", *retired);
        }
        // Read anew in each pass, because the switch in the previous pass made the earlier session
        // stale.
        const Session current = value_of(db.session()).value_or(Session{});
        const std::uint64_t revision = db.revision(current).value_or(0);
        ASSERT_TRUE(Succeeds(db.replace_identity(current, me)));
        // Were `me` retired here, a later clean-up would be aimed at the identity still in use.
        EXPECT_EQ(raw.meta("retiredIdentity"), retired);
        EXPECT_EQ(db.generation().value_or(0), current.generation + 1);
        EXPECT_EQ(db.revision(Session{me, current.generation + 1}).value_or(0), revision + 1);
        EXPECT_EQ(raw.count("notifications"), 0);
        EXPECT_EQ(raw.count("diagnostics"), 0);
        EXPECT_FALSE(raw.meta("receptionHistory"));
    }
}

TEST_F(StoreIdentitySwitch, IdentitiesThatAreNotOneCanonicalKeyChangeNothing) {
    const std::string before = dump(path);
    // A key is 32 bytes, which takes 43 base64 characters without padding; 31 bytes give 42 and 33
    // give 44.
    const std::string of31 = crypto::encode(std::vector<std::uint8_t>(31, 9));
    const std::string of33 = crypto::encode(std::vector<std::uint8_t>(33, 9));
    // 43 characters carry 258 bits, two more than 32 bytes need, and in a canonical key these are
    // zero. "B" stands for 1 in base64 and sets the last of them, so that text has the right
    // length but is not canonical.
    for (const std::string& identity :
         {of31, of33, me + "=", me.substr(0, 42) + "B", std::string(), std::string(43, '+')}) {
        EXPECT_TRUE(Fails(db.replace_identity(session, identity), Error::InvalidEncoding))
            << identity;
    }
    EXPECT_EQ(dump(path), before);
}

TEST_F(StoreIdentitySwitch, ClearLeavesOnlyTheCountersTheRetiredIdentityAndReceipts) {
    ASSERT_TRUE(Succeeds(db.clear(session)));
    RawDb raw(path);
    for (const char* table :
         {"contacts", "conversations", "messages", "notifications", "diagnostics"}) {
        EXPECT_EQ(raw.count(table), 0) << table;
    }
    // The receipt stays although its notification is gone, so it can still be reported as retired.
    EXPECT_EQ(raw.count("notification_receipts"), 1);
    // The complete meta table: settings, origins and receptionReady are gone as well.
    EXPECT_EQ(
        raw.rows("SELECT key,value FROM meta ORDER BY key"),
        (Rows{{"generation", "2"}, {"retiredIdentity", "\"" + me + "\""}, {"revision", "4"}}));
    // Having no identity is a successful read with an empty result, not an error.
    EXPECT_EQ(value_of(db.session()), std::nullopt);
    // The fallback of 9 keeps a failed read from passing as an empty badge.
    EXPECT_EQ(db.notification_badge().value_or(9), 0u);
}

TEST_F(StoreIdentitySwitch, AtTheLastGenerationNeitherSwitchRuns) {
    // The largest unsigned 64-bit value; one more would wrap to 0.
    RawDb(path).set_meta("generation", "18446744073709551615");
    // Carries the same generation as the store, so the calls fail on the counter with
    // StorageFailed and not on a stale session with IdentityChanged.
    const Session last{me, 18446744073709551615u};
    const std::string before = dump(path);
    EXPECT_TRUE(Fails(db.replace_identity(last, key(8)), Error::StorageFailed));
    EXPECT_TRUE(Fails(db.clear(last), Error::StorageFailed));
    EXPECT_EQ(dump(path), before);
}

TEST_F(StoreIdentitySwitch, TheRetiredIdentityIsConfirmedOnlyByItsOwnText) {
    // Nothing retired yet: confirmation succeeds and changes nothing.
    std::string before = dump(path);
    EXPECT_TRUE(Succeeds(db.confirm_vault_removal(me)));
    EXPECT_EQ(dump(path), before);

    // Two switches before the clean-up: the identity of the second is retired.
    ASSERT_TRUE(Succeeds(db.replace_identity(session, key(8))));
    // There is room for one retired identity: this switch overwrites `me` with key(8).
    ASSERT_TRUE(Succeeds(db.replace_identity(Session{key(8), 2}, key(9))));
    EXPECT_EQ(value_of(db.retired_identity()), key(8));

    before = dump(path);
    // A confirmation for an identity that is no longer the retired one succeeds without touching
    // key(8), so a late one cannot discard it.
    EXPECT_TRUE(Succeeds(db.confirm_vault_removal(me)));
    EXPECT_EQ(dump(path), before);
    EXPECT_TRUE(Succeeds(db.confirm_vault_removal(key(8))));
    EXPECT_EQ(value_of(db.retired_identity()), std::nullopt);

    // The clean-up works without an identity.
    ASSERT_TRUE(Succeeds(db.clear(Session{key(9), 3})));
    EXPECT_EQ(value_of(db.retired_identity()), key(9));
    EXPECT_TRUE(Succeeds(db.confirm_vault_removal(key(9))));
    EXPECT_FALSE(RawDb(path).meta("retiredIdentity"));
}

}  // namespace
}  // namespace vesk_client_core::store
