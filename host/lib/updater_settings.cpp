/*
 * Turns the parsed application description into updater settings, stopping at the first entry that
 * is absent or has the wrong JSON type and answering with a text that names that entry.
 */
#include "host/lib/updater_settings.hpp"

#include <string>

namespace client_lib {
namespace {

namespace json = vesk_client_core::json;
using vesk_shell::updater::Failure;

Failure unusable(const std::string& reason) {
    return Failure{"the application's updater settings are unusable: " + reason};
}

}  // namespace

vesk_shell::updater::Outcome<vesk_shell::updater::Settings> updater_settings(
    const vesk_shell::Description& description) {
    const json::Value* module = description.plugins.find("updater");
    if (module == nullptr || !module->is_object()) {
        return unusable("no \"updater\" object");
    }
    const json::Value* endpoints = module->as_object().find("endpoints");
    // The size is tested before front() is called, because an empty array has no first element to
    // look at. A list of two addresses is refused just as an empty one is, so no entry is dropped
    // silently.
    if (endpoints == nullptr || !endpoints->is_array() || endpoints->as_array().size() != 1 ||
        !endpoints->as_array().front().is_string()) {
        return unusable("\"endpoints\" is not a list of one address");
    }
    const json::Value* key = module->as_object().find("pubkey");
    if (key == nullptr || !key->is_string()) {
        return unusable("no \"pubkey\" text");
    }
    vesk_shell::updater::Settings settings;
    settings.feed_url = endpoints->as_array().front().as_string();
    settings.public_key = key->as_string();
    settings.running_version = description.package.version_text();
    return settings;
}

}  // namespace client_lib
