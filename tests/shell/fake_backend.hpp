#pragma once

// A windowing layer without a display: a main loop on the thread that calls
// run_loop, windows that only keep their mirrors, emitted events recorded.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/backend.hpp"

namespace vesk_shell::testing {

class FakeWindow final : public WindowBackend {
  public:
    using WindowBackend::WindowBackend;
    bool show() override {
        mirror_visible(true);
        return true;
    }
    bool hide() override {
        mirror_visible(false);
        mirror_active(false);
        return true;
    }
    bool unminimize() override { return true; }
    bool focus() override {
        mirror_active(true);
        return true;
    }
};

struct Emitted {
    std::string event;
    std::string payload;
};

// The loop, the windows of the description (of type `Window`) and the emitted
// events; work posted after quit_loop is dropped, as a main loop that has quit
// dispatches nothing more.
template <typename Window>
class FakeBackendOf final : public Backend {
  public:
    bool post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        if (ended_) {
            return false;
        }
        queue_.push_back(std::move(work));
        changed_.notify_all();
        return true;
    }
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        emitted_.push_back(Emitted{std::string(event), std::move(payload_json)});
        changed_.notify_all();
    }
    std::shared_ptr<WindowBackend> window(std::string_view label) override {
        return window_of(label);
    }
    bool on_main_thread() const noexcept override {
        std::lock_guard lock(mutex_);
        return loop_thread_ == std::this_thread::get_id();
    }

    void run_loop(App& app) override {
        {
            std::lock_guard lock(mutex_);
            loop_thread_ = std::this_thread::get_id();
            for (const WindowConfig& config : app.description().windows) {
                auto window = std::make_shared<Window>(config.label);
                window->mirror_visible(config.visible);
                window->mirror_active(config.focus);
                windows_.emplace(config.label, std::move(window));
            }
        }
        app.loop_ready();
        std::unique_lock lock(mutex_);
        while (!quit_) {
            changed_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            while (!queue_.empty() && !quit_) {
                auto work = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                work();
                lock.lock();
            }
        }
        ended_ = true;
        queue_.clear();
    }
    // Called on the loop thread, from inside posted work.
    void quit_loop() override {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }

    std::shared_ptr<Window> window_of(std::string_view label) const {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }
    // Drops a window, as if it were destroyed.
    void remove_window(std::string_view label) {
        std::lock_guard lock(mutex_);
        if (auto it = windows_.find(label); it != windows_.end()) {
            windows_.erase(it);
        }
    }

    std::vector<Emitted> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::vector<Emitted> emitted(std::string_view event) const {
        std::lock_guard lock(mutex_);
        std::vector<Emitted> out;
        for (const Emitted& e : emitted_) {
            if (e.event == event) {
                out.push_back(e);
            }
        }
        return out;
    }
    // Waits until `count` events of the name were sent; false after the bound.
    bool wait_for(std::string_view event, std::size_t count,
                  std::chrono::milliseconds bound = std::chrono::seconds(20)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] {
            std::size_t n = 0;
            for (const Emitted& e : emitted_) {
                n += e.event == event ? 1 : 0;
            }
            return n >= count;
        });
    }
    void clear_emitted() {
        std::lock_guard lock(mutex_);
        emitted_.clear();
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
    std::vector<Emitted> emitted_;
    std::thread::id loop_thread_;
    bool quit_ = false;
    bool ended_ = false;
};

using FakeBackend = FakeBackendOf<FakeWindow>;

// Collects answers; waits for them with a bound.
class Answers {
  public:
    AnswerSink sink() {
        return [this](Answer answer) {
            std::lock_guard lock(mutex_);
            answers_.push_back(std::move(answer));
            arrived_.notify_all();
        };
    }
    // The answers once there are at least `count` (or after 10 s, what came).
    std::vector<Answer> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_.size() >= count; });
        return answers_;
    }
    std::vector<Answer> now() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Answer> answers_;
};

}  // namespace vesk_shell::testing
