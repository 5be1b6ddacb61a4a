/*
 * Prepares the place of the store before it is opened. prepare_data_directory makes the missing
 * directories, narrows the mode of the last one, then creates the database file and its lock
 * files; it stops at the first failure, and each step relies on the directory made by the first.
 * check_data_directory stands apart from this: it changes nothing on disk and walks the same path
 * components to explain in words which one is in the way.
 */
#include "host/native/data_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/reception/run_lock.hpp"

namespace client_lib::native {

namespace {

using vesk_client_core::Error;
using vesk_client_core::Result;

// mkdir of each missing component, outermost first.
Result<void> make_private_directories(const std::filesystem::path& directory) {
    std::filesystem::path built;
    // For /home/u/app the prefixes tried are /, /home, /home/u and /home/u/app, so each parent
    // exists before its child is made.
    for (const std::filesystem::path& part : directory) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0) {
            continue;
        }
        if (errno != EEXIST) {
            return Error::StorageFailed;
        }
        // EEXIST is also the answer for a regular file of that name, so the type has to be looked
        // at. A symbolic link to a directory passes, since is_directory follows links.
        std::error_code ec;
        if (!std::filesystem::is_directory(built, ec)) {
            return Error::StorageFailed;
        }
    }
    return vesk_client_core::ok();
}

// Creates the file with mode 0600 when it is missing; an existing one is kept.
Result<void> create_private_file(const std::string& path) {
    // Without O_TRUNC the contents of an existing database survive, and without O_EXCL its
    // presence is no error. The mode takes effect at creation only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return Error::StorageFailed;
    }
    ::close(fd);
    return vesk_client_core::ok();
}

// The application's own directory may exist already, made by the web view
// for its storage with the umask's mode: it is narrowed to the user.
Result<void> restrict_to_user(const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0) {
        return Error::StorageFailed;
    }
    // The owner's bits stay as found: 0755 becomes 0700 and 0555 becomes 0500, while 0700 shares
    // no bit with 077 and skips the chmod.
    if (st.st_uid == ::getuid() && (st.st_mode & 077) != 0 &&
        ::chmod(directory.c_str(), st.st_mode & 0700) != 0) {
        return Error::StorageFailed;
    }
    return vesk_client_core::ok();
}

}  // namespace

Result<void, std::string> check_data_directory(const std::filesystem::path& directory) {
    std::filesystem::path built;
    for (const std::filesystem::path& part : directory) {
        built /= part;
        struct stat st {};
        // A parent that is a plain file is caught in its own turn below, before the stat of its
        // child could fail and end the walk as fine.
        if (::stat(built.c_str(), &st) != 0) {
            return {};
        }
        if (!S_ISDIR(st.st_mode)) {
            if (built == directory) {
                return "the application data directory " + directory.string() +
                       " is not a directory";
            }
            return "the application data directory " + directory.string() +
                   " cannot be made: " + built.string() + " is not a directory";
        }
    }
    return {};
}

Result<std::string> prepare_data_directory(const std::string& directory) {
    if (directory.empty()) {
        return Error::StorageFailed;
    }
    VESK_TRY(make_private_directories(directory));
    VESK_TRY(restrict_to_user(directory));
    const std::string database = (std::filesystem::path(directory) / database_file_name).string();
    namespace run_lock = vesk_client_core::run_lock;
    for (const std::string_view suffix :
         {std::string_view(), run_lock::pull_suffix, run_lock::notifications_suffix,
          run_lock::repository_suffix}) {
        VESK_TRY(create_private_file(database + std::string(suffix)));
    }
    return database;
}

}  // namespace client_lib::native
