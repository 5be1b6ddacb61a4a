#pragma once

// A value behind a mutex that remembers a holder who failed. C++ mutexes do
// not poison themselves, but the host's answers depend on it: when an
// exception unwinds out of a critical section, the value may be half changed,
// so the mutex is marked poisoned and every later holder is told. Each user
// decides what a poisoned value means for it; nothing ever clears the mark.

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

namespace client_lib::native {

template <class T>
class Guarded {
  public:
    // Holds the mutex until it goes. A guard that goes while an exception
    // leaves its scope poisons the mutex.
    class Guard {
      public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_),
              poisoned_(other.poisoned_) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (owner_ != nullptr && lock_.owns_lock() &&
                std::uncaught_exceptions() > exceptions_) {
                owner_->poisoned_.store(true, std::memory_order_relaxed);
            }
        }

        // Whether an earlier holder failed while holding the mutex.
        bool poisoned() const noexcept { return poisoned_; }

        T& operator*() const noexcept { return owner_->value_; }
        T* operator->() const noexcept { return &owner_->value_; }

        // Lets the mutex go before the guard's end.
        void unlock() { lock_.unlock(); }

      private:
        friend class Guarded;
        explicit Guard(Guarded& owner)
            : owner_(&owner),
              lock_(owner.mutex_),
              exceptions_(std::uncaught_exceptions()),
              poisoned_(owner.poisoned_.load(std::memory_order_relaxed)) {}

        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
        bool poisoned_;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Blocks until the mutex is held; the guard tells whether it is poisoned.
    Guard lock() { return Guard(*this); }

    bool poisoned() const noexcept { return poisoned_.load(std::memory_order_relaxed); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace client_lib::native
