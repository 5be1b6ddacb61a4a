#pragma once

// A slot that is filled once and then read from any thread without a lock.

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace client_lib::native {

template <class T>
class SetOnce {
  public:
    SetOnce() = default;
    SetOnce(const SetOnce&) = delete;
    SetOnce& operator=(const SetOnce&) = delete;

    // Fills the slot; false, dropping the value, when it is already filled.
    bool set(T value) {
        std::lock_guard lock(mutex_);
        if (value_) {
            return false;
        }
        value_.emplace(std::move(value));
        published_.store(&*value_, std::memory_order_release);
        return true;
    }

    // The value, or null while the slot is empty.
    T* get() const noexcept { return published_.load(std::memory_order_acquire); }

  private:
    std::mutex mutex_;
    std::optional<T> value_;
    std::atomic<T*> published_{nullptr};
};

}  // namespace client_lib::native
