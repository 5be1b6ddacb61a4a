#pragma once

// The embedded web interface and the default window icon, generated at build
// time from the web build and the logo drawing.

#include "shell/core/assets.hpp"
#include "shell/core/description.hpp"

namespace client_lib::assets {

// The built web files, each one Brotli stream, with the two script hashes
// ("/appearance.js", then the bundle).
const vesk_shell::AssetTable& table();

// The logo, 32 by 32 pixels, 8-bit RGBA (4,096 bytes), rows top to bottom.
vesk_shell::Image default_window_icon();

}  // namespace client_lib::assets
