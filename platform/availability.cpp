/*
 * Finds out whether the desktop entry is installed by looking for it in the user's data directory
 * first and then in the system-wide ones, and tells whether the caller is on the main thread. No
 * result is kept, so an entry installed later is found by the next call.
 */
#include "platform/availability.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace vesk_platform {
namespace {

bool absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string home_directory() {
    // An unset, empty or relative HOME falls through to GLib's own lookup.
    const char* home = std::getenv("HOME");
    if (home != nullptr && absolute(home)) {
        return home;
    }
    return g_get_home_dir();
}

}  // namespace

std::vector<std::string> data_directories() {
    std::vector<std::string> dirs;
    const char* data_home = std::getenv("XDG_DATA_HOME");
    if (data_home != nullptr && absolute(data_home)) {
        dirs.emplace_back(data_home);
    } else {
        dirs.push_back(home_directory() + "/.local/share");
    }

    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = (data_dirs != nullptr && *data_dirs != '\0')
                                ? std::string_view(data_dirs)
                                : std::string_view("/usr/local/share:/usr/share");
    while (!list.empty()) {
        std::size_t colon = list.find(':');
        std::string_view dir = list.substr(0, colon);
        // Empty and relative entries are dropped: "/a::b:/c" adds /a and /c.
        if (absolute(dir)) {
            dirs.emplace_back(dir);
        }
        // The last entry needs its own case: npos + 1 wraps to 0, which would keep the whole list
        // and loop forever.
        list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
    return dirs;
}

bool desktop_entry_installed() {
    for (const std::string& dir : data_directories()) {
        std::string path = dir + "/applications/" + desktop_entry_name;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            return true;
        }
    }
    return false;
}

bool on_main_thread() noexcept {
    // On Linux the main thread's id equals the process id.
    return ::gettid() == ::getpid();
}

}  // namespace vesk_platform
