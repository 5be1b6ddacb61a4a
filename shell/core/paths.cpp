/*
 * Works out where the application keeps its data. app_data_dir tries XDG_DATA_HOME, then HOME,
 * then the user database, and takes the first absolute path; it creates nothing on disk.
 */
#include "shell/core/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vesk_shell {

namespace {

// An absolute directory from the environment; empty when unset, empty or relative.
std::filesystem::path absolute_from_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails this test too, since its first character is the terminating zero.
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return std::filesystem::path(value);
}

std::filesystem::path home_directory() {
    std::filesystem::path home = absolute_from_env("HOME");
    if (!home.empty()) {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return of 0 with found still null means there is no such user. pw_dir points into buffer,
    // so it is copied into a path before returning.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return {};
}

}  // namespace

vesk_client_core::Result<std::filesystem::path, Failure> app_data_dir(std::string_view identifier) {
    std::filesystem::path base = absolute_from_env("XDG_DATA_HOME");
    if (base.empty()) {
        const std::filesystem::path home = home_directory();
        if (home.empty()) {
            return Failure{"no home directory for the application data"};
        }
        base = home / ".local" / "share";
    }
    // With home "/home/a" and the default identifier this is
    // "/home/a/.local/share/org.vesk.messenger". The identifier must be relative, as an absolute
    // one would replace base.
    return base / std::string(identifier);
}

}  // namespace vesk_shell
