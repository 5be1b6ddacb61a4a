#pragma once

// Test support for the keyring: a fixture for tests that use the private
// keyring session the test command runs them in (tests/support/keyring-session),
// direct access to that keyring's items beside the vault, and runs of the
// keyring probe (tests/probe/keyring_probe.cpp) inside sessions of their own.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_client_core::vault::testing {

// Fails the test unless the process runs inside a private keyring session:
// the tests never reach the keyring of the user who runs them.
class PrivateKeyringTest : public ::testing::Test {
  protected:
    void SetUp() override;
};

// One item of the keyring, as the Secret Service reports it.
struct StoredItem {
    std::string collection;  // object path of its collection
    std::string label;
    std::map<std::string, std::string> attributes;
    std::string secret;
};

// Every item, in any collection, whose attributes include service
// "org.korrin.vesk" and the account.
std::vector<StoredItem> stored_items(std::string_view account);

// The object path of the collection that an alias ("default", "session")
// names.
std::string collection_path(const char* alias);

// Creates an item with exactly these attributes and this secret in the
// collection of the alias, beside any item that has the same attributes.
void plant_item(const char* alias, const std::map<std::string, std::string>& attributes,
                std::string_view secret);

// A finished child process: its exit status (128 + signal when killed) and
// everything it wrote to standard output and standard error.
struct Run {
    int status = -1;
    std::string output;
};

Run run_process(const std::vector<std::string>& argv);

// Runs the probe with the arguments inside a session of its own (state
// "unlocked", "locked", "absent" or "nobus") rooted at the directory.
Run run_probe(std::string_view state, const std::string& root,
              const std::vector<std::string>& arguments);

// The probe's own lines of an output, without their "probe: " prefix.
std::vector<std::string> probe_lines(const std::string& output);

}  // namespace vesk_client_core::vault::testing
