#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/lib/access_rules.hpp"
#include "host/lib/assets.hpp"
#include "host/lib/build_settings.hpp"
#include "host/lib/run.hpp"
#include "shell/updater/version.hpp"

namespace client_lib {

namespace {

namespace json = vesk_client_core::json;

constexpr std::string_view product_name = "Vesk Messenger";
constexpr std::string_view version_text = settings::version;
constexpr std::string_view identifier = "org.vesk.messenger";
constexpr std::string_view dev_url = "http://localhost:1420/";

// A plain "http://HOST:PORT/PATH" address.
void check_dev_url(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme)) {
        throw std::invalid_argument("development server address: not http");
    }
    std::string_view rest = url.substr(scheme.size());
    const std::size_t colon = rest.find(':');
    const std::size_t slash = rest.find('/');
    if (colon == 0 || colon == std::string_view::npos || slash == std::string_view::npos ||
        slash < colon + 2) {
        throw std::invalid_argument("development server address: no host and port");
    }
    unsigned port = 0;
    const std::string_view digits = rest.substr(colon + 1, slash - colon - 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
        throw std::invalid_argument("development server address: bad port");
    }
}

// MAJOR.MINOR.PATCH, without pre-release or build parts.
vesk_shell::SemanticVersion parse_version(std::string_view text) {
    const std::optional<vesk_shell::updater::Version> version =
        vesk_shell::updater::parse_version(text);
    if (!version || !version->prerelease.empty() || !version->build.empty()) {
        throw std::invalid_argument("version: not MAJOR.MINOR.PATCH");
    }
    vesk_shell::SemanticVersion package;
    package.major = version->major;
    package.minor = version->minor;
    package.patch = version->patch;
    return package;
}

vesk_shell::WindowConfig main_window() {
    vesk_shell::WindowConfig window;
    window.label = "main";
    window.create = true;
    window.page = "index.html";
    window.title = std::string(product_name);
    window.width = 800;
    window.height = 600;
    // Everything else keeps the shell's defaults, which are the values wanted:
    // not centred, no size limits, resizable, visible and focused, decorated.
    return window;
}

vesk_shell::Csp content_security_policy() {
    const std::string domain(settings::web_domain);
    vesk_shell::Csp policy;
    // No "ws:" or "wss:": nothing here opens a WebSocket, and under the
    // current policy rules "ws:" also admits http: and https: addresses, which
    // would let the page reach any host rather than the maker's two.
    policy.insert("connect-src", "ipc: http://ipc.localhost https://" + domain +
                                     " https://www." + domain);
    policy.insert("img-src", "'self' asset: blob: data:");
    policy.insert("default-src", "'self' customprotocol: asset:");
    policy.insert("media-src", "* blob: mediastream:");
    return policy;
}

json::Object module_settings() {
    json::Object updater;
    updater.append(
        "endpoints",
        json::Value(json::Array{json::Value("https://" + std::string(settings::update_host) +
                                            "/channels/client/stable/update.json")}));
    updater.append("pubkey", json::Value(std::string(settings::update_public_key)));
    json::Object plugins;
    plugins.append("updater", json::Value(std::move(updater)));
    return plugins;
}

}  // namespace

vesk_shell::Description run::inner(const vesk_shell::AssetTable& assets) {
    vesk_shell::Description description;
    // 1. Identity.
    description.identity =
        vesk_shell::Identity{std::string(product_name), std::string(version_text),
                             std::string(identifier), std::nullopt};
    // 2. The window.
    description.windows.push_back(main_window());
    // 3. The stored policy, without script-src: the shell adds it with the hashes.
    description.security.csp = content_security_policy();
    // 4. Security settings: the shell's defaults (no prototype freezing, policy
    //    changes allowed, local-file scheme off with no paths, no isolation).
    // 5. The development server address.
    check_dev_url(dev_url);
    description.dev_url = std::string(dev_url);
    // 6. Packaging icons, then the updater's settings.
    description.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
    description.plugins = module_settings();
    // 7. Package information.
    description.package =
        vesk_shell::PackageInfo{std::string(product_name), parse_version(version_text), "client"};
    // 8. Access rules.
    description.access = access::main_window();
    // 9. The default window icon and the asset table.
    description.default_window_icon = assets::default_window_icon();
    description.assets = assets;
    return description;
}

}  // namespace client_lib
