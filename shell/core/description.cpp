/*
 * Joins the parts of the package version into one text: 1, 2, 3 with pre-release "rc.1" and build
 * "7" give "1.2.3-rc.1+7", and an empty part drops its sign too.
 */
#include "shell/core/description.hpp"

namespace vesk_shell {

std::string PackageInfo::version_text() const {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre_release.empty()) {
        text += "-" + version.pre_release;
    }
    if (!version.build.empty()) {
        text += "+" + version.build;
    }
    return text;
}

}  // namespace vesk_shell
