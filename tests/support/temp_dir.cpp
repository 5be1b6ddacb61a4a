/*
 * Creates a uniquely named temporary directory and deletes it with its content on destruction.
 */
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

namespace vesk_client_core::test_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner rights are restored first, because entries cannot be removed from a directory without
    // write permission.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
        if (entry.is_directory(ignored)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vesk_client_core::test_support
