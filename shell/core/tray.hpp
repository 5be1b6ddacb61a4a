#pragma once

// The shell's tray registry: one icon with a menu, registered under an id for
// the life of the process, and the question whether an icon of an id is
// registered. The windowing layer implements it (shell/gtk/tray_indicator.hpp);
// the application's tray and window rules sit on top of it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/result.hpp"

namespace vesk_shell {

// Straight RGBA pixels, row by row, 4 bytes each.
struct TrayImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
};

struct TrayIconSpec {
    std::string id;
    TrayImage icon;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    // Whether a press of the left button opens the menu.
    bool menu_on_left_click = false;
    // The menu item that a secondary activation of the icon (a middle click)
    // stands for; empty for none.
    std::string secondary_activation_item;
    // Called on the main thread with the id of the chosen menu item.
    std::function<void(const std::string& item)> on_menu;
    // Called on the main thread with a release of the left button over the
    // icon, where the facility can tell one.
    std::function<void()> on_left_click;
    // Called on the main thread when an icon that could be seen no longer can
    // be, because the panel that showed it went away.
    std::function<void()> on_gone;
};

class TrayFacility {
  public:
    virtual ~TrayFacility() = default;

    // Builds the icon and registers it under its id. On the main thread. The
    // error is a text of the facility's own; on error nothing stays registered.
    virtual vesk_client_core::Result<void, std::string> build(TrayIconSpec spec) = 0;

    // Whether an icon of the id is registered and can be seen. Any thread.
    virtual bool registered(std::string_view id) const = 0;
};

}  // namespace vesk_shell
