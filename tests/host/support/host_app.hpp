#pragma once

// The host as the page sees it, without a display: the real application
// builder, dispatcher and runtime on a fake windowing layer whose main loop
// runs on a thread of its own, with the host's managed states, command table,
// hooks and run-event reactions; a temporary application data directory; a
// memory vault; a fake tray; and the fake platform layer of tests/support.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/store/database.hpp"
#include "core/store/session.hpp"
#include "host/desktop/desktop.hpp"
#include "host/native/bridge.hpp"
#include "shell/core/app.hpp"
#include "shell/core/backend.hpp"
#include "tests/shell/fake_backend.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/store_fixture.hpp"

namespace client_lib::testing {

using namespace std::chrono_literals;

// A window whose operations are logged and whose answers and mirrors the test
// scripts.
class HostWindow final : public vesk_shell::WindowBackend {
  public:
    using WindowBackend::WindowBackend;

    bool show() override;
    bool hide() override;
    bool unminimize() override;
    bool focus() override;

    // "show", "hide", "unminimize", "focus", in order.
    std::vector<std::string> operations() const;
    void clear_operations();
    bool minimized() const;
    void set_minimized(bool minimized);
    void fail_hide(bool fail);

  private:
    void log(const char* operation);
    mutable std::mutex mutex_;
    std::vector<std::string> operations_;
    bool minimized_ = false;
    bool hide_fails_ = false;
};

using vesk_shell::testing::Emitted;

// The windowing layer of the host tests: their windows are HostWindows.
using HostBackend = vesk_shell::testing::FakeBackendOf<HostWindow>;

// A tray whose build succeeds or fails as told, whose icon is seen or not as
// told, and whose menu the test can choose from.
class FakeTrays final : public desktop::TrayFacility {
  public:
    vesk_client_core::Result<void, std::string> build(desktop::TrayIconSpec spec) override;
    bool registered(std::string_view id) const override;

    void fail_build(bool fail);
    void set_connected(bool connected);
    std::optional<desktop::TrayIconSpec> built() const;
    // Calls the menu handler as the tray would, on the calling thread.
    void choose(const std::string& item) const;

  private:
    mutable std::mutex mutex_;
    std::optional<desktop::TrayIconSpec> built_;
    bool fail_ = false;
    bool connected_ = true;
};

struct HostOptions {
    // Whether the description has a default window icon.
    bool window_icon = true;
};

class HostApp {
  public:
    explicit HostApp(HostOptions options = {});
    ~HostApp();
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    // One invocation from the page of the window "main": the answer's JSON
    // text, or "error: " and the failure text.
    std::string call(const std::string& command, const std::string& args = "{}");
    // Starts the invocation; the answer is collected by wait_answers.
    void start_call(const std::string& command, const std::string& args = "{}");
    std::vector<std::string> wait_answers(std::size_t count, std::chrono::milliseconds bound = 30s);

    vesk_shell::AppHandle handle() const;
    // Runs the work on the main loop and waits for it.
    void on_main(const std::function<void()>& work);
    std::thread::id main_thread();
    // A window event of "main" as the windowing layer reports it.
    void window_event(vesk_shell::WindowEvent event);
    // A close request on "main" as the window manager sends it: true when the
    // window really closed (destroyed, and the exit asked for).
    bool close_main_window();
    // Ends the loop as the shell does and waits; the exit code.
    int stop();
    int exit_code() const { return exit_code_; }
    bool loop_running() const;

    // The application data directory and the database file in it.
    std::string data_dir() const;
    std::string db_path() const;
    // Sets up an identity straight into the store file (creating it) and
    // returns its session.
    vesk_client_core::store::Session set_up_identity(
        const vesk_client_core::store::testing::Setup& setup = {});

    std::shared_ptr<HostWindow> main_window() const;

    vesk_client_core::store::testing::TempDir home;
    std::shared_ptr<vesk_client_core::vault::testing::MemoryVault> vault =
        std::make_shared<vesk_client_core::vault::testing::MemoryVault>();
    std::atomic<int> vault_builds{0};
    // Called by the vault factory: inside the bridge's build, on the blocking
    // pool, with the NativeState mutex held.
    std::function<void()> during_build;
    std::shared_ptr<FakeTrays> trays = std::make_shared<FakeTrays>();
    std::shared_ptr<HostBackend> backend = std::make_shared<HostBackend>();

  private:
    std::vector<std::uint8_t> icon_pixels_;
    std::optional<vesk_shell::App> app_;
    std::thread loop_;
    std::atomic<bool> loop_running_{false};
    int exit_code_ = -1;
    std::mutex answers_mutex_;
    std::condition_variable answers_changed_;
    std::vector<std::string> answers_;
};

}  // namespace client_lib::testing

namespace client_lib::native {

// The bridge if one was built, without building it; null when none exists or
// the state is poisoned. Any thread; waits while a build holds the state.
SharedBridge existing_bridge(const vesk_shell::AppHandle& app);

}  // namespace client_lib::native
