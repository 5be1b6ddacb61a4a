#include "core/reception/run_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

namespace vesk_client_core::run_lock {

namespace {

using namespace std::chrono_literals;

constexpr auto retry_interval = 25ms;

// Lock files are created readable and writable by everyone, before the umask.
constexpr mode_t lock_file_mode = 0666;

// The descriptor of the lock file, or the errno of the failed open.
struct Opened {
    int descriptor = -1;
    int failure = 0;
};

Opened open_lock_file(const std::string& path, bool create) {
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    for (;;) {
        const int descriptor = ::open(path.c_str(), flags, lock_file_mode);
        if (descriptor >= 0) {
            return Opened{descriptor, 0};
        }
        if (errno != EINTR) {
            return Opened{-1, errno};
        }
    }
}

Result<detail::LockFile> open_or_create(const std::string& path) {
    const Opened opened = open_lock_file(path, true);
    if (opened.descriptor < 0) {
        return Error::StorageFailed;
    }
    return detail::LockFile(opened.descriptor);
}

// flock(2), retried while interrupted by a signal: 0 or the errno.
int lock(int descriptor, int operation) noexcept {
    for (;;) {
        if (::flock(descriptor, operation) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

bool would_block(int failure) noexcept {
    return failure == EWOULDBLOCK || failure == EAGAIN;
}

}  // namespace

namespace detail {

LockFile::LockFile(LockFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        release();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

LockFile::~LockFile() {
    release();
}

void LockFile::release() noexcept {
    if (descriptor_ >= 0) {
        // Closing releases the lock in any case; the unlock only makes it
        // prompt even if the descriptor had been duplicated.
        (void)lock(descriptor_, LOCK_UN);
        // Not retried on EINTR: Linux has freed the descriptor either way.
        (void)::close(descriptor_);
        descriptor_ = -1;
    }
}

}  // namespace detail

runtime::awaitable<Result<RunLock>> RunLock::acquire_named(std::string path, std::string suffix,
                                                           const transport::Operation& operation) {
    VESK_CO_TRY_ASSIGN(detail::LockFile file, open_or_create(path + suffix));
    for (bool first = true;; first = false) {
        if (Result<void> checked = operation.check(); !checked) {
            // Past the first try, a deadline means the lock was busy at every
            // try until then.
            if (!first && checked.error() == Error::DeadlineReached) {
                co_return Error::AlreadyRunning;
            }
            co_return std::move(checked).error();
        }
        const int failure = lock(file.descriptor(), LOCK_EX | LOCK_NB);
        if (failure == 0) {
            co_return RunLock(std::move(file));
        }
        if (!would_block(failure)) {
            co_return Error::StorageFailed;
        }
        const Result<void> slept = co_await operation.run(runtime::sleep_for(retry_interval));
        if (!slept) {
            co_return slept.error() == Error::DeadlineReached ? Error::AlreadyRunning
                                                              : slept.error();
        }
    }
}

Result<bool> RunLock::is_running(std::string_view path) {
    const Opened opened = open_lock_file(std::string(path) + std::string(pull_suffix), false);
    if (opened.descriptor < 0) {
        if (opened.failure == ENOENT) {
            return false;
        }
        return Error::StorageFailed;
    }
    const detail::LockFile file(opened.descriptor);
    const int failure = lock(file.descriptor(), LOCK_EX | LOCK_NB);
    if (failure == 0) {
        if (lock(file.descriptor(), LOCK_UN) != 0) {
            return Error::StorageFailed;
        }
        return false;
    }
    if (would_block(failure)) {
        return true;
    }
    return Error::StorageFailed;
}

Result<RepositoryLock> RepositoryLock::acquire(std::string_view path) {
    VESK_TRY_ASSIGN(detail::LockFile file,
                    open_or_create(std::string(path) + std::string(repository_suffix)));
    if (lock(file.descriptor(), LOCK_EX) != 0) {
        return Error::StorageFailed;
    }
    return RepositoryLock(std::move(file));
}

}  // namespace vesk_client_core::run_lock
