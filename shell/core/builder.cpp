#include "shell/core/app.hpp"

#include <memory>
#include <string>
#include <utility>

#include "shell/core/access.hpp"
#include "shell/core/app_core.hpp"
#include "shell/core/modules/builtin.hpp"

namespace vesk_shell {

Builder::Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

void Builder::fail_state(const char* type_name) {
    // The first duplicate is kept, so later ones do not change the reported type.
    if (!failure_) {
        failure_ = Failure{std::string("state registered twice: ") + type_name};
    }
}

Builder& Builder::on_window_event(WindowEventHook hook) {
    window_hook_ = std::move(hook);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_hook_ = std::move(hook);
    return *this;
}

Builder& Builder::module(Module module) {
    modules_.push_back(std::move(module));
    return *this;
}

Builder& Builder::commands(CommandTable table) {
    commands_ = std::move(table);
    return *this;
}

Builder& Builder::runtime_options(vesk_client_core::runtime::RuntimeOptions options) {
    runtime_options_ = options;
    return *this;
}

vesk_client_core::Result<App, Failure> Builder::build(Description description) {
    if (failure_) {
        return *failure_;
    }
    for (const Grant& grant : description.access.grants) {
        if (!valid_window_pattern(grant.window_pattern)) {
            return Failure{"invalid window pattern in the access rules: " + grant.window_pattern};
        }
    }
    auto core = std::make_shared<detail::AppCore>();
    core->modules.push_back(modules::app());
    core->modules.push_back(modules::event(core->listeners));
    for (Module& module : modules_) {
        if (core->find_module(module.name()) != nullptr) {
            return Failure{"module registered twice: " + module.name()};
        }
        core->modules.push_back(std::move(module));
    }
    modules_.clear();
    core->description = std::move(description);
    core->states = std::move(states_);
    core->window_hook = std::move(window_hook_);
    core->setup_hook = std::move(setup_hook_);
    core->commands = std::move(commands_);
    core->set_runtime(std::make_unique<vesk_client_core::runtime::Runtime>(runtime_options_));
    return App(std::move(core));
}

}  // namespace vesk_shell
