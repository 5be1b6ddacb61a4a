#pragma once

// Locks held and probed by other processes, through util-linux flock(1).

#include <sys/types.h>

#include <string>

namespace vesk_client_core::test_support {

// Another process that holds the exclusive flock(2) lock of a file from its
// construction (which waits until the lock is held) until its destruction.
class ForeignLockHolder {
  public:
    explicit ForeignLockHolder(const std::string& file);
    ~ForeignLockHolder();
    ForeignLockHolder(const ForeignLockHolder&) = delete;
    ForeignLockHolder& operator=(const ForeignLockHolder&) = delete;

    // Whether the holder was started and has taken the lock.
    bool holding() const noexcept { return holding_; }

  private:
    pid_t group_ = -1;
    bool holding_ = false;
};

// Whether another process finds the file's lock taken, trying it once without
// waiting (the file must exist).
bool locked_for_other_process(const std::string& file);

}  // namespace vesk_client_core::test_support
