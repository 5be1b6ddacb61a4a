#pragma once

// The downloaded package on its way to replacing the installed program: a
// private file (mode 0600, created exclusively) in the target's own directory,
// so that the final rename replaces the target atomically. It is removed
// again unless installed.

#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>

#include "shell/system/replacement_file.hpp"
#include "shell/updater/failure.hpp"

namespace vesk_shell::updater {

// A read-only view of a whole file, unmapped on destruction.
class FileView {
  public:
    FileView() = default;
    FileView(FileView&& other) noexcept;
    FileView& operator=(FileView&&) = delete;
    ~FileView();

    static Outcome<FileView> of(int fd);
    std::span<const std::uint8_t> bytes() const noexcept;

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

class StagedFile {
  public:
    static Outcome<StagedFile> beside(const std::filesystem::path& target);

    int fd() const noexcept { return file_.fd(); }
    const std::filesystem::path& path() const noexcept { return file_.path(); }

    // Flushes the file to disk, makes it executable (0755) and renames it
    // over the target; afterwards the file is the target and is kept.
    Outcome<void> install_over(const std::filesystem::path& target);

  private:
    explicit StagedFile(system::ReplacementFile file) noexcept : file_(std::move(file)) {}

    system::ReplacementFile file_;
};

}  // namespace vesk_shell::updater
