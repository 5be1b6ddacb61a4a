#pragma once

// The hand-off of a link the page opens outside the view: to the test
// program's hook when it has one, otherwise to the opener, whose scope check
// and launch run on the blocking pool so the desktop's slowness never stalls
// the loop.

#include <functional>
#include <string>

#include "shell/core/app.hpp"

namespace vesk_shell::gtk {

// Main thread.
void open_outside(App& app, const std::function<void(std::string uri)>& hook, std::string uri);

}  // namespace vesk_shell::gtk
