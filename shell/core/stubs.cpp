// Placeholder bodies; replaced file by file.
#include <cstdlib>

#include "shell/core/access.hpp"
#include "shell/core/app.hpp"
#include "shell/core/asset_server.hpp"
#include "shell/core/modules/builtin.hpp"
#include "shell/core/modules/opener.hpp"
#include "shell/core/modules/process.hpp"
#include "shell/core/modules/store.hpp"
#include "shell/core/modules/updater.hpp"
#include "shell/core/paths.hpp"
#include "shell/core/process_end.hpp"
#include "shell/core/scheme.hpp"

namespace vesk_shell {

namespace detail {
// The object that App holds through a shared pointer and passes on to its handles, so they all
// read the same registry and description.
struct AppCore {
    StateRegistry states;
    Description description;
};
// Hands out a reference into the core, not a copy; it is valid only while the core lives.
const StateRegistry& states_of(const AppCore& core) noexcept {
    return core.states;
}
}  // namespace detail

// Copies the display text into a string of its own, so the failure does not depend on where the
// error's text is stored.
Failure failure(vesk_client_core::Error error) {
    return Failure{std::string(vesk_client_core::error::display(error))};
}

Resolver::Resolver(AnswerSink sink) : sink_(std::move(sink)) {}
// Moving alone leaves the source's function in an unspecified state; the explicit null makes
// answered() true for the source.
Resolver::Resolver(Resolver&& other) noexcept : sink_(std::move(other.sink_)) {
    other.sink_ = nullptr;
}
Resolver& Resolver::operator=(Resolver&& other) noexcept {
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
    return *this;
}
Resolver::~Resolver() = default;
bool Resolver::resolve(const vesk_client_core::json::Value&) { return false; }
bool Resolver::resolve_json(std::string) { return false; }
bool Resolver::reject(std::string) { return false; }
bool Resolver::answer(Reply) { return false; }
bool Resolver::deliver(Answer) { return false; }

// Gives a JsonError whatever the value is, so the caller sees a failed read and never a number.
json::Parsed<std::uint16_t> ArgumentReader<std::uint16_t>::read(const json::Value&) {
    return json::JsonError{"stub"};
}
std::string invalid_args_text(std::string_view, std::string_view, std::string_view) { return {}; }
std::string missing_key_text(std::string_view, std::string_view) { return {}; }
// The Failure converts to the error side of the Result, so the caller must test the result before
// using any arguments.
vesk_client_core::Result<Arguments, Failure> Arguments::parse(std::string, std::string_view) {
    return Failure{"stub"};
}

// False for every address, app_origin included; with this answer the GTK backend's emit_now skips
// each view.
bool is_app_page(std::string_view) noexcept { return false; }

const EmbeddedAsset* AssetTable::find(std::string_view) const noexcept { return nullptr; }
// An empty optional rather than an empty vector, which keeps "no such asset" distinct from an
// asset of zero bytes.
std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view) const { return {}; }
std::vector<std::string_view> AssetTable::script_hashes_for(std::string_view) const { return {}; }
// The empty optional reports that there is no decoded output; a vector of size zero would read as
// a successful decode.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t>,
                                                       std::size_t) {
    return {};
}
void Csp::insert(std::string, std::string) {}
std::string csp_header(const Csp&, std::span<const std::string_view>) { return {}; }
std::string path_of_uri(std::string_view) { return {}; }
std::string lookup_path(std::string_view) { return {}; }
std::string_view content_type_for(std::string_view) { return {}; }
AssetResponse serve_asset(const AssetTable&, const Csp&, std::string_view) { return {}; }

// Refuses whatever the four strings are and reads none of the rules' own data.
bool AccessRules::admits(std::string_view, std::string_view, std::string_view,
                         std::string_view) const {
    return false;
}
bool AccessRules::opener_admits(std::string_view) const { return false; }
// An empty optional tells the caller that the name is not a module call.
std::optional<ModuleCall> module_call(std::string_view) noexcept { return {}; }
std::string refusal_text(std::string_view, std::string_view) { return {}; }
// False even for equal strings: wildcard_match("main", "main") does not match.
bool wildcard_match(std::string_view, std::string_view) noexcept { return false; }
bool valid_window_pattern(std::string_view) noexcept { return false; }

std::string PackageInfo::version_text() const { return {}; }
// Must not return, since returning from a noreturn function is undefined; abort ends the process
// without unwinding, so the callers' destructors do not run.
[[noreturn]] void missing_state(const char*) { std::abort(); }
vesk_client_core::Result<std::filesystem::path, Failure> app_data_dir(std::string_view) {
    return Failure{"stub"};
}

void AppHandle::emit(std::string_view, const vesk_client_core::json::Value&) const {}
void AppHandle::emit_json(std::string_view, std::string) const {}
// The function is destroyed without being run, and false tells the caller so.
bool AppHandle::run_on_main_thread(std::function<void()>) const { return false; }
bool AppHandle::on_main_thread() const noexcept { return false; }
std::optional<Window> AppHandle::window(std::string_view) const { return {}; }
// A reference into the shared description: it stays valid as long as the core does, so a caller
// that keeps it must keep the core alive too.
const Image& AppHandle::default_window_icon() const noexcept {
    return core_->description.default_window_icon;
}
const Description& AppHandle::description() const noexcept { return core_->description; }
// The GTK backend's run_loop treats this failure as fatal and ends the process before it creates a
// web context.
vesk_client_core::Result<std::filesystem::path, Failure> AppHandle::app_data_dir() const {
    return Failure{"stub"};
}
void AppHandle::exit(int) const {}
void AppHandle::restart() const {}
bool AppHandle::restart_requested() const noexcept { return false; }
// The return type is a reference, so there is no null to give back; the only way out is to end the
// process.
vesk_client_core::runtime::Runtime& AppHandle::runtime() const noexcept { std::abort(); }

// Returning the table keeps chained calls working. The handler is released when the call ends, so
// find gives null for the name afterwards.
CommandTable& CommandTable::add(std::string, Handler) { return *this; }
CommandTable& CommandTable::add_deferred(std::string, DeferredHandler) { return *this; }
const CommandEntry* CommandTable::find(std::string_view) const noexcept { return nullptr; }
// As with the command table, the chain continues on the same object and the handler is not kept.
Module& Module::command(std::string, Handler) { return *this; }
Module& Module::deferred(std::string, DeferredHandler) { return *this; }
Module& Module::on_setup(std::function<void(const AppHandle&)>) { return *this; }
std::string not_found_text(std::string_view) { return {}; }

App::App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
// Moving leaves the source without a core, so handle() and description() must not be used on a
// moved-from App.
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;
AppHandle App::handle() const { return AppHandle(core_); }
const Description& App::description() const noexcept { return core_->description; }
void App::attach(std::shared_ptr<Backend>) {}
// Aborts without calling the callback, whereas run_until_exit returns 0 at once, also without
// calling it.
void App::run(RunCallback) { std::abort(); }
int App::run_until_exit(RunCallback) { return 0; }
void App::loop_ready() {}
void App::window_event(const Window&, WindowEvent&) {}
void App::request_exit(std::optional<int>) {}
void App::reopen() {}
void App::invoke(Invocation) {}

Builder::Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;
// Each of these returns the same builder, so calls can be chained; the argument is released when
// the call ends.
Builder& Builder::on_window_event(WindowEventHook) { return *this; }
Builder& Builder::setup(SetupHook) { return *this; }
Builder& Builder::module(Module) { return *this; }
Builder& Builder::commands(CommandTable) { return *this; }
Builder& Builder::runtime_options(vesk_client_core::runtime::RuntimeOptions) { return *this; }
// Fails for every description, so no App comes out of a Builder and callers take their error path.
vesk_client_core::Result<App, Failure> Builder::build(Description) { return Failure{"stub"}; }
void Builder::fail_state(const char*) {}

// _Exit runs neither atexit handlers nor static destructors. It does not return either, so the
// runtime passed in is not destroyed and its threads are not joined; the restart flag has no
// effect on the outcome.
void end_process(int code, bool, std::unique_ptr<vesk_client_core::runtime::Runtime>) {
    std::_Exit(code);
}
// Returns at once, which callers must read as "the program was not started again".
void exec_self() {}

namespace modules {
Module app() { return Module("app"); }
Module event() { return Module("event"); }
Module opener() { return Module("opener"); }
// The backend's open_outside discards this result, so an address that reaches here from a page is
// dropped silently.
vesk_client_core::Result<void, Failure> open_url(const AccessRules&, std::string_view) {
    return Failure{"stub"};
}
bool free_of_control_characters(std::string_view) noexcept { return false; }
Module process() { return Module("process"); }
// Only stores the path; the file is not touched until a later call needs it.
KeyValueStore::KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}
vesk_client_core::Result<void, Failure> KeyValueStore::load() { return Failure{"stub"}; }
// The nested type allows three outcomes: a failure, success with no value, and success with a
// value. Callers have to test both layers.
vesk_client_core::Result<std::optional<vesk_client_core::json::Value>, Failure>
KeyValueStore::get(std::string_view) {
    return Failure{"stub"};
}
vesk_client_core::Result<void, Failure> KeyValueStore::set(std::string,
                                                           vesk_client_core::json::Value) {
    return Failure{"stub"};
}
vesk_client_core::Result<bool, Failure> KeyValueStore::erase(std::string_view) {
    return Failure{"stub"};
}
vesk_client_core::Result<void, Failure> KeyValueStore::save() { return Failure{"stub"}; }
vesk_client_core::Result<std::filesystem::path, Failure> store_path(const std::filesystem::path&,
                                                                    std::string_view) {
    return Failure{"stub"};
}
Module store() { return Module("store"); }
// The service pointer is released on return, so the service ends here if the caller gave up the
// last reference.
Module updater(std::shared_ptr<UpdaterService>) { return Module("updater"); }
}  // namespace modules

}  // namespace vesk_shell
