#pragma once

// The shell's updater module served by the updater library: the feed address,
// the package key and the running version come from the application
// description, and both calls run on the runtime's blocking pool, since they
// do the network transfers.

#include <functional>
#include <memory>

#include "shell/core/modules/updater.hpp"

namespace vesk_shell::updater {
struct Settings;
}

namespace client_lib {

// Test programs only: changes the updater's settings, once read from the
// description, before its first use (a local feed, its key and the authority
// of its certificate).
using UpdaterSettingsEdit = std::function<void(vesk_shell::updater::Settings&)>;

std::shared_ptr<vesk_shell::modules::UpdaterService> updater_service(UpdaterSettingsEdit edit = {});

}  // namespace client_lib
