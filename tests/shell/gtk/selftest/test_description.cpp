#include "tests/shell/gtk/selftest/test_description.hpp"

#include "tests/shell/gtk/selftest/test_assets.hpp"

namespace vesk_shell::selftest {

// Until the product's description is at hand here: its values as the shell
// uses them.
Description test_description() {
    Description d;
    d.identity = Identity{"Vesk Messenger", "0.3.0", "org.vesk.messenger", std::nullopt};
    WindowConfig window;
    window.title = "Vesk Messenger";
    d.windows.push_back(window);
    d.package = PackageInfo{"Vesk Messenger", SemanticVersion{0, 3, 0, "", ""}, "client"};
    d.security.csp.insert("connect-src",
                          "ipc: http://ipc.localhost ws: wss: https://vesk.example "
                          "https://www.vesk.example");
    d.security.csp.insert("img-src", "'self' asset: blob: data:");
    d.security.csp.insert("default-src", "'self' customprotocol: asset:");
    d.security.csp.insert("media-src", "* blob: mediastream:");
    const char* operations[][2] = {
        {"app", "version"},     {"event", "listen"},    {"event", "unlisten"},
        {"opener", "open_url"}, {"process", "restart"}, {"store", "load"},
        {"store", "get"},       {"store", "set"},       {"store", "delete"},
        {"store", "save"},      {"updater", "check"},   {"updater", "download_and_install"},
    };
    for (const auto& op : operations) {
        d.access.grants.push_back(Grant{op[0], op[1], "main"});
    }
    d.access.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
    d.assets = page_assets();
    return d;
}

}  // namespace vesk_shell::selftest
