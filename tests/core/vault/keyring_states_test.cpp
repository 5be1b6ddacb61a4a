// The keyring vault when the keyring cannot serve: a locked default
// collection, a bus without a Secret Service, no bus at all. Each case runs the
// keyring probe inside a private session of its own, so that the bus state of
// the other tests is untouched; a locked or unreachable keyring must never
// look like "no item".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/keyring.hpp"
#include "tests/support/store_fixture.hpp"

namespace vesk_client_core::vault {
namespace {

using testing::probe_lines;
using testing::run_probe;
using Lines = std::vector<std::string>;

// The probe's lines of a run that must have succeeded as a process.
Lines lines_of(const testing::Run& run) {
    EXPECT_EQ(run.status, 0) << run.output;
    return probe_lines(run.output);
}

TEST(KeyringStates, ALockedCollectionRefusesEveryOperationAndKeepsTheItem) {
    store::testing::TempDir root;
    EXPECT_EQ(lines_of(run_probe("unlocked", root.path(), {"write", "kept", "read", "kept"})),
              (Lines{"write kept: ok", "read kept: found"}));

    // The same keyring file, now left locked: a search there answers as if
    // nothing matched, so each operation must tell the lock from no item.
    EXPECT_EQ(lines_of(run_probe("locked", root.path(),
                                 {"read", "kept", "write", "kept", "remove", "kept", "read",
                                  "never", "write", "never", "remove", "never"})),
              (Lines{"read kept: secrets unavailable", "write kept: secrets unavailable",
                     "remove kept: secrets unavailable", "read never: secrets unavailable",
                     "write never: secrets unavailable", "remove never: secrets unavailable"}));

    // Unlocked again: the item is still there and nothing was written.
    EXPECT_EQ(lines_of(run_probe("unlocked", root.path(), {"read", "kept", "read", "never"})),
              (Lines{"read kept: found", "read never: none"}));
}

TEST(KeyringStates, WithoutASecretServiceEveryOperationIsUnavailable) {
    const std::string key43(43, 'A');  // 32 zero bytes
    for (const char* state : {"absent", "nobus"}) {
        SCOPED_TRACE(state);
        store::testing::TempDir root;
        EXPECT_EQ(
            lines_of(run_probe(state, root.path(),
                               {"read", "x", "write", "x", "remove", "x", "read-text", key43,
                                "read-text", "short"})),
            (Lines{"read x: secrets unavailable", "write x: secrets unavailable",
                   "remove x: secrets unavailable", "read-text " + key43 + ": secrets unavailable",
                   // decided before the keyring is asked
                   "read-text short: invalid encoding"}));
    }
}

}  // namespace
}  // namespace vesk_client_core::vault
