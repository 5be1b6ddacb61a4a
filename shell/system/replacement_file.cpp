/*
 * Carries new content into place through an object that owns a descriptor and a path; -1 and an
 * empty path mean there is nothing left to release. replace_file shows the order of calls: beside
 * creates the file, write_all fills it, replace publishes it. A return before the rename leaves
 * the cleanup to the destructor.
 */
#include "shell/system/replacement_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace vesk_shell::system {
namespace {

// write may take fewer bytes than it was given: if 4 of 10 are taken, the next round offers the
// remaining 6. An interrupted call is retried with the same bytes.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
    // A moved-from path has an unspecified value; without the clear, the source's destructor could
    // unlink the file that now belongs to this object.
    other.path_.clear();
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

vesk_client_core::Result<ReplacementFile, int> ReplacementFile::beside(
    const std::filesystem::path& target, std::string_view infix) {
    std::string hidden = ".";
    hidden.append(target.filename().string()).append(infix).append("XXXXXX");
    std::string name = (target.parent_path() / hidden).string();
    // mkostemp creates the file with O_CREAT | O_EXCL and mode 0600.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // mkostemp has overwritten the X's inside name, so the path is taken from it only now.
    return ReplacementFile(fd, std::filesystem::path(name));
}

vesk_client_core::Result<void, ReplacementFile::Failure> ReplacementFile::replace(
    const std::filesystem::path& target, mode_t mode) {
    if (::fsync(fd_) != 0 || ::fchmod(fd_, mode) != 0) {
        return Failure{Step::prepare, errno};
    }
    // fd_ becomes -1 before the result is known, so the destructor does not close the same number
    // again after a failed close.
    if (::close(std::exchange(fd_, -1)) != 0) {
        return Failure{Step::prepare, errno};
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return Failure{Step::rename, errno};
    }
    path_.clear();
    const int directory =
        ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)::fsync(directory);
        ::close(directory);
    }
    return {};
}

vesk_client_core::Result<void, int> replace_file(const std::filesystem::path& file,
                                                 std::string_view bytes, mode_t mode) {
    auto made = ReplacementFile::beside(file, ".");
    if (!made) {
        return made.error();
    }
    ReplacementFile replacement = std::move(made).value();
    if (!write_all(replacement.fd(), bytes)) {
        // errno is copied into the result before replacement is destroyed, so its close and unlink
        // cannot change it.
        return errno;
    }
    auto replaced = replacement.replace(file, mode);
    if (!replaced) {
        return replaced.error().error;
    }
    return {};
}

}  // namespace vesk_shell::system
