#pragma once

// The updater's settings as the application description gives them: the
// feed address (the one entry of "endpoints") and the package key ("pubkey")
// of its module settings, and the running version, the package version.

#include "shell/core/description.hpp"
#include "shell/updater/failure.hpp"
#include "shell/updater/updater.hpp"

namespace client_lib {

vesk_shell::updater::Outcome<vesk_shell::updater::Settings> updater_settings(
    const vesk_shell::Description& description);

}  // namespace client_lib
