#pragma once

// The atomic replacement of a file: the new content goes to a private file
// (mode 0600, created exclusively) under a hidden name in the target's own
// directory, is flushed to disk, takes its final mode and is renamed over the
// target, so that a reader sees the old file or the whole new one. The
// directory is flushed after the rename, so the rename itself is durable.
// Failures are the errno of the step that failed.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/value/result.hpp"

namespace vesk_shell::system {

// The new file on its way; removed again unless it replaced the target.
class ReplacementFile {
  public:
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ~ReplacementFile();

    // ".NAME<infix>XXXXXX" beside the target NAME.
    static vesk_client_core::Result<ReplacementFile, int> beside(
        const std::filesystem::path& target, std::string_view infix);

    int fd() const noexcept { return fd_; }
    const std::filesystem::path& path() const noexcept { return path_; }

    enum class Step { prepare, rename };
    struct Failure {
        Step step;
        int error;
    };
    // Flushes the file, gives it the mode and renames it over the target;
    // afterwards the file is the target and is kept. A failure of the flush
    // of the directory is not one: the new file is in place either way.
    vesk_client_core::Result<void, Failure> replace(const std::filesystem::path& target,
                                                    mode_t mode);

  private:
    ReplacementFile(int fd, std::filesystem::path path) noexcept
        : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::filesystem::path path_;
};

// The whole of bytes as the new content of file, with the mode; the errno of
// the step that failed, with the file as it was.
vesk_client_core::Result<void, int> replace_file(const std::filesystem::path& file,
                                                 std::string_view bytes, mode_t mode);

}  // namespace vesk_shell::system
