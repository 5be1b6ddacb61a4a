// The migration coordinator over a real store and a vault in memory: the
// steps, their repetition, the failures of each step and what they leave.

#include "core/vault/migration.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/crypto/codec.hpp"
#include "core/store/keeper.hpp"
#include "tests/support/legacy_data.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::migration {
namespace {

using crypto::Identity;
using store::Session;
using store::testing::dump;
using store::testing::Fails;
using store::testing::key;
using store::testing::RawDb;
using store::testing::Succeeds;
using store::testing::value_of;
using vault::testing::MemoryVault;

// Drives the coordinator through begin, resume, finish and receipt, and compares what the calls
// return with what the store file and the vault hold. Each fixture test has its own database and
// vault and the same fixed identity, so its first import gets generation 1. Progress shows in the
// stored flags: migrationComplete and migrationVerified are true after begin, receptionReady after
// finish. Failures are checked by their error and by what they leave behind, in several tests by
// comparing dumps of the database. The last test reads receipts from JSON and needs no store.
class Migration : public ::testing::Test {
  protected:
    // The destructor body runs before the members are destroyed, so path and the directory still
    // exist when the keeper is released.
    ~Migration() override { store::release_keeper(path); }

    // The order of the members matters: path comes from dir, db from path, coordinator from db and
    // vault, and legacy from me. Initialisation follows the declarations, so a member moved above
    // its source would read an object that does not exist yet.
    store::testing::TempDir dir;
    std::string path = dir.file("vesk-client.db");
    store::Database db = store::testing::open_store(path);
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
    MigrationCoordinator coordinator{db, vault};
    Identity identity = Identity::from_seed(crypto::as_bytes(std::string_view("migration test")));
    std::string me{identity.identity_public_key.view()};
    model::LegacyData legacy = store::testing::sample_legacy(me);
};

TEST_F(Migration, EmptyDataImportsVerifiesAndFinishes) {
    const model::LegacyData empty = store::testing::empty_legacy();
    const auto begun = coordinator.begin(identity, empty);
    ASSERT_TRUE(Succeeds(begun));
    const std::string digest = crypto::request_hash(json::to_value(empty));
    EXPECT_EQ(*begun, (MigrationReceipt{me, 1, digest, false}));
    EXPECT_TRUE(vault->holds(me));
    RawDb raw(path);
    EXPECT_EQ(raw.meta("migrationComplete"), "true");
    EXPECT_EQ(raw.meta("migrationVerified"), "true");
    // A verified import does not open reception yet; that takes finish.
    EXPECT_EQ(raw.meta("receptionReady"), "false");
    // Between begin and finish, resume hands back the same receipt, still with ready false.
    EXPECT_EQ(value_of(coordinator.resume()), std::optional<MigrationReceipt>(*begun));

    ASSERT_TRUE(Succeeds(coordinator.finish(*begun)));
    EXPECT_EQ(raw.meta("receptionReady"), "true");
    const MigrationReceipt done = value_of(coordinator.receipt(Session{me, 1}));
    // Compared as text, so the names of the fields and their order are fixed too, not just their
    // values.
    EXPECT_EQ(
        json::to_text(done).value(),
        R"({"identity":")" + me + R"(","generation":1,"digest":")" + digest + R"(","ready":true})");
}

TEST_F(Migration, BeginTwiceRaisesTheGenerationOnce) {
    const MigrationReceipt first = value_of(coordinator.begin(identity, legacy));
    const std::string after_first = dump(path);
    const MigrationReceipt second = value_of(coordinator.begin(identity, legacy));
    EXPECT_EQ(second, first);
    EXPECT_EQ(first.generation, 1u);
    EXPECT_EQ(dump(path), after_first);
    // The repeated begin leaves the keyring alone as well: one write for two calls.
    EXPECT_EQ(vault->writes(), 1u);
}

TEST_F(Migration, AnotherIdentityIsRefusedWithoutTouchingTheKeyring) {
    ASSERT_TRUE(Succeeds(coordinator.begin(identity, legacy)));
    const std::string before = dump(path);
    const Identity other = Identity::from_seed(crypto::as_bytes(std::string_view("other")));
    EXPECT_TRUE(Fails(coordinator.begin(other, legacy), Error::IdentityChanged));
    EXPECT_EQ(dump(path), before);
    // The refusal comes before the keyring write, so no keys are left under an account that the
    // store does not know.
    EXPECT_FALSE(vault->holds(other.identity_public_key.view()));
    EXPECT_EQ(vault->writes(), 1u);
}

TEST_F(Migration, AFailedBeginLeavesTheStoreWithoutIdentity) {
    // arrange spoils one thing in a copy of the data, a copy of the keys or a new vault; begin
    // must then fail with the expected error.
    struct Case {
        const char* name;
        std::function<void(model::LegacyData&, Identity&, MemoryVault&)> arrange;
        Error expected;
        bool keys_stored;  // the keyring write happens before the import
    };
    // The first four cases fail in the import, after the keys were stored. The last three end
    // earlier: at the check of the identity, at the write, or at the read-back, which notices that
    // a write reported as done left nothing.
    const Case cases[] = {
        {"repeated conversation peer",
         [](model::LegacyData& l, Identity&, MemoryVault&) {
             l.conversations.push_back(l.conversations[0]);
         },
         Error::StorageFailed, true},
        {"bad contact key",
         [](model::LegacyData& l, Identity&, MemoryVault&) {
             l.contacts[0].identity_public_key.pop_back();
         },
         Error::InvalidEncoding, true},
        {"unparsable origin",
         [](model::LegacyData& l, Identity&, MemoryVault&) { l.origins.push_back("[::1]:7000"); },
         Error::InvalidRelayAddress, true},
        {"repeated message",
         [](model::LegacyData& l, Identity&, MemoryVault&) {
             auto& list = l.messages.rbegin()->second;
             list.push_back(list.back());
         },
         Error::StorageFailed, true},
        {"keys that do not hold together",
         [](model::LegacyData&, Identity& i, MemoryVault&) {
             // The secret key stays while the public key comes from another seed, so both decode
             // but do not form a pair.
             i.encryption_public_key =
                 Identity::from_seed(crypto::as_bytes(std::string_view("x"))).encryption_public_key;
         },
         Error::InvalidIdentity, false},
        {"keyring refuses the write",
         [](model::LegacyData&, Identity&, MemoryVault& v) {
             v.fail_writes(Error::SecretsUnavailable);
         },
         Error::SecretsUnavailable, false},
        {"keyring loses the write",
         [](model::LegacyData&, Identity&, MemoryVault& v) { v.drop_writes(true); },
         Error::SecretsUnavailable, false},
    };
    // One dump serves all cases, since each failure must leave the shared store as it was for the
    // next one.
    const std::string before = dump(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model::LegacyData data = legacy;
        Identity keys = identity;
        // A new vault for each case, so that holds speaks of this case's write and not of an
        // earlier one.
        auto fresh = std::make_shared<MemoryVault>();
        c.arrange(data, keys, *fresh);
        EXPECT_TRUE(Fails(MigrationCoordinator(db, fresh).begin(keys, data), c.expected));
        EXPECT_EQ(dump(path), before);
        EXPECT_EQ(fresh->holds(me), c.keys_stored);
        // The store decides whether a migration exists: keys already in the keyring do not make
        // resume report one.
        EXPECT_EQ(value_of(MigrationCoordinator(db, fresh).resume()), std::nullopt);
    }
}

TEST_F(Migration, BeginCompletesAnImportThatWasNotVerified) {
    // Does the first two steps of begin by hand, which leaves the state of a process that stopped
    // between the import and its verification.
    ASSERT_TRUE(Succeeds(vault->write(identity)));
    const Session session = value_of(db.import_legacy_at(0, me, legacy));
    EXPECT_TRUE(Fails(coordinator.resume(), Error::StorageFailed));
    // begin takes up the existing import: it verifies it, keeps its generation and does not write
    // the keys again.
    const MigrationReceipt receipt = value_of(coordinator.begin(identity, legacy));
    EXPECT_EQ(receipt.identity, me);
    EXPECT_EQ(receipt.generation, session.generation);
    EXPECT_FALSE(receipt.ready);
    EXPECT_EQ(RawDb(path).meta("migrationVerified"), "true");
    EXPECT_EQ(vault->writes(), 1u);
}

TEST_F(Migration, AStoredTimestampOfAnotherKindFailsTheVerification) {
    ASSERT_TRUE(Succeeds(vault->write(identity)));
    ASSERT_TRUE(Succeeds(db.import_legacy_at(0, me, legacy)));
    RawDb raw(path);
    // 5 and 5.0 are equal as numbers but differ as JSON values, so the verification must tell the
    // kinds apart. If the replacement matched nothing, begin would succeed and the next
    // expectation would fail.
    raw.exec(
        "UPDATE messages SET body=replace(body,'\"timestamp\":5,','\"timestamp\":5.0,') WHERE "
        "id='m-1'");
    EXPECT_TRUE(Fails(coordinator.begin(identity, legacy), Error::StorageFailed));
    EXPECT_EQ(raw.meta("migrationVerified"), "false");
    EXPECT_TRUE(Fails(coordinator.resume(), Error::StorageFailed));
}

TEST_F(Migration, ResumeAndFinishNeedTheKeysInTheKeyring) {
    // Before the first begin there is nothing to resume, which is an empty result and not an
    // error.
    EXPECT_EQ(value_of(coordinator.resume()), std::nullopt);
    const MigrationReceipt receipt = value_of(coordinator.begin(identity, legacy));
    ASSERT_TRUE(Succeeds(vault->remove(me)));
    EXPECT_TRUE(Fails(coordinator.resume(), Error::SecretsUnavailable));
    EXPECT_TRUE(Fails(coordinator.finish(receipt), Error::SecretsUnavailable));
    // begin is given the keys but does not put them back once the import exists; it fails like
    // resume and finish.
    EXPECT_TRUE(Fails(coordinator.begin(identity, legacy), Error::SecretsUnavailable));
    EXPECT_EQ(RawDb(path).meta("receptionReady"), "false");
}

TEST_F(Migration, FinishNeedsTheStoredDigestAndSession) {
    const MigrationReceipt receipt = value_of(coordinator.begin(identity, legacy));
    MigrationReceipt wrong_digest = receipt;
    // A well-formed digest of other data, so it is refused because it does not match and not
    // because of its form.
    wrong_digest.digest = crypto::request_hash(json::to_value(store::testing::empty_legacy()));
    EXPECT_TRUE(Fails(coordinator.finish(wrong_digest), Error::StorageFailed));
    MigrationReceipt wrong_generation = receipt;
    wrong_generation.generation = 2;
    // The store is at generation 1. A wrong generation counts as another session and gives a
    // different error from a wrong digest.
    EXPECT_TRUE(Fails(coordinator.finish(wrong_generation), Error::IdentityChanged));
    EXPECT_EQ(RawDb(path).meta("receptionReady"), "false");
    // The receipt's own flag is not looked at.
    MigrationReceipt claimed = receipt;
    claimed.ready = true;
    EXPECT_TRUE(Succeeds(coordinator.finish(claimed)));
    EXPECT_TRUE(value_of(coordinator.receipt(Session{me, 1})).ready);
}

TEST_F(Migration, AfterAResetBeginImportsAfresh) {
    const MigrationReceipt first = value_of(coordinator.begin(identity, legacy));
    ASSERT_TRUE(Succeeds(coordinator.finish(first)));
    ASSERT_TRUE(Succeeds(db.clear(Session{me, 1})));
    const MigrationReceipt second =
        value_of(coordinator.begin(identity, store::testing::empty_legacy()));
    // The count goes on across the reset instead of starting again: the first import had 1 and
    // this one has 3, so a session from before the reset cannot match.
    EXPECT_EQ(second.generation, 3u);
    EXPECT_FALSE(second.ready);
    EXPECT_NE(second.digest, first.digest);
    EXPECT_EQ(RawDb(path).count("contacts"), 0);
}

TEST(MigrationReceiptJson, ReadsBothFormsAndNamesTheRecordInErrors) {
    // A digest of 32 bytes takes 43 base64url characters without padding.
    const std::string digest(43, 'd');
    const MigrationReceipt expected{"id", 7, digest, true};
    // The object may have its fields in another order and an unknown one among them; the array
    // goes by position.
    for (const std::string& text :
         {R"({"ready":true,"digest":")" + digest + R"(","other":1,"generation":7,"identity":"id"})",
          R"(["id",7,")" + digest + R"(",true])"}) {
        const auto read = json::from_text<MigrationReceipt>(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(*read, expected);
    }
    // names_record asks for the type's name in the error message; false means that the message is
    // not looked at, not that the name must be absent.
    struct Refused {
        std::string text;
        bool names_record;
    };
    // In order: not a record at all, an array one element short, an array one too long, a missing
    // field, a repeated field, and a negative generation.
    for (const Refused& c : {
             Refused{R"("receipt")", true},
             Refused{R"(["id",7,"d"])", true},
             Refused{R"(["id",7,"d",true,1])", false},
             Refused{R"({"identity":"id","generation":7,"digest":"d"})", false},
             Refused{R"({"identity":"id","generation":7,"digest":"d","ready":true,"ready":false})",
                     false},
             Refused{R"({"identity":"id","generation":-7,"digest":"d","ready":true})", false},
         }) {
        const auto read = json::from_text<MigrationReceipt>(c.text);
        ASSERT_FALSE(read) << c.text;
        if (c.names_record) {
            EXPECT_NE(read.error().message.find("struct MigrationReceipt"), std::string::npos)
                << read.error().message;
        }
    }
}

}  // namespace
}  // namespace vesk_client_core::migration
