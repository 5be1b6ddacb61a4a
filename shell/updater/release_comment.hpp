#pragma once

// What a package's signature vouches for besides its bytes. The trusted
// comment of the minisign signature names the version and the platform of
// the package:
//   version:0.4.0 platform:linux-x86_64
// fields separated by spaces or tabs, each NAME:VALUE; "version" and
// "platform" are required, once each; other fields are ignored.

#include <string>
#include <string_view>

#include "shell/updater/failure.hpp"

namespace vesk_shell::updater {

struct SignedRelease {
    std::string version;
    std::string platform;
};

Outcome<SignedRelease> read_release_comment(std::string_view comment);

}  // namespace vesk_shell::updater
