#pragma once

// Commands and modules. A command's handler runs as a task on the runtime;
// the program's own commands are looked up by their whole name, exactly and
// case-sensitively; a module's operations are called as "plugin:MODULE|OP".

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/runtime/runtime.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/arguments.hpp"
#include "shell/core/failure.hpp"
#include "shell/core/resolver.hpp"

namespace vesk_shell {

using vesk_client_core::runtime::awaitable;

// Who made the call: the label of the window whose web view called, and the
// address of the page it showed then.
struct Caller {
    std::string window_label;
    std::string page_uri;
};

// One call from the page, as the windowing layer hands it over.
struct Invocation {
    std::string command;
    std::string args_json;  // the page's argument object as JSON text
    Caller caller;
    Resolver resolver;
};

struct Request {
    Arguments args;  // carries the command name for the argument-error texts
    Caller caller;
    AppHandle app;
};

// Answers with its reply; the dispatcher hands it to the resolver.
using Handler = std::function<awaitable<Reply>(const Request&)>;
// Answers through the resolver itself (or keeps it, never answering).
using DeferredHandler = std::function<awaitable<void>(const Request&, Resolver)>;

using CommandEntry = std::variant<Handler, DeferredHandler>;

class CommandTable {
  public:
    CommandTable& add(std::string name, Handler handler);
    CommandTable& add_deferred(std::string name, DeferredHandler handler);
    // Whole, exact, case-sensitive; null when absent.
    const CommandEntry* find(std::string_view name) const noexcept;
    std::size_t size() const noexcept { return entries_.size(); }

    // The command's arguments may hold secrets: each call's argument text and
    // parsed arguments are wiped when the call ends.
    CommandTable& secret_arguments(std::string name);
    bool has_secret_arguments(std::string_view name) const noexcept;

  private:
    std::map<std::string, CommandEntry, std::less<>> entries_;
    std::set<std::string, std::less<>> secret_arguments_;
};

class Module {
  public:
    explicit Module(std::string name) : name_(std::move(name)) {}
    const std::string& name() const noexcept { return name_; }

    Module& command(std::string operation, Handler handler);
    Module& deferred(std::string operation, DeferredHandler handler);
    // Runs once on the main thread after the windows exist, before the
    // application's setup hook.
    Module& on_setup(std::function<void(const AppHandle&)> setup);
    // Runs on the main thread each time the page of the window with this
    // label loads anew (the old page and its scripts are gone).
    Module& on_page_load(std::function<void(std::string_view window_label)> page_load);

    const CommandTable& operations() const noexcept { return operations_; }
    const std::function<void(const AppHandle&)>& setup() const noexcept { return setup_; }
    const std::function<void(std::string_view)>& page_load() const noexcept { return page_load_; }

  private:
    std::string name_;
    CommandTable operations_;
    std::function<void(const AppHandle&)> setup_;
    std::function<void(std::string_view)> page_load_;
};

// "Command NAME not found"
std::string not_found_text(std::string_view command);

}  // namespace vesk_shell
