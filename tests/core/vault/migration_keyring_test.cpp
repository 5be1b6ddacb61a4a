// The hand-over through the real keyring: the whole path once in the shared
// private session, and the secrecy check in a sealed session of its own, where
// everything the process wrote can be searched for the secret keys.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/crypto/codec.hpp"
#include "core/vault/migration.hpp"
#include "core/store/keeper.hpp"
#include "core/vault/desktop.hpp"
#include "tests/support/keyring.hpp"
#include "tests/support/legacy_data.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::migration {
namespace {

using crypto::Identity;
using store::testing::Succeeds;
using store::testing::value_of;

// Takes the migration through a real keyring in two ways. The first test calls begin, finish and
// resume in this process, then loads the secrets under the session that the receipt describes. The
// second lets a separate probe process migrate an identity derived from a seed that both sides
// know, then searches the probe's output and the files under its root for windows of the secret
// keys. The keyring directory is left out of that search, because the keys belong there.
class MigrationThroughTheKeyring : public vault::testing::PrivateKeyringTest {};

TEST_F(MigrationThroughTheKeyring, BeginVerifyFinishThenTheSecretsLoad) {
    store::testing::TempDir dir;
    const std::string path = dir.file("vesk-client.db");
    const store::Database db = store::testing::open_store(path);
    const auto vault = std::make_shared<const vault::desktop::DesktopVault>();
    const Identity identity = value_of(Identity::generate());
    const std::string me(identity.identity_public_key.view());
    const model::LegacyData legacy = store::testing::sample_legacy(me);
    const MigrationCoordinator coordinator(db, vault);

    const MigrationReceipt begun = value_of(coordinator.begin(identity, legacy));
    // The first import into a new store has generation 1, and the digest is the request hash of
    // the legacy data's JSON form, so it can be computed here independently. The receipt is not
    // ready until finish.
    EXPECT_EQ(begun,
              (MigrationReceipt{me, 1, crypto::request_hash(json::to_value(legacy)), false}));
    // Reads the store file by its path beside the open database, so the flag is checked as stored,
    // not as the coordinator reports it.
    store::testing::RawDb raw(path);
    EXPECT_EQ(raw.meta("migrationVerified"), "true");
    EXPECT_EQ(vault::testing::stored_items(me).size(), 1u);
    ASSERT_TRUE(Succeeds(coordinator.finish(begun)));

    const store::Session session{me, begun.generation};
    EXPECT_EQ(value_of(db.reception_ready(session)), true);
    const auto loaded = vault::VaultSecrets(vault).load(session);
    ASSERT_TRUE(Succeeds(loaded));
    EXPECT_EQ(*loaded, identity);
    const auto resumed = value_of(coordinator.resume());
    ASSERT_TRUE(resumed.has_value());
    EXPECT_TRUE(resumed->ready);

    // The private session is shared and the identity is new in this run, so its item would
    // otherwise stay behind in the keyring.
    EXPECT_TRUE(Succeeds(vault->remove(me)));
    store::release_keeper(path);
}

// Every run of `width` consecutive bytes of the secret keys, raw and as
// base64url: finding any of them in a text means a secret leaked, whole or in
// part.
class SecretWindows {
  public:
    // Sixteen raw bytes are 128 bits and sixteen base64url characters are 96, too many to match by
    // chance. A shorter fragment of a key goes unnoticed.
    static constexpr std::size_t width = 16;

    explicit SecretWindows(const Identity& identity) {
        const auto encryption = crypto::decode(identity.encryption_secret_key.view());
        const auto signing = crypto::decode(identity.identity_secret_key.view());
        EXPECT_TRUE(encryption && signing);
        // The first 32 bytes of the signing key are encoded separately as well: they give 43
        // characters, and the last one can differ from the character at that place in the encoding
        // of the whole key.
        const std::vector<std::uint8_t> seed(signing->begin(), signing->begin() + 32);
        for (const std::string& form :
             {std::string(identity.encryption_secret_key.view()),
              std::string(identity.identity_secret_key.view()), crypto::encode(seed),
              std::string(encryption->begin(), encryption->end()),
              std::string(signing->begin(), signing->end())}) {
            forms_.push_back(form);
        }
        // The windows are views into forms_, so they are taken after the last push_back: growing
        // the vector moves its strings and could leave views dangling.
        for (const std::string& form : forms_) {
            for (std::size_t i = 0; i + width <= form.size(); ++i) {
                windows_.insert(std::string_view(form).substr(i, width));
            }
        }
    }

    // Slides over the text one byte at a time. A longer leaked run contains a 16-byte window too,
    // so one width is enough; a text under 16 bytes gives false.
    bool found_in(std::string_view text) const {
        for (std::size_t i = 0; i + width <= text.size(); ++i) {
            if (windows_.contains(text.substr(i, width))) {
                return true;
            }
        }
        return false;
    }

    const std::vector<std::string>& forms() const { return forms_; }

  private:
    std::vector<std::string> forms_;
    std::unordered_set<std::string_view> windows_;
};

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(MigrationSecrecy, NoSecretKeyByteIsWrittenOutsideTheKeyring) {
    std::random_device random;
    const std::string seed = "secrecy-" + std::to_string(random()) + "-" + std::to_string(random());
    const Identity identity = Identity::from_seed(crypto::as_bytes(seed));
    const SecretWindows secrets(identity);
    // Checks the search itself first, with each form at offset 1 inside a longer text. A search
    // that found nothing would otherwise let the expectations below pass.
    for (const std::string& form : secrets.forms()) {
        ASSERT_TRUE(secrets.found_in("<" + form + ">"));
    }

    // A sealed session: its home, temporary and runtime directories are all
    // inside the root, and the probe's database lies in its temporary one.
    store::testing::TempDir root;
    const std::string database = root.file("tmp/vesk-client.db");
    const vault::testing::Run run =
        vault::testing::run_probe("unlocked", root.path(), {"migrate", database, seed});
    ASSERT_EQ(run.status, 0) << run.output;
    const auto lines = vault::testing::probe_lines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    // The line is compared at its start and its end because the digest stands between them. The
    // public key shows that the probe derived the same identity from the seed.
    EXPECT_TRUE(lines[0].starts_with("migrate " + database + ": ok {\"identity\":\"" +
                                     std::string(identity.identity_public_key.view()) +
                                     "\",\"generation\":1,"))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(",\"ready\":true}")) << lines[0];
    EXPECT_FALSE(secrets.found_in(run.output)) << "the probe's output holds a secret key";

    const std::filesystem::path keyrings =
        std::filesystem::path(root.path()) / "home/data/keyrings";
    // Shows that the keys went into the directory that the walk leaves out.
    ASSERT_TRUE(std::filesystem::exists(keyrings / "login.keyring"));
    std::vector<std::string> scanned;
    // The iterator is written out because disable_recursion_pending has to be called on it; the
    // continue still advances it, past the whole keyring directory.
    for (auto it = std::filesystem::recursive_directory_iterator(root.path());
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (it->path() == keyrings) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) {
            continue;
        }
        scanned.push_back(std::filesystem::relative(it->path(), root.path()).string());
        EXPECT_FALSE(secrets.found_in(contents(it->path())))
            << scanned.back() << " holds a secret key";
    }
    // The check saw the database with its log as the running probe left them.
    for (const char* file : {"tmp/vesk-client.db", "tmp/vesk-client.db-wal"}) {
        EXPECT_NE(std::find(scanned.begin(), scanned.end(), file), scanned.end())
            << file << " not among " << ::testing::PrintToString(scanned);
    }
    // An empty log would mean that no recently written pages had been searched.
    EXPECT_GT(std::filesystem::file_size(root.file("tmp/vesk-client.db-wal")), 0u);
}

}  // namespace
}  // namespace vesk_client_core::migration
