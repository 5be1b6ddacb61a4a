#pragma once

// The fixed application description the shell takes at start-up: identity,
// window, content-security policy, module settings, package information,
// default window icon, access rules and embedded assets. Built once, read-only
// afterwards.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "shell/core/access.hpp"
#include "shell/core/assets.hpp"
#include "shell/core/csp.hpp"

namespace vesk_shell {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<std::string> executable_name;
};

struct WindowConfig {
    std::string label = "main";
    bool create = true;
    std::string page = "index.html";
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> x, y;
    bool center = false;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool focus = true;
    bool focusable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool transparent = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool accept_first_mouse = false;
    bool drag_drop = true;  // files dropped on the window go to the web view
    bool incognito = false;
    bool zoom_hotkeys = false;
    bool javascript = true;
    bool link_previews = true;
    std::optional<bool> devtools;  // not set: the shell's choice
    std::optional<std::string> user_agent;
};

struct SecuritySettings {
    Csp csp;
    std::optional<Csp> dev_csp;
    bool freeze_prototype = false;
    bool asset_csp_modification = true;  // the shell adds the script hashes
    bool asset_scheme_enabled = false;
    std::vector<std::string> asset_scheme_paths;
    bool isolation = false;
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string internal_name;
    std::string version_text() const;
};

// An 8-bit RGBA image, rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

struct Description {
    Identity identity;
    std::vector<WindowConfig> windows;
    SecuritySettings security;
    std::string dev_url;  // development builds only; this shell never loads it
    std::vector<std::string> icons;
    // Settings by module name, in order ("updater": {"endpoints", "pubkey"}).
    vesk_client_core::json::Object plugins;
    PackageInfo package;
    Image default_window_icon;
    AccessRules access;
    AssetTable assets;
};

}  // namespace vesk_shell
