#pragma once

// Windows by label, as handlers see them from any thread. The operations are
// carried out on the main thread by the shell; `visible` and `active` read
// mirrors that the shell's main-thread signal handlers keep.

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace vesk_shell {

// Implemented by the shell's windowing layer (and by test fakes).
class WindowBackend {
  public:
    explicit WindowBackend(std::string label) : label_(std::move(label)) {}
    WindowBackend(const WindowBackend&) = delete;
    WindowBackend& operator=(const WindowBackend&) = delete;
    virtual ~WindowBackend() = default;

    const std::string& label() const noexcept { return label_; }

    // Callable from any thread; false when the request could not be carried
    // out (or, off the main thread, could not be handed to it).
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool unminimize() = 0;
    virtual bool focus() = 0;

    bool visible() const noexcept { return visible_.load(std::memory_order_acquire); }
    bool active() const noexcept { return active_.load(std::memory_order_acquire); }
    // Written by the windowing layer's main-thread handlers.
    void mirror_visible(bool visible) noexcept {
        visible_.store(visible, std::memory_order_release);
    }
    void mirror_active(bool active) noexcept { active_.store(active, std::memory_order_release); }

  private:
    const std::string label_;
    std::atomic<bool> visible_{false};
    std::atomic<bool> active_{false};
};

// A copyable handle to one window.
class Window {
  public:
    explicit Window(std::shared_ptr<WindowBackend> backend) : backend_(std::move(backend)) {}

    const std::string& label() const noexcept { return backend_->label(); }
    bool show() const { return backend_->show(); }
    bool hide() const { return backend_->hide(); }
    bool unminimize() const { return backend_->unminimize(); }
    bool set_focus() const { return backend_->focus(); }
    bool visible() const noexcept { return backend_->visible(); }
    bool active() const noexcept { return backend_->active(); }

    WindowBackend& backend() const noexcept { return *backend_; }

  private:
    std::shared_ptr<WindowBackend> backend_;
};

// A close request; the hook may prevent the close (hide instead, for example).
class CloseRequest {
  public:
    void prevent() noexcept { prevented_ = true; }
    bool prevented() const noexcept { return prevented_; }

  private:
    bool prevented_ = false;
};

struct CloseRequested {
    CloseRequest* request;
};
struct Destroyed {};
struct Focused {
    bool gained;
};

using WindowEvent = std::variant<CloseRequested, Destroyed, Focused>;

}  // namespace vesk_shell
