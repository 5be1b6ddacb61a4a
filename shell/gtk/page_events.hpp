#pragma once

// The fan-out of an application event to the pages: each view that shows one
// of our pages gets the event through the page bridge's emit function.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace vesk_shell::gtk {

// Main thread. Our pages only: a view that somehow shows another page hears
// nothing. An event or payload that is not UTF-8 goes nowhere.
void emit_to_pages(const std::vector<WebKitWebView*>& views, const std::string& event,
                   const std::string& payload);

}  // namespace vesk_shell::gtk
