#pragma once

// Exclusive advisory locks on small files beside the database file, which keep
// reception runs, notification passes and repository commands from
// overlapping, within this process and between processes.
//
// The locks are flock(2) locks: they belong to the open file description, and
// every acquisition opens the file itself, so two acquisitions in one process
// exclude each other exactly as two processes do. Closing the file (or the end
// of the process) releases the lock.

#include <string>
#include <string_view>

#include "core/value/result.hpp"
#include "core/runtime/runtime.hpp"
#include "core/relay/transport.hpp"

namespace vesk_client_core::run_lock {

// The suffixes that, appended to the database path, name the lock files.
inline constexpr std::string_view pull_suffix = ".pull.lock";
inline constexpr std::string_view notifications_suffix = ".notifications.lock";
inline constexpr std::string_view repository_suffix = ".repository.lock";

namespace detail {

// An open lock file descriptor. Dropping it unlocks (ignoring failure) and
// closes the file.
class LockFile {
  public:
    LockFile() = default;
    explicit LockFile(int descriptor) noexcept : descriptor_(descriptor) {}
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

    int descriptor() const noexcept { return descriptor_; }

  private:
    void release() noexcept;
    int descriptor_ = -1;
};

}  // namespace detail

// A held lock of a reception run or a notification pass.
class RunLock {
  public:
    // Opens (creating when missing) path + suffix and tries the lock without
    // waiting every 25 ms under the operation: Cancelled at once on
    // cancellation; DeadlineReached when the operation is past its deadline
    // before the first try; AlreadyRunning when the lock is still held by
    // another open file at the deadline; StorageFailed for any other failure.
    // Never blocks a thread. The operation must outlive the call.
    static runtime::awaitable<Result<RunLock>> acquire_named(std::string path, std::string suffix,
                                                             const transport::Operation& operation);

    // Whether a reception run holds path + ".pull.lock" right now. Never waits
    // and never creates the file (no file: false).
    static Result<bool> is_running(std::string_view path);

  private:
    explicit RunLock(detail::LockFile file) noexcept : file_(std::move(file)) {}
    detail::LockFile file_;
};

// A held lock of a repository command.
class RepositoryLock {
  public:
    // Opens (creating when missing) path + ".repository.lock" and waits as long
    // as it takes for the lock; blocks the calling thread, so it belongs on the
    // pool for blocking work. StorageFailed on any failure.
    static Result<RepositoryLock> acquire(std::string_view path);

  private:
    explicit RepositoryLock(detail::LockFile file) noexcept : file_(std::move(file)) {}
    detail::LockFile file_;
};

}  // namespace vesk_client_core::run_lock
