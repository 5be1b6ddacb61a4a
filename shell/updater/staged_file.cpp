/*
 * Wraps the private replacement file for the updater and turns errno values into texts that name
 * the folder or file concerned. The download is written through the descriptor, then mapped by
 * FileView so that it can be checked as one span of bytes. Only install_over makes it the program;
 * a StagedFile destroyed before that removes its file.
 */
#include "shell/updater/staged_file.hpp"

#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>

namespace vesk_shell::updater {
namespace {

std::string reason(int error) {
    return std::strerror(error);
}

}  // namespace

// The source is left with null and 0, so only one of the two objects unmaps the memory.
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
    // mmap rejects a length of zero, so an empty file yields the default view, whose span is
    // empty.
    if (status.st_size == 0) {
        return view;
    }
    // The mapping starts at offset 0 whatever the descriptor's position, so no seek is needed
    // after the download was written through it.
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

Outcome<StagedFile> StagedFile::beside(const std::filesystem::path& target) {
    auto made = system::ReplacementFile::beside(target, ".update-");
    if (!made) {
        const int error = made.error();
        const std::string directory = target.parent_path().string();
        // These three mean that the folder itself refuses new files, which gets its own text.
        if (error == EACCES || error == EPERM || error == EROFS) {
            return Failure{"the folder " + directory + " is not writable (" + reason(error) + ")"};
        }
        return Failure{"cannot create a file in " + directory + " (" + reason(error) + ")"};
    }
    return StagedFile(std::move(made).value());
}

Outcome<void> StagedFile::install_over(const std::filesystem::path& target) {
    // Kept for the text: the replacement forgets its path once renamed.
    const std::string staged = file_.path().string();
    auto replaced = file_.replace(target, 0755);
    if (!replaced) {
        const auto [step, error] = replaced.error();
        if (step == system::ReplacementFile::Step::prepare) {
            return Failure{"cannot prepare " + staged + " (" + reason(error) + ")"};
        }
        return Failure{"cannot replace " + target.string() + " (" + reason(error) + ")"};
    }
    return {};
}

}  // namespace vesk_shell::updater
