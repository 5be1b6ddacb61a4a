/*
 * Passes a link either to the hook, on the calling thread, or to a blocking-pool task.
 */
#include "shell/gtk/open_outside.hpp"

#include <utility>

#include "shell/core/modules/opener.hpp"

namespace vesk_shell::gtk {

void open_outside(App& app, const std::function<void(std::string uri)>& hook, std::string uri) {
    if (hook) {
        hook(std::move(uri));
        return;
    }
    // The task holds a pointer to the rules, so the App's description must outlive it.
    const AccessRules* rules = &app.description().access;
    app.handle().runtime().blocking_pool().submit(
        [rules, uri = std::move(uri)] { (void)modules::open_url(*rules, uri); });
}

}  // namespace vesk_shell::gtk
