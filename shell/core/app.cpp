#include "shell/core/app.hpp"

#include <sodium.h>

#include <csignal>
#include <exception>
#include <utility>

#include "shell/core/access.hpp"
#include "shell/core/app_core.hpp"
#include "shell/core/process_end.hpp"

namespace vesk_shell {

namespace {

// Writes to a connection whose peer has gone fail with EPIPE instead of ending
// the process; set before main by every program that links the shell.
[[maybe_unused]] const bool sigpipe_ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

using vesk_client_core::runtime::awaitable;

// The whole buffer of a text, spare capacity included.
void wipe_text(std::string& text) noexcept {
    sodium_memzero(text.data(), text.capacity());
}

// Wipes an argument text when the call ends, however it ends. Only our own
// copies are reached: the page's, and those inside WebKit that carried the
// message here, are out of our reach.
class SecretText {
  public:
    SecretText(bool secret, std::string& text) : secret_(secret), text_(text) {
        if (secret_ && text_.capacity() - text_.size() < vesk_client_core::json::read_padding) {
            // Room for the reader to read the text in place, which it would
            // otherwise copy; the old buffer is wiped before it goes.
            std::string padded;
            padded.reserve(text_.size() + vesk_client_core::json::read_padding);
            padded.assign(text_);
            wipe_text(text_);
            text_.swap(padded);
        }
    }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() {
        if (secret_) {
            wipe_text(text_);
        }
    }

  private:
    bool secret_;
    std::string& text_;
};

// The same for the arguments parsed from the text.
class SecretTree {
  public:
    SecretTree(bool secret, Arguments& args) : secret_(secret), args_(args) {}
    SecretTree(const SecretTree&) = delete;
    SecretTree& operator=(const SecretTree&) = delete;
    ~SecretTree() {
        if (secret_) {
            args_.wipe();
        }
    }

  private:
    bool secret_;
    Arguments& args_;
};

// One command as a task: read the argument object, run the handler, answer.
// An exception from a handler drops the resolver, which answers
// "native-worker-failed".
awaitable<void> run_command(std::shared_ptr<detail::AppCore> core, const CommandEntry* entry,
                            bool secret, Invocation invocation) {
    const SecretText wiped_text(secret, invocation.args_json);
    auto args = Arguments::parse_in_place(invocation.command, invocation.args_json);
    if (!args) {
        invocation.resolver.reject(std::move(args).error().text);
        co_return;
    }
    Request request{std::move(args).value(), std::move(invocation.caller), AppHandle(core)};
    const SecretTree wiped_tree(secret, request.args);
    try {
        if (const Handler* handler = std::get_if<Handler>(entry)) {
            Reply reply = co_await (*handler)(request);
            invocation.resolver.answer(std::move(reply));
        } else {
            const DeferredHandler& deferred = std::get<DeferredHandler>(*entry);
            co_await deferred(request, std::move(invocation.resolver));
        }
    } catch (...) {
        // Falls through: an unanswered resolver answers when the frame ends.
    }
}

}  // namespace

namespace detail {

const StateRegistry& states_of(const AppCore& core) noexcept {
    return core.states;
}

std::shared_ptr<Backend> AppCore::backend() const {
    std::lock_guard lock(backend_mutex_);
    // Returns a shared copy, so the backend stays alive for the caller even if set_backend
    // replaces it meanwhile.
    return backend_;
}

void AppCore::set_backend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(backend_mutex_);
    backend_ = std::move(backend);
}

bool AppCore::spawn(awaitable<void> task) {
    std::lock_guard lock(runtime_mutex_);
    if (!runtime_) {
        return false;
    }
    // Done under the lock, so that take_runtime cannot move the runtime away between the check and
    // this call.
    runtime_->spawn(std::move(task));
    return true;
}

// The lock covers only the read: the pointer is good until someone takes or replaces the runtime.
vesk_client_core::runtime::Runtime* AppCore::runtime_or_null() const noexcept {
    std::lock_guard lock(runtime_mutex_);
    return runtime_.get();
}

std::unique_ptr<vesk_client_core::runtime::Runtime> AppCore::take_runtime() {
    std::lock_guard lock(runtime_mutex_);
    // Leaves runtime_ null, so later spawns return false. The caller destroys the runtime outside
    // the lock, so a task that calls spawn during the shutdown does not block on it.
    return std::move(runtime_);
}

void AppCore::set_runtime(std::unique_ptr<vesk_client_core::runtime::Runtime> runtime) {
    std::lock_guard lock(runtime_mutex_);
    runtime_ = std::move(runtime);
}

const Module* AppCore::find_module(std::string_view name) const noexcept {
    for (const Module& module : modules) {
        if (module.name() == name) {
            return &module;
        }
    }
    return nullptr;
}

void AppCore::invoke(Invocation invocation) {
    const CommandEntry* entry = nullptr;
    if (const auto call = module_call(invocation.command)) {
        if (!description.access.admits(call->module, call->operation,
                                       invocation.caller.window_label,
                                       invocation.caller.page_uri)) {
            invocation.resolver.reject(refusal_text(call->module, call->operation));
            return;
        }
        const Module* module = find_module(call->module);
        entry = module != nullptr ? module->operations().find(call->operation) : nullptr;
    } else {
        entry = commands.find(invocation.command);
    }
    if (entry == nullptr) {
        invocation.resolver.reject(not_found_text(invocation.command));
        return;
    }
    // A runtime that has stopped drops the task, and with it the resolver.
    const bool secret = commands.has_secret_arguments(invocation.command);
    (void)spawn(run_command(shared_from_this(), entry, secret, std::move(invocation)));
}

void AppCore::deliver(const RunEvent& event) {
    if (run_callback) {
        run_callback(AppHandle(shared_from_this()), event);
    }
}

void AppCore::loop_ready() {
    if (setup_done) {
        return;
    }
    // Set before the setups run, so that a nested call returns at once instead of running them
    // again.
    setup_done = true;
    const AppHandle handle(shared_from_this());
    for (const Module& module : modules) {
        if (module.setup()) {
            module.setup()(handle);
        }
    }
    // Runs after the modules' setups, so it can build on what they did.
    if (setup_hook) {
        setup_hook(handle);
    }
    deliver(RunEvent{RunEvent::Kind::Ready, std::nullopt});
}

void AppCore::page_loaded(std::string_view window_label) {
    for (const Module& module : modules) {
        if (module.page_load()) {
            module.page_load()(window_label);
        }
    }
}

void AppCore::request_exit(std::optional<int> code) {
    // Without a code an earlier one stands: a request with 3 followed by one with none leaves 3.
    if (code) {
        exit_code.store(*code);
    }
    deliver(RunEvent{RunEvent::Kind::ExitRequested, code});
    if (auto b = backend()) {
        b->quit_loop();
    }
}

}  // namespace detail

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

App::~App() {
    // A moved-from App has no core and stops nothing. Handles can keep the core alive beyond this
    // point, so the runtime is not left to the core's destructor.
    if (core_) {
        // Destroyed here, on the owner's thread, never on one of its workers.
        core_->take_runtime().reset();
    }
}

AppHandle App::handle() const {
    return AppHandle(core_);
}

const Description& App::description() const noexcept {
    return core_->description;
}

void App::attach(std::shared_ptr<Backend> backend) {
    core_->set_backend(std::move(backend));
}

void App::run(RunCallback callback) {
    const int code = run_until_exit(std::move(callback));
    // restart is read once the loop has ended, so a request made while it ran counts.
    end_process(code, core_->restart.load(), core_->take_runtime());
}

int App::run_until_exit(RunCallback callback) {
    // Stored before the loop starts, since Ready is delivered through it.
    core_->run_callback = std::move(callback);
    if (auto backend = core_->backend()) {
        backend->run_loop(*this);
    }
    core_->loop_ended.store(true);
    core_->deliver(RunEvent{RunEvent::Kind::Exit, std::nullopt});
    // Read after the Exit callback, so a code set from there still becomes the result.
    return core_->exit_code.load();
}

void App::loop_ready() {
    core_->loop_ready();
}

void App::window_event(const Window& window, WindowEvent& event) {
    if (core_->window_hook) {
        core_->window_hook(window, event);
    }
}

void App::page_loaded(std::string_view window_label) {
    core_->page_loaded(window_label);
}

void App::request_exit(std::optional<int> code) {
    core_->request_exit(code);
}

void App::reopen() {
    core_->deliver(RunEvent{RunEvent::Kind::Reopen, std::nullopt});
}

void App::invoke(Invocation invocation) {
    core_->invoke(std::move(invocation));
}

}  // namespace vesk_shell
