// save_verified and VaultSecrets over a vault in memory: what they check
// themselves, whatever the vault underneath checks or fails to check.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/crypto/codec.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::vault {
namespace {

using crypto::Identity;
using store::testing::Fails;
using store::testing::Succeeds;
using testing::MemoryVault;

// Builds identities that are wrong in one chosen way, plants them in a MemoryVault and checks
// which error comes back. For saving, put is combined with drop_writes, so the read-back finds the
// planted item instead of the one just written; for loading, put alone is enough. Saving compares
// the public keys, while loading has the session's account to go by, and both refuse keys that do
// not hold together. Fixed seeds give the same keys on every run.
Identity identity_of(std::string_view seed) {
    return Identity::from_seed(crypto::as_bytes(seed));
}

// The identity with the encryption pair of another one: valid, same
// identity key, other encryption key.
Identity with_encryption_of(const Identity& identity, const Identity& other) {
    Identity mixed = identity;
    // Both halves move together so that they still form a pair. The public key alone would make an
    // invalid identity, which is a different case in the tests below.
    mixed.encryption_public_key = other.encryption_public_key;
    mixed.encryption_secret_key = other.encryption_secret_key;
    return mixed;
}

// The same public keys with another encryption secret: X25519 clamps the
// lowest bit away, so flipping it keeps the identity valid.
Identity with_other_secret(const Identity& identity) {
    Identity other = identity;
    // X25519 clears the three lowest bits of the first byte, so 0x51 and 0x50 both act as 0x50 and
    // give the same public key.
    auto secret = crypto::decode(identity.encryption_secret_key.view());
    EXPECT_TRUE(secret && secret->size() == 32);
    (*secret)[0] ^= 1;
    other.encryption_secret_key = crypto::encode_secret(*secret);
    // Makes sure that the changed secret still fits its public key; otherwise the case that uses
    // it would test an invalid identity.
    EXPECT_TRUE(other.validate());
    return other;
}

// arrange prepares the vault before save_verified runs; an empty expected means that the save must
// succeed.
struct SaveCase {
    const char* name;
    std::function<void(MemoryVault&, const Identity&)> arrange;
    std::optional<Error> expected;
};

TEST(VaultSaveVerified, ChecksWhatItReadsBackByThePublicKeys) {
    const Identity me = identity_of("save-verified");
    const Identity other = identity_of("someone else");
    const std::string account(me.identity_public_key.view());
    // The lambdas hold account and other by reference, so both are declared before the array and
    // outlive it.
    const SaveCase cases[] = {
        {"written and read back", [](MemoryVault&, const Identity&) {}, std::nullopt},
        {"write fails",
         [](MemoryVault& v, const Identity&) { v.fail_writes(Error::StorageFailed); },
         Error::StorageFailed},
        {"read fails",
         [](MemoryVault& v, const Identity&) { v.fail_reads(Error::InvalidEncoding); },
         Error::InvalidEncoding},
        {"nothing found", [](MemoryVault& v, const Identity&) { v.drop_writes(true); },
         Error::SecretsUnavailable},
        {"same public keys, other secret",
         [&](MemoryVault& v, const Identity& i) {
             // The write made by save_verified is dropped, so it cannot replace the item planted
             // by put, which drop_writes does not affect.
             v.drop_writes(true);
             // Accepted, because the comparison goes by the public keys and these are unchanged.
             v.put(account, with_other_secret(i).to_json_text().view());
         },
         std::nullopt},
        {"another identity under the account",
         [&](MemoryVault& v, const Identity&) {
             // This item is valid in itself; it is refused because its keys are not those that
             // were to be saved.
             v.drop_writes(true);
             v.put(account, other.to_json_text().view());
         },
         Error::SecretsUnavailable},
        {"same identity key, other encryption key",
         [&](MemoryVault& v, const Identity& i) {
             // The identity key fits the account, so comparing that key alone would let this item
             // through.
             v.drop_writes(true);
             v.put(account, with_encryption_of(i, other).to_json_text().view());
         },
         Error::SecretsUnavailable},
        {"keys that do not hold together",
         [&](MemoryVault& v, const Identity& i) {
             // An invalid item read back gives SecretsUnavailable, whereas an invalid identity
             // handed in for saving gives InvalidIdentity, as the next test shows.
             Identity broken = i;
             broken.encryption_public_key = other.encryption_public_key;
             v.drop_writes(true);
             v.put(account, broken.to_json_text().view());
         },
         Error::SecretsUnavailable},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryVault vault;
        c.arrange(vault, me);
        const Result<void> saved = save_verified(vault, me);
        if (c.expected) {
            EXPECT_TRUE(Fails(saved, *c.expected));
        } else {
            EXPECT_TRUE(Succeeds(saved));
        }
    }
}

TEST(VaultSaveVerified, AnInvalidIdentityIsNeverWritten) {
    const Identity me = identity_of("invalid");
    Identity mismatched = me;
    mismatched.encryption_public_key = identity_of("other").encryption_public_key;
    Identity undecodable = me;
    // Spaces and the exclamation mark are outside the base64url alphabet, so this key fails at
    // decoding, before the pairs can be compared.
    undecodable.identity_secret_key = crypto::SecretBuffer(std::string_view("not base64url!"));
    for (const auto& [identity, expected] : {std::pair{mismatched, Error::InvalidIdentity},
                                             std::pair{undecodable, Error::InvalidEncoding}}) {
        MemoryVault vault;
        EXPECT_TRUE(Fails(save_verified(vault, identity), expected));
        // Counts the attempts to write, so it also shows that the check comes before the vault is
        // touched.
        EXPECT_EQ(vault.writes(), 0u);
    }
}

TEST(VaultSecretsLoad, RepeatsTheChecksOfTheVault) {
    const Identity me = identity_of("load");
    const Identity other = identity_of("load other");
    const std::string account(me.identity_public_key.view());
    const store::Session session{account, 4};
    {
        auto vault = std::make_shared<MemoryVault>();
        // An account without an item is an error for load, not an empty result.
        EXPECT_TRUE(Fails(VaultSecrets(vault).load(session), Error::SecretsUnavailable));
        ASSERT_TRUE(Succeeds(vault->write(me)));
        const auto loaded = VaultSecrets(vault).load(session);
        ASSERT_TRUE(Succeeds(loaded));
        EXPECT_EQ(*loaded, me);
        // The generation is not consulted.
        const auto again = VaultSecrets(vault).load(store::Session{account, 99});
        ASSERT_TRUE(Succeeds(again));
        EXPECT_EQ(*again, me);
        // An error from the vault's read reaches the caller unchanged, although the item is there
        // and loaded a moment ago.
        vault->fail_reads(Error::InvalidEncoding);
        EXPECT_TRUE(Fails(VaultSecrets(vault).load(session), Error::InvalidEncoding));
    }
    // A vault that hands back whatever its item holds.
    Identity broken = me;
    broken.encryption_public_key = other.encryption_public_key;
    // The first is valid but belongs to another account; the second has the right identity key but
    // an encryption pair that does not match. Comparing the account alone would miss the second,
    // and validating alone would miss the first.
    for (const Identity& stored : {other, broken}) {
        auto vault = std::make_shared<MemoryVault>();
        vault->put(account, stored.to_json_text().view());
        EXPECT_TRUE(Fails(VaultSecrets(vault).load(session), Error::SecretsUnavailable));
    }
}

}  // namespace
}  // namespace vesk_client_core::vault
