/*
 * Runs the whole desktop application inside a test, over a fake platform and backend, with its
 * main loop on a thread of its own. Commands enter as the page would send them and their answers
 * come back as plain text, while window events are posted to the loop's thread. The fake window
 * and tray keep what the application asked of them and can be told to fail; a mutex guards their
 * state because the test and the application use them from different threads. Construction returns
 * once the loop is ready, and destruction ends the loop before the application and its store are
 * let go.
 */
#include "tests/host/support/host_app.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <utility>
#include <variant>

#include "core/store/keeper.hpp"
#include "host/desktop/desktop.hpp"
#include "host/lib/command_table.hpp"
#include "host/native/bridge.hpp"
#include "host/native/runner.hpp"
#include "tests/support/fake_platform.hpp"

namespace client_lib::testing {

namespace store = vesk_client_core::store;

// ---------------------------------------------------------------------------
// HostWindow

void HostWindow::log(const char* operation) {
    // The lock covers only the append. Callers log first and take the same mutex afterwards, so
    // this must not be called with it held.
    std::lock_guard lock(mutex_);
    operations_.emplace_back(operation);
}

bool HostWindow::show() {
    log("show");
    mirror_visible(true);
    return true;
}

// The attempt is logged even when it is told to fail. A failed hide leaves the visible and active
// state as it was, so a test can tell a refused hide from one that worked.
bool HostWindow::hide() {
    log("hide");
    {
        std::lock_guard lock(mutex_);
        if (hide_fails_) {
            return false;
        }
    }
    mirror_visible(false);
    mirror_active(false);
    return true;
}

bool HostWindow::unminimize() {
    log("unminimize");
    std::lock_guard lock(mutex_);
    minimized_ = false;
    return true;
}

// Focusing marks the window active and nothing more: it neither shows a hidden window nor restores
// a minimized one, so those steps must be asked for separately.
bool HostWindow::focus() {
    log("focus");
    mirror_active(true);
    return true;
}

std::vector<std::string> HostWindow::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

void HostWindow::clear_operations() {
    std::lock_guard lock(mutex_);
    operations_.clear();
}

bool HostWindow::minimized() const {
    std::lock_guard lock(mutex_);
    return minimized_;
}

void HostWindow::set_minimized(bool minimized) {
    std::lock_guard lock(mutex_);
    minimized_ = minimized;
}

void HostWindow::fail_hide(bool fail) {
    std::lock_guard lock(mutex_);
    hide_fails_ = fail;
}

// ---------------------------------------------------------------------------
// FakeTrays

vesk_client_core::Result<void, std::string> FakeTrays::build(desktop::TrayIconSpec spec) {
    std::lock_guard lock(mutex_);
    // A refused build returns before the assignment, so a spec from an earlier successful build
    // stays in place.
    if (fail_) {
        return std::string("tray refused");
    }
    built_ = std::move(spec);
    return {};
}

bool FakeTrays::registered(std::string_view id) const {
    std::lock_guard lock(mutex_);
    // All three must hold. Setting connected to false makes a built tray count as not registered
    // without losing its spec.
    return built_ && built_->id == id && connected_;
}

void FakeTrays::fail_build(bool fail) {
    std::lock_guard lock(mutex_);
    fail_ = fail;
}

void FakeTrays::set_connected(bool connected) {
    std::lock_guard lock(mutex_);
    connected_ = connected;
}

std::optional<desktop::TrayIconSpec> FakeTrays::built() const {
    std::lock_guard lock(mutex_);
    return built_;
}

// The handler is copied under the lock and called after it is released, so a menu action may call
// back into this tray without blocking on the mutex. With no tray built, or no handler in it, the
// choice does nothing.
void FakeTrays::choose(const std::string& item) const {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (built_) {
            handler = built_->on_menu;
        }
    }
    if (handler) {
        handler(item);
    }
}

// ---------------------------------------------------------------------------
// HostApp

HostApp::HostApp(HostOptions options) {
    // The reset and the environment variable come before the build, so the application starts
    // without state from an earlier test and finds its data under this host's home. The variable
    // belongs to the whole process, so two hosts alive at once would share the later one's
    // directory.
    vesk_client_core::testing::fake_platform().reset();
    // The application data directory follows XDG_DATA_HOME.
    ::setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);

    vesk_shell::Description description;
    // The identifier must match the directory name in data_dir(), or the test and the application
    // would open different stores.
    description.identity =
        vesk_shell::Identity{"Vesk Messenger", "0.3.0", "org.vesk.messenger", std::nullopt};
    vesk_shell::WindowConfig window;
    window.title = "Vesk Messenger";
    description.windows.push_back(window);
    description.package = vesk_shell::PackageInfo{
        "Vesk Messenger", vesk_shell::SemanticVersion{0, 3, 0, "", ""}, "client"};
    if (options.window_icon) {
        // 32 by 32 pixels of four bytes make 4096 bytes. They are held in a member and so outlast
        // this constructor.
        icon_pixels_.assign(32 * 32 * 4, 0x7f);
        description.default_window_icon = vesk_shell::Image{32, 32, icon_pixels_};
    }

    // The window callback must be given to the builder before the application, and so its handle,
    // exists. The shared slot is filled after the build and before the loop starts; an event
    // delivered earlier would read an empty optional.
    auto holder = std::make_shared<std::optional<vesk_shell::AppHandle>>();
    vesk_shell::Builder builder;
    builder.manage<desktop::DesktopState>(trays)
        .manage<native::NativeState>([this] {
            // The count goes up before the hook runs, so during_build already sees the build it
            // interrupts.
            vault_builds.fetch_add(1);
            if (during_build) {
                during_build();
            }
            return std::shared_ptr<const vesk_client_core::vault::Vault>(vault);
        })
        .on_window_event([holder](const vesk_shell::Window& w, vesk_shell::WindowEvent& e) {
            desktop::on_window_event(**holder, w, e);
        })
        .setup([](const vesk_shell::AppHandle& app) { desktop::setup(app); })
        .commands(command_table())
        .runtime_options(vesk_client_core::runtime::RuntimeOptions{4, 64, 10000ms});
    auto built = builder.build(std::move(description));
    if (!built) {
        ADD_FAILURE() << "build failed: " << built.error().text;
        // Nearly every method dereferences app_, so a host without an application cannot go on.
        // The failure is recorded first to keep its reason in the output.
        std::abort();
    }
    app_.emplace(std::move(built).value());
    holder->emplace(app_->handle());
    app_->attach(backend);

    std::promise<void> ready;
    auto ready_future = ready.get_future();
    // Set before the thread starts. If the thread set it, an early stop() could read false, skip
    // the exit request and wait forever in join.
    loop_running_ = true;
    loop_ = std::thread([this, &ready] {
        exit_code_ = app_->run_until_exit(
            [&ready](const vesk_shell::AppHandle& app, const vesk_shell::RunEvent& event) {
                // The desktop code handles the event before ready is signalled, so its own work
                // for Ready is done when the constructor returns.
                desktop::on_run_event(app, event);
                if (event.kind == vesk_shell::RunEvent::Kind::Ready) {
                    ready.set_value();
                }
            });
        loop_running_ = false;
    });
    ready_future.wait();
}

// The loop must have ended before the application it runs is destroyed, and the keeper of the
// store file is released only after the application is gone.
HostApp::~HostApp() {
    stop();
    app_.reset();
    vesk_client_core::store::release_keeper(db_path());
}

int HostApp::stop() {
    // A second call finds nothing to join and returns the same exit code. A loop that already
    // ended by itself is only joined, not asked to exit.
    if (loop_.joinable()) {
        if (loop_running_) {
            app_->handle().exit(0);
        }
        loop_.join();
    }
    return exit_code_;
}

bool HostApp::loop_running() const {
    return loop_running_.load();
}

std::string HostApp::call(const std::string& command, const std::string& args) {
    std::promise<vesk_shell::Answer> promise;
    auto answered = promise.get_future();
    // The resolver shares ownership of the promise, so an answer that arrives after the 30 second
    // wait still has somewhere to go once this call has returned.
    auto shared = std::make_shared<std::promise<vesk_shell::Answer>>(std::move(promise));
    app_->invoke(vesk_shell::Invocation{
        command, args, vesk_shell::Caller{"main", "vesk://app/index.html"},
        vesk_shell::Resolver([shared](vesk_shell::Answer a) { shared->set_value(std::move(a)); })});
    if (answered.wait_for(30s) != std::future_status::ready) {
        return "<no answer>";
    }
    vesk_shell::Answer answer = answered.get();
    return answer.ok ? answer.text : "error: " + answer.text;
}

// Returns without waiting. Answers are stored in the order they arrive, which need not be the
// order of the calls, and the resolver uses this host, so it must still exist then.
void HostApp::start_call(const std::string& command, const std::string& args) {
    app_->invoke(vesk_shell::Invocation{command, args,
                                        vesk_shell::Caller{"main", "vesk://app/index.html"},
                                        vesk_shell::Resolver([this](vesk_shell::Answer a) {
                                            std::lock_guard lock(answers_mutex_);
                                            answers_.push_back(a.ok ? a.text : "error: " + a.text);
                                            answers_changed_.notify_all();
                                        })});
}

// The count includes answers collected before: after one call has been waited for with 1, the next
// needs 2. When the bound passes, the list comes back shorter than asked, so the caller must check
// its size.
std::vector<std::string> HostApp::wait_answers(std::size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(answers_mutex_);
    answers_changed_.wait_for(lock, bound, [&] { return answers_.size() >= count; });
    return answers_;
}

vesk_shell::AppHandle HostApp::handle() const {
    return app_->handle();
}

void HostApp::on_main(const std::function<void()>& work) {
    std::promise<void> done;
    auto finished = done.get_future();
    if (!backend->post([&] {
            work();
            done.set_value();
        })) {
        ADD_FAILURE() << "the main loop has ended";
        return;
    }
    if (finished.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << "the main loop did not run the work";
        // The posted work refers to this call's locals and the caller's, so returning while it may
        // still run would leave it with dangling references.
        std::abort();
    }
}

std::thread::id HostApp::main_thread() {
    std::thread::id main;
    on_main([&] { main = std::this_thread::get_id(); });
    return main;
}

void HostApp::window_event(vesk_shell::WindowEvent event) {
    on_main([&] {
        auto window = backend->window("main");
        if (window != nullptr) {
            app_->window_event(vesk_shell::Window(window), event);
        }
    });
}

// Follows a user's close: the application is asked first and may prevent it, which leaves the
// window in place and returns false. Otherwise the window is removed, reported as destroyed, and
// an exit is requested without a code.
bool HostApp::close_main_window() {
    bool closed = false;
    on_main([&] {
        auto window = backend->window("main");
        if (window == nullptr) {
            return;
        }
        vesk_shell::CloseRequest request;
        vesk_shell::WindowEvent close = vesk_shell::CloseRequested{&request};
        app_->window_event(vesk_shell::Window(window), close);
        if (request.prevented()) {
            return;
        }
        // The window goes; with the last window gone the shell asks to exit.
        closed = true;
        backend->remove_window("main");
        vesk_shell::WindowEvent destroyed = vesk_shell::Destroyed{};
        app_->window_event(vesk_shell::Window(window), destroyed);
        app_->request_exit(std::nullopt);
    });
    return closed;
}

std::string HostApp::data_dir() const {
    return home.file("data/org.vesk.messenger");
}

std::string HostApp::db_path() const {
    return data_dir() + "/vesk-client.db";
}

store::Session HostApp::set_up_identity(const store::testing::Setup& setup) {
    // The directory must exist before the store file can be created in it. The store opened next
    // is closed again at once, before set_up works on the same path.
    std::filesystem::create_directories(data_dir());
    (void)store::testing::open_store(db_path());
    return store::testing::set_up(db_path(), setup);
}

std::shared_ptr<HostWindow> HostApp::main_window() const {
    return backend->window_of("main");
}

}  // namespace client_lib::testing

namespace client_lib::native {

// Returns what the slot holds and never builds a bridge, so a command that builds one has to come
// first. A poisoned slot gives null, which callers must check before use.
SharedBridge existing_bridge(const vesk_shell::AppHandle& app) {
    auto held = app.state<NativeState>().slot().lock();
    if (held.poisoned()) {
        return nullptr;
    }
    return *held;
}

}  // namespace client_lib::native
