#pragma once

// The web context of every window: a persistent website data manager under
// the application's data and cache directories (local storage survives
// restarts), WebKit's sandbox for the web processes, and our scheme "vesk"
// (secure, CORS-enabled) answered from the embedded assets.

#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/core/description.hpp"

namespace vesk_shell::gtk {

struct WebStorage {
    std::filesystem::path data;   // the web view's part of the app data directory
    std::filesystem::path cache;  // and of the cache directory
};

// "<app data dir>/webkit" and "<user cache dir>/org.vesk.messenger/webkit".
WebStorage web_storage(const std::filesystem::path& app_data_dir);

// Main thread. The description must outlive the context (it lives for the
// whole process).
WebKitWebContext* make_web_context(const Description& description, const WebStorage& storage);

}  // namespace vesk_shell::gtk
