#pragma once

// The shell's updater module served by the updater library: the feed address
// and the package key come from the build settings, and both calls run on the
// runtime's blocking pool, since they do the network transfers.

#include <memory>

#include "shell/core/modules/updater.hpp"

namespace client_lib {

std::shared_ptr<vesk_shell::modules::UpdaterService> updater_service();

}  // namespace client_lib
