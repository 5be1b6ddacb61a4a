// The store's side of the legacy import: validation before any write, the
// import transaction with its guards, the verification that every row and
// value reads back as handed over (number kinds included), and the finish.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "core/crypto/codec.hpp"
#include "core/store/database.hpp"
#include "core/store/keeper.hpp"
#include "core/store/migration.hpp"
#include "tests/support/legacy_data.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::store {
namespace {

using testing::dump;
using testing::Fails;
using testing::key;
using testing::RawDb;
using testing::Succeeds;
using testing::value_of;

using Rows = std::vector<std::vector<std::string>>;

// A store that holds no identity yet.
class StoreImport : public ::testing::Test {
  protected:
    // The body of a destructor runs before the members are destroyed, so the connections kept for
    // this path are given up while its directory still exists.
    ~StoreImport() override { release_keeper(path); }

    // A store without an identity is at generation 0, which the import must be given. The session
    // it returns is for generation 1.
    Session import() { return value_of(db.import_legacy_at(0, me, legacy)); }

    // Members are initialised in the order they are declared, and later ones use earlier ones: the
    // path needs the directory, the database needs the path, and the legacy data needs the own
    // key. Keep this order.
    testing::TempDir dir;
    std::string path = dir.file("vesk-client.db");
    Database db = testing::open_store(path);
    std::string me = key(1);
    model::LegacyData legacy = testing::sample_legacy(me);
};

TEST_F(StoreImport, ImportSetsUpTheIdentityWithTheRowsFlagsAndDigest) {
    const Session session = import();
    EXPECT_EQ(session, (Session{me, 1}));
    RawDb raw(path);
    // Meta values are JSON texts, so a string is stored with its quotes while numbers and flags
    // are bare.
    EXPECT_EQ(raw.meta("identity"), "\"" + me + "\"");
    EXPECT_EQ(raw.meta("generation"), "1");
    EXPECT_EQ(raw.meta("revision"), "1");
    EXPECT_EQ(raw.meta("origins"), json::to_text(legacy.origins).value());
    EXPECT_EQ(raw.meta("relayMode"), "\"automatic\"");
    EXPECT_EQ(raw.meta("relayState"), json::to_text(legacy.relay_state).value());
    EXPECT_EQ(
        raw.meta("settings"),
        R"({"backgroundEnabled":true,"notificationsEnabled":true,"notificationContent":"contact"})");
    // The import sets just the first of three flags. Verification sets the second and the finish
    // sets the third, so an import interrupted in between can be told from a finished one.
    EXPECT_EQ(raw.meta("migrationComplete"), "true");
    EXPECT_EQ(raw.meta("migrationVerified"), "false");
    EXPECT_EQ(raw.meta("receptionReady"), "false");
    // The digest is taken over the JSON form of the whole legacy data. The finish has to present
    // the same digest again.
    const std::string digest = crypto::request_hash(json::to_value(legacy));
    EXPECT_EQ(raw.meta("migrationDigest"), "\"" + digest + "\"");
    EXPECT_EQ(digest.size(), 43u);

    EXPECT_EQ(
        raw.rows("SELECT identity,body FROM contacts ORDER BY rowid"),
        (Rows{
            {legacy.contacts[0].identity_public_key, json::to_text(legacy.contacts[0]).value()},
            {legacy.contacts[1].identity_public_key, json::to_text(legacy.contacts[1]).value()}}));
    // Conversations as handed over, not recomputed from the messages.
    EXPECT_EQ(raw.rows("SELECT peer,body FROM conversations ORDER BY rowid"),
              (Rows{{key(22), R"({"peerPublicKey":")" + key(22) +
                                  R"(","lastMessage":"later","lastMessageAt":7.0,"unread":0})"},
                    {key(21), R"({"peerPublicKey":")" + key(21) +
                                  R"(","lastMessage":"hello","lastMessageAt":5,"unread":2})"}}));
    // Keys in ascending byte order, each list in its order.
    Rows messages;
    // The expected rows are built by walking the same map, so the sequence numbers must follow its
    // key order and then the order within each list.
    for (const auto& [peer, list] : legacy.messages) {
        for (const model::Message& m : list) {
            messages.push_back({peer, m.id, m.sent ? "1" : "0", json::to_text(m).value()});
        }
    }
    EXPECT_EQ(raw.rows("SELECT peer,id,sent,body FROM messages ORDER BY sequence"), messages);
    // The fraction must survive in the stored text: 7.0 written as 7 would read back as another
    // number kind and fail the verification.
    EXPECT_NE(raw.scalar("SELECT body FROM messages WHERE id='m-4'").find("\"timestamp\":7.0"),
              std::string::npos);
    EXPECT_EQ(raw.count("notifications"), 0);

    // The order is fixed: import, verify, finish. Each step relies on the flag left by the one
    // before.
    ASSERT_TRUE(Succeeds(db.verify_import(session, legacy)));
    EXPECT_EQ(raw.meta("migrationVerified"), "true");
    ASSERT_TRUE(Succeeds(db.finish_migration(session, digest)));
    EXPECT_EQ(raw.meta("receptionReady"), "true");
    // The flags after the import are not user-visible changes.
    EXPECT_EQ(raw.meta("revision"), "1");
    EXPECT_EQ(value_of(db.reception_ready(session)), true);
}

TEST_F(StoreImport, DataThatCannotBeImportedChangesNothing) {
    using Edit = std::function<void(model::LegacyData&, std::string&)>;
    // An edit spoils either the legacy data or the identity text, both passed as fresh copies. The
    // expected error is part of the case because it also shows which check comes first.
    struct Case {
        const char* name;
        Edit edit;
        Error expected;
    };
    const std::string of31 = crypto::encode(std::vector<std::uint8_t>(31, 7));
    const std::string padded = key(50) + "=";
    const Case cases[] = {
        {"repeated conversation peer",
         [](model::LegacyData& l, std::string&) { l.conversations.push_back(l.conversations[0]); },
         Error::StorageFailed},
        {"repeated peer wins over a bad contact key",
         [&](model::LegacyData& l, std::string&) {
             // Two faults at once: the repeated peer alone gives a storage error and the short key
             // alone an encoding error. Getting the storage error shows that repeated peers are
             // looked for before keys are decoded.
             l.conversations.push_back(l.conversations[1]);
             l.contacts[0].identity_public_key = of31;
         },
         Error::StorageFailed},
        {"contact identity key of 31 bytes",
         [&](model::LegacyData& l, std::string&) { l.contacts[1].identity_public_key = of31; },
         Error::InvalidEncoding},
        {"contact encryption key padded",
         [&](model::LegacyData& l, std::string&) { l.contacts[0].encryption_public_key = padded; },
         Error::InvalidEncoding},
        {"contact key in the standard alphabet",
         [](model::LegacyData& l, std::string&) {
             // This text has 43 characters, the right length for a key, so it is refused for its
             // alphabet: '+' belongs to standard base64 and not to the URL-safe form.
             l.contacts[0].encryption_public_key = std::string(42, '+') + "A";
         },
         Error::InvalidEncoding},
        {"origin without a port",
         [](model::LegacyData& l, std::string&) { l.origins.push_back("relay.example"); },
         Error::InvalidRelayAddress},
        {"origin with a bad port",
         [](model::LegacyData& l, std::string&) { l.origins[0] = "relay.example:70000"; },
         Error::InvalidRelayAddress},
        {"identity text of 31 bytes", [&](model::LegacyData&, std::string& me) { me = of31; },
         Error::InvalidEncoding},
        {"two contacts with one key",
         [](model::LegacyData& l, std::string&) {
             l.contacts.push_back(l.contacts[0]);
             // The copy gets another id, so the clash is on the identity key alone. Two contacts
             // may not share a key even when their ids differ.
             l.contacts.back().id = "another id";
         },
         Error::StorageFailed},
        {"one message twice in its list",
         [](model::LegacyData& l, std::string&) {
             auto& list = l.messages.begin()->second;
             // The repeat has the same peer, id and direction, which together may occur once.
             list.push_back(list.front());
         },
         Error::StorageFailed},
        {"a contact time that has no JSON text",
         [](model::LegacyData& l, std::string&) {
             // JSON has no notation for NaN or infinity, so such a value can be neither stored nor
             // included in the digest.
             l.contacts[0].added_at = std::numeric_limits<double>::quiet_NaN();
         },
         Error::InvalidEncoding},
        {"a message timestamp that has no JSON text",
         [](model::LegacyData& l, std::string&) {
             l.messages.begin()->second[1].timestamp =
                 json::Value(std::numeric_limits<double>::infinity());
         },
         Error::InvalidEncoding},
    };
    const std::string before = dump(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::LegacyData data = legacy;
        std::string identity = me;
        c.edit(data, identity);
        EXPECT_TRUE(Fails(db.import_legacy_at(0, identity, data), c.expected));
        // The dump must match whether a case is refused by the checks before the write or inside
        // the transaction, where rows already written are rolled back.
        EXPECT_EQ(dump(path), before);
    }
    // The unedited data passes the same checks, so the refusals above come from the edits and not
    // from the sample.
    EXPECT_TRUE(Succeeds(migration::validate_import(legacy)));
}

TEST_F(StoreImport, TheGenerationAndTheStoredIdentityGuardTheImport) {
    const std::string other = key(2);
    // The store is at generation 0, so a caller that names 5 is refused even though no identity is
    // set yet.
    EXPECT_TRUE(Fails(db.import_legacy_at(5, me, legacy), Error::IdentityChanged));
    const Session session = import();
    const std::string imported = dump(path);
    // A second import for the same identity returns the session and writes
    // nothing, another identity or the generation read before it are refused.
    EXPECT_EQ(value_of(db.import_legacy_at(1, me, testing::empty_legacy())), session);
    EXPECT_TRUE(Fails(db.import_legacy_at(1, other, legacy), Error::IdentityChanged));
    // The identity is right, but generation 0 was read before the import raised it to 1. A caller
    // has to read the generation again before it retries.
    EXPECT_TRUE(Fails(db.import_legacy_at(0, me, legacy), Error::IdentityChanged));
    EXPECT_EQ(dump(path), imported);

    // An identity set up without an import.
    RawDb raw(path);
    raw.erase_meta("migrationComplete");
    // Without the completion flag, the same identity and the current generation are not enough to
    // be treated as a repeated import.
    EXPECT_TRUE(Fails(db.import_legacy_at(1, me, legacy), Error::IdentityChanged));
    // A completed import whose identity is gone.
    raw.set_meta("migrationComplete", "true");
    raw.erase_meta("identity");
    // A completed import without an identity is a contradiction in the file itself, so it is
    // reported as a storage error and not as a change of identity.
    EXPECT_TRUE(Fails(db.import_legacy_at(1, me, legacy), Error::StorageFailed));
}

TEST_F(StoreImport, AtTheLastGenerationNoImportRuns) {
    RawDb raw(path);
    // This is the largest unsigned 64-bit value. The import would have to store one more, which
    // would wrap to 0, so it is refused even though the caller names the right generation.
    raw.set_meta("generation", "18446744073709551615");
    const std::string before = dump(path);
    EXPECT_TRUE(Fails(db.import_legacy_at(std::numeric_limits<std::uint64_t>::max(), me, legacy),
                      Error::StorageFailed));
    EXPECT_EQ(dump(path), before);
    // A missing generation is an error and is not read as 0, so naming 0 does not help.
    raw.erase_meta("generation");
    EXPECT_TRUE(Fails(db.import_legacy_at(0, me, legacy), Error::StorageFailed));
}

TEST_F(StoreImport, MessagesAreFiledUnderTheirKeyAndKeepTheirNumberKind) {
    model::LegacyData data = testing::empty_legacy();
    const std::string filed = key(60);
    // Neither from nor to is the key; one timestamp a floating-point 5.0.
    data.messages[filed] = {testing::received(key(61), key(62), "x-1", "moved", json::Value(5.0)),
                            testing::sent(key(62), key(63), "x-2", "moved too", json::Value(5))};
    const Session session = value_of(db.import_legacy_at(0, me, data));
    RawDb raw(path);
    EXPECT_EQ(raw.rows("SELECT DISTINCT peer FROM messages"), (Rows{{filed}}));
    EXPECT_NE(raw.scalar("SELECT body FROM messages WHERE id='x-1'").find("\"timestamp\":5.0"),
              std::string::npos);
    EXPECT_TRUE(Succeeds(db.verify_import(session, data)));
}

// One change made behind the store's back, and the error that verification must report for it.
struct Tamper {
    const char* name;
    std::string sql;  // run on the file after the import
    Error expected;
};

TEST_F(StoreImport, VerificationFailsOnAnyDifference) {
    const std::string alice = key(21);
    // The error depends on what is wrong: a body that does not parse gives an encoding error,
    // another stored identity gives an identity error, and a readable difference gives a storage
    // error. Order counts as well: adding 100 to the sequence of m-1 changes no body, yet it moves
    // that message to the end of its list.
    const Tamper cases[] = {
        {"message timestamp 5 stored as 5.0",
         "UPDATE messages SET body=replace(body,'\"timestamp\":5,','\"timestamp\":5.0,') WHERE "
         "id='m-1'",
         Error::StorageFailed},
        {"message timestamp 7.0 stored as 7",
         "UPDATE messages SET body=replace(body,'\"timestamp\":7.0,','\"timestamp\":7,') WHERE "
         "id='m-4'",
         Error::StorageFailed},
        {"contact renamed", "UPDATE contacts SET body=replace(body,'\"Alice\"','\"Alicia\"')",
         Error::StorageFailed},
        {"contacts in another order",
         "CREATE TEMP TABLE c AS SELECT * FROM contacts ORDER BY rowid DESC; DELETE FROM contacts; "
         "INSERT INTO contacts SELECT * FROM c",
         Error::StorageFailed},
        {"conversation edited",
         "UPDATE conversations SET body=replace(body,'\"unread\":2','\"unread\":3')",
         Error::StorageFailed},
        {"a message more",
         "INSERT INTO messages(peer,id,sent,body) SELECT peer,'m-9',sent,body FROM messages WHERE "
         "id='m-1'",
         Error::StorageFailed},
        {"a message less", "DELETE FROM messages WHERE id='m-3'", Error::StorageFailed},
        {"a message under another peer",
         "UPDATE messages SET peer='" + key(22) + "' WHERE id='m-3'", Error::StorageFailed},
        {"messages of a peer reordered", "UPDATE messages SET sequence=sequence+100 WHERE id='m-1'",
         Error::StorageFailed},
        {"message body that does not parse", "UPDATE messages SET body='{' WHERE id='m-2'",
         Error::InvalidEncoding},
        {"contact body that does not parse", "UPDATE contacts SET body='[' WHERE rowid=1",
         Error::InvalidEncoding},
        {"origins edited",
         "UPDATE meta SET value='[\"relay-one.example:7000\"]' WHERE key='origins'",
         Error::StorageFailed},
        {"relay mode edited", "UPDATE meta SET value='\"configured\"' WHERE key='relayMode'",
         Error::StorageFailed},
        {"relay state gone", "DELETE FROM meta WHERE key='relayState'", Error::StorageFailed},
        {"digest edited",
         "UPDATE meta SET value='\"" + std::string(43, 'A') + "\"' WHERE key='migrationDigest'",
         Error::StorageFailed},
        {"digest gone", "DELETE FROM meta WHERE key='migrationDigest'", Error::StorageFailed},
        {"identity switched", "UPDATE meta SET value='\"" + key(2) + "\"' WHERE key='identity'",
         Error::IdentityChanged},
    };
    for (const Tamper& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case imports into a new file, so that one change cannot hide or cause the failure
        // of the next.
        testing::TempDir here;
        const std::string file = here.file("vesk-client.db");
        const Database store = testing::open_store(file);
        const Session session = value_of(store.import_legacy_at(0, me, legacy));
        RawDb raw(file);
        // This catches SQL that does not run. A statement that runs but matches nothing is caught
        // further down, because verification would then succeed where an error is expected.
        ASSERT_TRUE(raw.exec(c.sql));
        const std::string before = dump(file);
        EXPECT_TRUE(Fails(store.verify_import(session, legacy), c.expected));
        // A failed verification writes nothing, so the verified flag stays false and the finish
        // remains blocked.
        EXPECT_EQ(dump(file), before);
        // The fixture's destructor releases its own path alone, so the connections kept for this
        // file are given up here, before its directory goes out of scope.
        release_keeper(file);
    }
}

TEST_F(StoreImport, VerificationComparesValuesNotTexts) {
    const Session session = import();
    // The same contact with its members in another order is the same value.
    RawDb raw(path);
    const model::Contact& bob = legacy.contacts[1];
    // Only the order of the members differs. The time keeps its fraction (1700000000500.0) because
    // the number kind is part of the value being compared.
    raw.exec("UPDATE contacts SET body='{\"addedAt\":1700000000500.0,\"encryptionPublicKey\":\"" +
             bob.encryption_public_key + "\",\"identityPublicKey\":\"" + bob.identity_public_key +
             "\",\"id\":\"c-bob\"}' WHERE rowid=2");
    EXPECT_TRUE(Succeeds(db.verify_import(session, legacy)));
    // Other data than what was imported has another digest.
    model::LegacyData other = legacy;
    other.contacts[0].name = "Alicia";
    // The successful verification above set this flag. It is put back so that the check after the
    // next call can show that a failed verification does not set it.
    raw.set_meta("migrationVerified", "false");
    EXPECT_TRUE(Fails(db.verify_import(session, other), Error::StorageFailed));
    EXPECT_EQ(raw.meta("migrationVerified"), "false");
    // The data is right but the session names generation 2 while the store is at 1, so the session
    // check refuses it.
    EXPECT_TRUE(Fails(db.verify_import(Session{me, 2}, legacy), Error::IdentityChanged));
}

TEST_F(StoreImport, FinishNeedsTheVerifiedImportOfItsDigest) {
    const Session session = import();
    const std::string digest = crypto::request_hash(json::to_value(legacy));
    RawDb raw(path);
    // The digest is right, but the import has not been verified yet.
    EXPECT_TRUE(Fails(db.finish_migration(session, digest), Error::StorageFailed));
    ASSERT_TRUE(Succeeds(db.verify_import(session, legacy)));
    // A text of the right length that is not the stored digest: being verified is not enough, the
    // caller must also name the import it means to finish.
    EXPECT_TRUE(Fails(db.finish_migration(session, std::string(43, 'A')), Error::StorageFailed));
    EXPECT_TRUE(Fails(db.finish_migration(Session{me, 7}, digest), Error::IdentityChanged));
    EXPECT_EQ(raw.meta("receptionReady"), "false");
    raw.erase_meta("migrationVerified");
    // A missing flag counts as not verified.
    EXPECT_TRUE(Fails(db.finish_migration(session, digest), Error::StorageFailed));
    // Restoring the flag by hand is enough, so the finish relies on the stored flag and digest and
    // does not compare the rows again.
    raw.set_meta("migrationVerified", "true");
    EXPECT_TRUE(Succeeds(db.finish_migration(session, digest)));
    EXPECT_EQ(raw.meta("receptionReady"), "true");
}

}  // namespace
}  // namespace vesk_client_core::store
