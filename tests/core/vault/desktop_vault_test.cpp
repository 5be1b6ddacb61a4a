// The keyring vault against the real Secret Service of the private session
// the tests run in: the item layout, reads, writes and removals, items that do
// not hold what they should, and use from several threads. Every test uses
// identities of its own, so tests can share the keyring in parallel.

#include "core/vault/desktop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/codec.hpp"
#include "tests/support/keyring.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::vault {
namespace {

using crypto::Identity;
using store::testing::Fails;
using store::testing::Succeeds;
using testing::plant_item;
using testing::stored_items;
using Attributes = std::map<std::string, std::string>;

// Gives each test a vault on the private keyring and removes what the test stored. Identities
// should come from fresh(), since it records the account that TearDown later clears.
class DesktopVaultTest : public testing::PrivateKeyringTest {
  protected:
    // Runs for each recorded account even if the test already removed its item or never wrote one;
    // that works because removing a missing item counts as success.
    void TearDown() override {
        for (const std::string& account : accounts_) {
            EXPECT_TRUE(Succeeds(vault->remove(account)));
        }
    }

    // A new random identity whose items are removed after the test.
    Identity fresh() {
        auto generated = Identity::generate();
        EXPECT_TRUE(generated);
        // The account text is copied into the list before the identity is moved out on the next
        // line.
        accounts_.emplace_back(generated->identity_public_key.view());
        return std::move(generated).value();
    }

    // The full attribute set of an item that the vault writes. Planting an item with these
    // attributes makes the vault find it as its own.
    static Attributes ours(std::string_view account) {
        return {{"service", "org.korrin.vesk"}, {"account", std::string(account)}};
    }

    // The four members as a JSON array, the other form the identity reader
    // accepts.
    static std::string array_text(const Identity& identity) {
        // The array has no names, so the order carries the meaning: encryption public, encryption
        // secret, identity public, identity secret.
        return "[\"" + std::string(identity.encryption_public_key.view()) + "\",\"" +
               std::string(identity.encryption_secret_key.view()) + "\",\"" +
               std::string(identity.identity_public_key.view()) + "\",\"" +
               std::string(identity.identity_secret_key.view()) + "\"]";
    }

    // Held by shared pointer because VaultSecrets and the thread test take it that way; const, so
    // reading, writing and removing all go through const methods.
    std::shared_ptr<const desktop::DesktopVault> vault =
        std::make_shared<const desktop::DesktopVault>();

  private:
    std::vector<std::string> accounts_;
};

TEST_F(DesktopVaultTest, OneItemPerIdentityWithTheFixedLayout) {
    const Identity me = fresh();
    const std::string account(me.identity_public_key.view());
    ASSERT_TRUE(Succeeds(vault->write(me)));
    const auto items = stored_items(account);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].collection, testing::collection_path("default"));
    // The vault sets service and account only; once the keyring daemon has
    // stored the item it also reports the item's type as "xdg:schema".
    Attributes attributes = items[0].attributes;
    // The extra attribute is checked and dropped if present, so the comparison below can demand
    // exactly service and account, with nothing else added.
    if (const auto type = attributes.find("xdg:schema"); type != attributes.end()) {
        EXPECT_EQ(type->second, "org.freedesktop.Secret.Generic");
        attributes.erase(type);
    }
    EXPECT_EQ(attributes, ours(account));
    EXPECT_EQ(items[0].label, "Vesk Messenger identity");
    EXPECT_EQ(items[0].secret, me.to_json_text().view());
    // The vault writes the object form, never the array form that it can also read.
    EXPECT_EQ(items[0].secret.front(), '{');

    // The result has two layers: the outer one says whether the keyring answered, the inner one
    // whether there was an item.
    const auto read = vault->read(account);
    ASSERT_TRUE(Succeeds(read));
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, me);
    const auto loaded = VaultSecrets(vault).load(store::Session{account, 3});
    ASSERT_TRUE(Succeeds(loaded));
    EXPECT_EQ(*loaded, me);
}

TEST_F(DesktopVaultTest, NoItemIsNothingForReadAndSuccessForRemove) {
    const Identity me = fresh();
    const std::string account(me.identity_public_key.view());
    const auto read = vault->read(account);
    ASSERT_TRUE(Succeeds(read));
    EXPECT_FALSE(read->has_value());
    // Here a missing item is an error, whereas read reports it as an empty success: a caller of
    // load needs the secrets and cannot go on without them.
    EXPECT_TRUE(
        Fails(VaultSecrets(vault).load(store::Session{account, 1}), Error::SecretsUnavailable));
    EXPECT_TRUE(Succeeds(vault->remove(account)));

    ASSERT_TRUE(Succeeds(vault->write(me)));
    ASSERT_TRUE(Succeeds(vault->remove(account)));
    EXPECT_TRUE(stored_items(account).empty());
    // The fallback holds an identity, so a failed read also makes this check fail instead of
    // passing as "no item".
    EXPECT_FALSE(vault->read(account).value_or(std::optional<Identity>(me)).has_value());
    EXPECT_TRUE(Succeeds(vault->remove(account)));
}

TEST_F(DesktopVaultTest, WritingReplacesTheSecretInPlace) {
    const Identity me = fresh();
    const std::string account(me.identity_public_key.view());
    // An item written in the other form the reader accepts.
    plant_item("default", ours(account), array_text(me));
    const auto read = vault->read(account);
    ASSERT_TRUE(Succeeds(read));
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, me);
    // The first round replaces the planted array text, the second the vault's own item. After both
    // there must be one item in the object form, not a second one beside it.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Succeeds(vault->write(me)));
        const auto items = stored_items(account);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].secret, me.to_json_text().view());
        EXPECT_EQ(items[0].label, "Vesk Messenger identity");
    }
}

TEST_F(DesktopVaultTest, TextsThatAreNotOneKeyNeverReachTheKeyring) {
    // Keys are 32 bytes, so 31 and 33 sit just outside the limit. The other texts are a valid key
    // with padding added, 43 slashes, which have the length of an encoded key but are still
    // refused, and the empty text.
    const std::string of31 = crypto::encode(std::vector<std::uint8_t>(31, 3));
    const std::string of33 = crypto::encode(std::vector<std::uint8_t>(33, 3));
    const std::string key = crypto::encode(std::vector<std::uint8_t>(32, 3));
    for (const std::string& text : {of31, of33, key + "=", std::string(43, '/'), std::string()}) {
        EXPECT_TRUE(Fails(vault->read(text), Error::InvalidEncoding)) << text;
        EXPECT_TRUE(Fails(vault->remove(text), Error::InvalidEncoding)) << text;
    }
    const Identity me = fresh();
    Identity mismatched = me;
    // Each key still decodes, but the public half no longer belongs to the secret half, hence
    // InvalidIdentity. The other copy has a key that is not decodable at all, hence
    // InvalidEncoding.
    mismatched.encryption_public_key = fresh().encryption_public_key;
    Identity undecodable = me;
    undecodable.encryption_secret_key = crypto::SecretBuffer(std::string_view("###"));
    EXPECT_TRUE(Fails(vault->write(mismatched), Error::InvalidIdentity));
    EXPECT_TRUE(Fails(vault->write(undecodable), Error::InvalidEncoding));
    // Both broken copies keep the identity public key of the original, so this is the account
    // under which a wrongly accepted write would appear.
    EXPECT_TRUE(stored_items(me.identity_public_key.view()).empty());
}

TEST_F(DesktopVaultTest, AnItemThatDoesNotHoldTheIdentityIsUnavailable) {
    const Identity other = fresh();
    // The secret is a function because each case runs with a new identity and most texts are built
    // from it.
    struct Case {
        const char* name;
        std::function<std::string(const Identity&)> secret;
    };
    const Case cases[] = {
        {"another identity",
         [&](const Identity&) { return std::string(other.to_json_text().view()); }},
        {"keys that do not hold together",
         [&](const Identity& me) {
             // Parses as a complete identity for the right account, so only the check that the key
             // halves match can refuse it.
             Identity broken = me;
             broken.encryption_public_key = other.encryption_public_key;
             return std::string(broken.to_json_text().view());
         }},
        {"trailing text",
         [](const Identity& me) { return std::string(me.to_json_text().view()) + "x"; }},
        {"a member missing",
         [](const Identity& me) {
             // Valid JSON with one good key and the other three members absent.
             return "{\"encryptionPublicKey\":\"" + std::string(me.encryption_public_key.view()) +
                    "\"}";
         }},
        {"not JSON", [](const Identity&) { return std::string("secret"); }},
        {"empty", [](const Identity&) { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Identity me = fresh();
        const std::string account(me.identity_public_key.view());
        // The attributes are right and only the secret is wrong, so the vault finds the item and
        // must report an error, not an empty result.
        plant_item("default", ours(account), c.secret(me));
        EXPECT_TRUE(Fails(vault->read(account), Error::SecretsUnavailable));
        EXPECT_TRUE(
            Fails(VaultSecrets(vault).load(store::Session{account, 1}), Error::SecretsUnavailable));
        // A write replaces it, and a removal takes it away whatever it holds.
        ASSERT_TRUE(Succeeds(vault->write(me)));
        EXPECT_TRUE(Succeeds(vault->read(account)));
        ASSERT_TRUE(Succeeds(vault->remove(account)));
        EXPECT_TRUE(stored_items(account).empty());
    }
}

TEST_F(DesktopVaultTest, TwoItemsForOneAccountAreAmbiguousUntilRemoved) {
    const Identity me = fresh();
    const std::string account(me.identity_public_key.view());
    for (const char* copy : {"1", "2"}) {
        Attributes attributes = ours(account);
        // The additional attribute makes the two attribute sets differ, so both items can exist
        // while each still matches service and account.
        attributes.emplace("copy", copy);
        plant_item("default", attributes, me.to_json_text().view());
    }
    ASSERT_EQ(stored_items(account).size(), 2u);
    // Both copies hold the same valid identity, yet the read refuses to pick one. Removal takes
    // both away.
    EXPECT_TRUE(Fails(vault->read(account), Error::SecretsUnavailable));
    ASSERT_TRUE(Succeeds(vault->remove(account)));
    EXPECT_TRUE(stored_items(account).empty());
}

TEST_F(DesktopVaultTest, OnlyTheDefaultCollectionIsUsed) {
    const Identity me = fresh();
    const std::string account(me.identity_public_key.view());
    const std::string session_collection = testing::collection_path("session");
    // If both names led to the same collection, the rest of the test would prove nothing.
    ASSERT_NE(session_collection, testing::collection_path("default"));
    plant_item("session", ours(account), me.to_json_text().view());
    const auto nothing = vault->read(account);
    ASSERT_TRUE(Succeeds(nothing));
    EXPECT_FALSE(nothing->has_value());

    ASSERT_TRUE(Succeeds(vault->write(me)));
    EXPECT_TRUE(Succeeds(vault->read(account)));
    ASSERT_TRUE(Succeeds(vault->remove(account)));
    // The item of the other collection stays (that collection lives in memory
    // and ends with the session).
    const auto left = stored_items(account);
    // The lookup helper sees other collections too, so exactly one item left means that the
    // vault's own item is gone and the planted one was not touched.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].collection, session_collection);
}

TEST_F(DesktopVaultTest, OneVaultServesSeveralThreadsAtOnce) {
    constexpr int threads = 4;
    constexpr int rounds = 5;
    // All 20 identities are made before any thread starts, because fresh() appends to the shared
    // account list without a lock.
    std::vector<std::vector<Identity>> identities(threads);
    for (auto& list : identities) {
        for (int i = 0; i < rounds; ++i) {
            list.push_back(fresh());
        }
    }
    const std::shared_ptr<const Vault> shared = vault;
    // One list per thread, sized in advance, so no two threads write to the same list. Failures
    // are gathered as text and asserted on the main thread.
    std::vector<std::vector<std::string>> failures(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The index is captured by value since the loop goes on changing it; the rest is captured
        // by reference and outlives the threads because they are joined below.
        workers.emplace_back([&, t] {
            for (const Identity& identity : identities[t]) {
                const std::string account(identity.identity_public_key.view());
                if (!shared->write(identity)) {
                    failures[t].push_back("write " + account);
                }
                const auto read = shared->read(account);
                // Tested in this order so that nothing is dereferenced too early: the call failed,
                // no item was found, or it was the wrong identity.
                if (!read || !*read || **read != identity) {
                    failures[t].push_back("read " + account);
                }
                if (!shared->remove(account)) {
                    failures[t].push_back("remove " + account);
                }
                const auto gone = shared->read(account);
                // Both a failed read and an item that is still there count as failures.
                if (!gone || *gone) {
                    failures[t].push_back("read after remove " + account);
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        // Joining must come before the lists are read, and a thread destroyed while still joinable
        // would end the process.
        worker.join();
    }
    for (const auto& list : failures) {
        EXPECT_TRUE(list.empty()) << ::testing::PrintToString(list);
    }
}

}  // namespace
}  // namespace vesk_client_core::vault
