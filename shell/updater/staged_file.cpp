/*
 * Creates the temporary file for a download, maps it for reading, and renames it over the
 * installed program. StagedFile owns a descriptor and a path, FileView owns a mapping, and moving
 * either one empties the source so that the clean-up happens once. A StagedFile that still has its
 * path when destroyed deletes the file, so a caller can drop it at any failure before the rename.
 */
#include "shell/updater/staged_file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

namespace vesk_shell::updater {
namespace {

std::string reason(int error) {
    return std::strerror(error);
}

}  // namespace

FileView::FileView(FileView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileView::~FileView() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
}

Outcome<FileView> FileView::of(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return Failure{"cannot read the download: " + reason(errno)};
    }
    FileView view;
    // mmap refuses a length of zero, so an empty file becomes a view with no mapping and an empty
    // span.
    if (status.st_size == 0) {
        return view;
    }
    void* data =
        ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
        return Failure{"cannot read the download: " + reason(errno)};
    }
    view.data_ = data;
    view.size_ = static_cast<std::size_t>(status.st_size);
    return view;
}

std::span<const std::uint8_t> FileView::bytes() const noexcept {
    return {static_cast<const std::uint8_t*>(data_), size_};
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
    // A moved-from path need not be empty; were anything left in it, the destructor of the old
    // object would delete the file the new one owns.
    other.path_.clear();
}

StagedFile::~StagedFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
    }
}

Outcome<StagedFile> StagedFile::beside(const std::filesystem::path& target) {
    std::filesystem::path directory = target.parent_path();
    // For a target /opt/app/prog the template is /opt/app/.prog.update-XXXXXX. mkostemp overwrites
    // the six X in place, so name then holds the real path.
    std::string hidden = ".";
    hidden.append(target.filename().string()).append(".update-XXXXXX");
    std::string name = (directory / hidden).string();
    // mkostemp creates the file with O_CREAT | O_EXCL and mode 0600.
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since building the message could change errno.
        int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS) {
            return Failure{"the folder " + directory.string() + " is not writable (" +
                           reason(error) + ")"};
        }
        return Failure{"cannot create a file in " + directory.string() + " (" + reason(error) +
                       ")"};
    }
    return StagedFile(fd, std::filesystem::path(name));
}

Outcome<void> StagedFile::install_over(const std::filesystem::path& target) {
    // The contents must reach the disk before the rename; otherwise a crash could leave the
    // target's name on an incomplete file. On a failure here or in the rename, path_ is still set
    // and the destructor removes the file.
    if (::fsync(fd_) != 0 || ::fchmod(fd_, 0755) != 0) {
        return Failure{"cannot prepare " + path_.string() + " (" + reason(errno) + ")"};
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        return Failure{"cannot replace " + target.string() + " (" + reason(errno) + ")"};
    }
    // The temporary name no longer exists, so the destructor must not unlink it. Closing the
    // descriptor matters too: Linux refuses to execute a file that is open for writing.
    path_.clear();
    ::close(std::exchange(fd_, -1));
    // Makes the rename itself durable. The new program is in place either
    // way, so a failure here does not undo the install.
    int directory = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        (void)::fsync(directory);
        ::close(directory);
    }
    return {};
}

}  // namespace vesk_shell::updater
