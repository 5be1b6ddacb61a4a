#pragma once

// The self-test page as an embedded asset table: the files of
// tests/shell/gtk/page, each compressed into one Brotli stream when the
// program starts, with the script hashes of its two scripts.

#include "shell/core/assets.hpp"

namespace vesk_shell::selftest {

// The table lives until the process ends.
AssetTable page_assets();

}  // namespace vesk_shell::selftest
