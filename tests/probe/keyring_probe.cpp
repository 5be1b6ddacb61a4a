// A helper that the keyring tests run inside sessions of their own (a locked
// keyring, no Secret Service, no bus at all, a sealed home for the secrecy
// check). It runs vault operations on identities derived from seeds and
// prints one line per operation:
//
//   keyring_probe OPERATION ARGUMENT... [OPERATION ARGUMENT...]
//     read SEED | write SEED | remove SEED   on the identity of the seed
//     read-text TEXT                         read of a raw identity text
//     migrate DATABASE SEED                  a whole hand-over into the store
//
// Each line is "probe: OPERATION ARGUMENT: OUTCOME", the outcome "ok",
// "found", "found another identity", "none" or an error's display text; the
// hand-over prints its receipt. The probe ends without closing anything, so
// the database keeps its write-ahead log as a running program has it.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/crypto/codec.hpp"
#include "core/crypto/identity.hpp"
#include "core/vault/migration.hpp"
#include "core/store/database.hpp"
#include "core/vault/vault.hpp"
#include "core/vault/desktop.hpp"

namespace {

using namespace vesk_client_core;

crypto::Identity identity_of(std::string_view seed) {
    return crypto::Identity::from_seed(crypto::as_bytes(seed));
}

void report(std::string_view operation, std::string_view argument, std::string_view outcome) {
    std::printf("probe: %.*s %.*s: %.*s\n", static_cast<int>(operation.size()), operation.data(),
                static_cast<int>(argument.size()), argument.data(),
                static_cast<int>(outcome.size()), outcome.data());
}

std::string outcome_of(const Result<void>& result) {
    return result ? "ok" : std::string(error::display(result.error()));
}

std::string read_outcome(const vault::Vault& vault, std::string_view text,
                         const crypto::Identity* expected) {
    const auto read = vault.read(text);
    if (!read) {
        return std::string(error::display(read.error()));
    }
    if (!*read) {
        return "none";
    }
    return expected == nullptr || **read == *expected ? "found" : "found another identity";
}

// A small hand-over for the user `me`: a contact, its conversation and a
// message each way.
model::LegacyData legacy_for(const std::string& me) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(7);
    const std::string peer = crypto::encode(bytes);
    bytes.fill(8);
    model::LegacyData legacy;
    legacy.contacts = {
        model::Contact{"c-1", peer, crypto::encode(bytes), std::string("Peer"), 5.0}};
    legacy.conversations = {model::Conversation{peer, "back", json::Value(2), 1}};
    legacy.messages[peer] = {model::Message{"m-1", "there", me, peer, json::Value(1), true},
                             model::Message{"m-2", "back", peer, me, json::Value(2), false}};
    legacy.origins = {"relay.example:7000"};
    return legacy;
}

std::string migrate(const std::shared_ptr<const vault::Vault>& vault, const std::string& path,
                    std::string_view seed) {
    const crypto::Identity identity = identity_of(seed);
    auto opened = store::Database::open(path);
    if (!opened) {
        return std::string(error::display(opened.error()));
    }
    const migration::MigrationCoordinator coordinator(*opened, vault);
    const std::string me(identity.identity_public_key.view());
    const auto receipt = coordinator.begin(identity, legacy_for(me));
    if (!receipt) {
        return std::string(error::display(receipt.error()));
    }
    if (const auto finished = coordinator.finish(*receipt); !finished) {
        return std::string(error::display(finished.error()));
    }
    const auto loaded = vault::VaultSecrets(vault).load(store::Session{me, receipt->generation});
    if (!loaded) {
        return std::string(error::display(loaded.error()));
    }
    if (*loaded != identity) {
        return "loaded another identity";
    }
    const auto done = coordinator.receipt(store::Session{me, receipt->generation});
    return done ? "ok " + json::to_text(*done).value() : std::string(error::display(done.error()));
}

}  // namespace

int main(int argc, char** argv) {
    const auto vault = std::make_shared<const vault::desktop::DesktopVault>();
    int i = 1;
    while (i + 1 < argc) {
        const std::string_view operation = argv[i];
        const std::string_view argument = argv[i + 1];
        i += 2;
        if (operation == "read") {
            const crypto::Identity identity = identity_of(argument);
            report(operation, argument,
                   read_outcome(*vault, identity.identity_public_key.view(), &identity));
        } else if (operation == "read-text") {
            report(operation, argument, read_outcome(*vault, argument, nullptr));
        } else if (operation == "write") {
            report(operation, argument, outcome_of(vault->write(identity_of(argument))));
        } else if (operation == "remove") {
            report(operation, argument,
                   outcome_of(vault->remove(identity_of(argument).identity_public_key.view())));
        } else if (operation == "migrate" && i < argc) {
            const std::string_view seed = argv[i++];
            report(operation, argument, migrate(vault, std::string(argument), seed));
        } else {
            std::fprintf(stderr, "keyring_probe: cannot run %s\n", argv[i - 2]);
            std::fflush(stdout);
            std::_Exit(2);
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(i == argc ? 0 : 2);
}
