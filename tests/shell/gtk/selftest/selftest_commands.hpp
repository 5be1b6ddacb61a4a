#pragma once

// The self-test program's own commands, beside the shell's modules:
// selftest_echo (answers its arguments), selftest_fail {text} (fails with the
// text), selftest_emit {event, payload} (sends the event to the pages),
// selftest_clipboard (the desktop clipboard's text), selftest_remember
// {value} and selftest_phase (what the run before the restart left), and
// selftest_ready (the page's script has run: `ready` on the main thread),
// selftest_color_scheme {value} (the fake portal's new color-scheme),
// selftest_sized {size, ascii?} (a JSON string text of `size` bytes, with
// accents, emoji and U+2028 unless `ascii`).

#include <filesystem>
#include <functional>

#include "shell/core/command.hpp"

namespace vesk_shell::selftest {

CommandTable commands(const std::filesystem::path& state_dir, std::function<void()> ready);

// Marks, for the run after the restart, that the exit event came first.
void remember_exit(const std::filesystem::path& state_dir);

// Whether this run follows a restart (a value was remembered before it).
bool after_restart(const std::filesystem::path& state_dir);

}  // namespace vesk_shell::selftest
