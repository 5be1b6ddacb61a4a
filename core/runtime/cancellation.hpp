#pragma once

// Cancellation tokens that form trees.

#include <cstdint>
#include <functional>
#include <memory>

namespace vesk_client_core::runtime {

namespace detail {
struct TokenState;
}

// A cancellation flag shared by all copies of a token. A child token is
// cancelled together with its parent (and so with every ancestor); cancelling a
// child never reaches its parent or its siblings. Cancelling is final and may
// happen on any thread: it runs each registered callback once, on the
// cancelling thread, without holding the token's lock, so a callback may use
// the token (register, derive, cancel) freely. A child keeps its ancestors
// alive; a parent does not keep its children alive.
class CancellationToken {
  public:
    class Registration;

    // A new token, not cancelled, without a parent.
    CancellationToken();

    // A new token that is cancelled when this one is (at once when it already is).
    CancellationToken child() const;

    void cancel() const;
    bool is_cancelled() const noexcept;
    // Whether the token was cancelled because its parent was: the parent's
    // cancellation reached it before any cancel on the token itself.
    bool cancelled_with_parent() const noexcept;

    // Runs callback once when the token is cancelled; at once, on this thread,
    // when it already is. The callback must not throw. Dropping the
    // registration before that withdraws the callback.
    [[nodiscard]] Registration on_cancel(std::function<void()> callback) const;

    // Whether both are copies of one token.
    friend bool operator==(const CancellationToken& a, const CancellationToken& b) noexcept {
        return a.state_ == b.state_;
    }

  private:
    explicit CancellationToken(std::shared_ptr<detail::TokenState> state);

    std::shared_ptr<detail::TokenState> state_;
};

// Keeps a callback registered. Its destruction (or reset) withdraws the
// callback; when the callback is running on another thread at that moment, it
// waits until the callback has returned, so nothing the callback uses may go
// away while it runs. Withdrawing from inside the callback itself does not wait.
class CancellationToken::Registration {
  public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

    void reset() noexcept;

  private:
    friend class CancellationToken;
    Registration(std::shared_ptr<detail::TokenState> state, std::uint64_t id) noexcept
        : state_(std::move(state)), id_(id) {}

    std::shared_ptr<detail::TokenState> state_;
    std::uint64_t id_ = 0;
};

}  // namespace vesk_client_core::runtime
