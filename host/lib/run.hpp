#pragma once

// Start-up of the desktop host.
//
// `client_lib::run()` is the whole start-up and never returns (its body lives
// with the host's start-up). `client_lib::run::inner` builds the fixed
// application description; `client_lib::run::on_description_thread` runs that
// build on its own thread with an 8 MiB stack.

#include <cstddef>
#include <functional>

#include "host/lib/updater_service.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/description.hpp"

namespace vesk_shell::gtk {
struct Hooks;
}

namespace client_lib {

struct run {
    [[noreturn]] run();

    // The same start-up with the windowing layer's hooks of a test program
    // (WebDriver automation of the real host); the product passes none. A test
    // program may also change the updater's settings (a local feed).
    [[noreturn]] static void with_hooks(vesk_shell::gtk::Hooks hooks,
                                        UpdaterSettingsEdit updater_edit = {});

    // The description: identity, window, policy, packaging icons, updater
    // settings, package information, access rules, the given asset table and
    // the default window icon. Throws when one of its fixed texts does not
    // parse, which they never fail to do.
    static vesk_shell::Description inner(const vesk_shell::AssetTable& assets);

    // Runs build on a new thread with a stack of description_stack_size bytes
    // and waits for it. An exception leaving build ends the process with one
    // line on standard error and exit status 101; a thread that cannot be
    // created ends it with "unable to create thread with 8MiB stack".
    static vesk_shell::Description on_description_thread(
        const std::function<vesk_shell::Description()>& build);

    static constexpr std::size_t description_stack_size = 8 * 1024 * 1024;
    static constexpr int description_failure_status = 101;
};

}  // namespace client_lib
