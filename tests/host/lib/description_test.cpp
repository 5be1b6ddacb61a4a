/*
 * Checks the application's description, as run::inner builds it from the embedded asset table,
 * against values written out here and against the build settings. One description is built on
 * first use and shared read-only, so no test depends on another. The first tests read its plain
 * data: identity, window, stored policy, updater settings and access rules. The later ones decode
 * files from its asset table, recompute the script hashes with libsodium, and hand table and
 * policy to serve_asset to see what the page is served with.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/lib/assets.hpp"
#include "host/lib/build_settings.hpp"
#include "host/lib/run.hpp"
#include "shell/core/asset_server.hpp"

namespace client_lib {
namespace {

namespace json = vesk_client_core::json;

// Built at the first call and kept for the life of the process. The reference is const, so a test
// that needs a changed description must build its own.
const vesk_shell::Description& description() {
    static const vesk_shell::Description built = run::inner(assets::table());
    return built;
}

// Keeps empty pieces: "a\nb\n" split at "\n" gives "a", "b" and "", and a text without the
// separator comes back whole as one piece. The separator must not be empty, or the search would
// never move forward.
std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // For the last piece, at is npos and the count is huge; substr cuts it to what is left of
        // the text.
        out.push_back(text.substr(start, at - start));
        if (at == std::string::npos) {
            return out;
        }
        start = at + separator.size();
    }
}

// Gives an empty vector when the text does not decode, so callers see a failure as a wrong size
// and need no separate check.
std::vector<std::uint8_t> base64_decode(std::string_view text, int variant) {
    std::vector<std::uint8_t> out(text.size());
    std::size_t size = 0;
    // No characters are set to be ignored and no end pointer is passed, so a line break or any
    // text left over makes the decoding fail instead of giving a shorter result.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &size, nullptr,
                          variant) != 0) {
        return {};
    }
    out.resize(size);
    return out;
}

// Gives the form a content security policy uses for a hash source, quotes included. The 32-byte
// digest becomes 44 base64 characters, so the result has 8 + 44 + 1 = 53.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char base64[64];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(base64) + "'";
}

TEST(Description, IdentityWindowAndPackage) {
    const auto& d = description();
    EXPECT_EQ(d.identity.product_name, "Vesk Messenger");
    EXPECT_EQ(d.identity.version, VESK_PROJECT_VERSION);
    EXPECT_EQ(d.identity.identifier, "org.vesk.messenger");
    EXPECT_FALSE(d.identity.executable_name);
    EXPECT_EQ(d.package.name, "Vesk Messenger");
    EXPECT_EQ(d.package.internal_name, "client");
    EXPECT_EQ(d.package.version_text(), d.identity.version);

    // The assertion ends the test here if the list is empty, before windows[0] is read.
    ASSERT_EQ(d.windows.size(), 1u);
    const auto& w = d.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_TRUE(w.create);
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Vesk Messenger");
    EXPECT_EQ(w.width, 800);
    EXPECT_EQ(w.height, 600);
    EXPECT_FALSE(w.center);
    EXPECT_FALSE(w.x || w.y || w.min_width || w.max_width);
    EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable);
    EXPECT_TRUE(w.visible && w.focus && w.focusable && w.decorations && w.shadow);
    EXPECT_FALSE(w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.incognito ||
                 w.zoom_hotkeys || w.skip_taskbar);
    EXPECT_FALSE(w.devtools);

    // Vector equality compares the order as well as the names.
    EXPECT_EQ(d.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                 "icons/128x128@2x.png", "icons/icon.icns",
                                                 "icons/icon.ico"}));
    EXPECT_EQ(d.dev_url, "http://localhost:1420/");
}

// The policy as stored has no script-src. That directive, with the script hashes, first appears in
// the header serve_asset returns, which is why the served page has five.
TEST(Description, StoredPolicyHasFourDirectivesAndNoScriptSource) {
    const std::string domain(settings::web_domain);
    const auto& policy = description().security.csp.directives;
    ASSERT_EQ(policy.size(), 4u);
    std::vector<std::string> names;
    for (const auto& directive : policy) {
        names.push_back(directive.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"connect-src", "img-src", "default-src", "media-src"}));
    EXPECT_EQ(policy[0].sources,
              "ipc: http://ipc.localhost https://" + domain + " https://www." + domain);
    EXPECT_EQ(policy[1].sources, "'self' asset: blob: data:");
    EXPECT_EQ(policy[2].sources, "'self' customprotocol: asset:");
    EXPECT_EQ(policy[3].sources, "* blob: mediastream:");
    EXPECT_FALSE(description().security.freeze_prototype);
    EXPECT_FALSE(description().security.asset_scheme_enabled);
    EXPECT_TRUE(description().security.asset_scheme_paths.empty());
}

// The members are read by position, so swapping the two fails the test even if both values are
// right.
TEST(Description, UpdaterSettingsListEndpointsFirstThenTheKey) {
    const json::Value* updater = description().plugins.find("updater");
    ASSERT_TRUE(updater && updater->is_object());
    const auto& members = updater->as_object().members();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].key, "endpoints");
    EXPECT_EQ(members[1].key, "pubkey");
    // Comparing the written JSON checks in one step that the value is a list, that it holds one
    // address, and that the address is built on the configured host.
    EXPECT_EQ(json::write(members[0].value).value(), "[\"https://" + std::string(settings::update_host) +
                                                 "/channels/client/stable/update.json\"]");
    // The key: a minisign public-key file of 114 bytes, comment line and key line.
    const std::string& key = members[1].value.as_string();
    // 152 base64 characters are 38 groups of four, and 38 * 3 = 114 bytes, so the text carries no
    // padding.
    EXPECT_EQ(key.size(), 152u);
    const auto file = base64_decode(key, sodium_base64_VARIANT_ORIGINAL);
    ASSERT_EQ(file.size(), 114u);
    const std::string text(file.begin(), file.end());
    const auto lines = split(text, "\n");
    // Two lines that each end in a line break split into three pieces, the last one empty.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("untrusted comment: "));
    EXPECT_TRUE(lines[2].empty());
    const auto packed = base64_decode(lines[1], sodium_base64_VARIANT_ORIGINAL);
    // 2 bytes of algorithm, 8 of key id and 32 of key make 42.
    ASSERT_EQ(packed.size(), 42u);  // "Ed", key id, Ed25519 key
    EXPECT_EQ(packed[0], 'E');
    EXPECT_EQ(packed[1], 'd');
    // This key is stored in the URL-safe alphabet without padding, unlike the one above, so it
    // needs the other variant. A text that does not decode would give size 0 here.
    EXPECT_EQ(
        base64_decode(settings::compatibility_public_key, sodium_base64_VARIANT_URLSAFE_NO_PADDING)
            .size(),
        32u);
}

// Each pair is tried twice with the same page, so the window label alone decides between the two
// answers.
TEST(Description, AccessRulesGrantWhatThePageUsesToMainOnly) {
    const auto& rules = description().access;
    const char* page = "vesk://app/index.html";
    for (const char* op :
         {"app|version", "event|listen", "event|unlisten", "opener|open_url", "process|restart",
          "store|load", "store|get", "store|set", "store|delete", "store|save", "updater|check",
          "updater|download_and_install"}) {
        const std::string_view call(op);
        // Every entry above holds one bar, with the module before it and the operation after it.
        const auto bar = call.find('|');
        EXPECT_TRUE(rules.admits(call.substr(0, bar), call.substr(bar + 1), "main", page)) << op;
        EXPECT_FALSE(rules.admits(call.substr(0, bar), call.substr(bar + 1), "other", page)) << op;
    }
    // "process" is admitted for "restart" but not for "exit": a rule covers an operation, not its
    // whole module.
    EXPECT_FALSE(rules.admits("process", "exit", "main", page));
    EXPECT_FALSE(rules.admits("window", "hide", "main", page));
    EXPECT_EQ(rules.opener_allow,
              (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(rules.opener_deny.empty());
}

TEST(EmbeddedAssets, SixFilesEachOneBrotliStreamWithA22BitWindow) {
    const auto& table = description().assets;
    std::vector<std::string> paths;
    for (const auto& file : table.files) {
        paths.emplace_back(file.path);
        // Must hold before the first byte is read below.
        ASSERT_FALSE(file.brotli.empty());
        // WBITS in the stream header: a set first bit, then 5 in the next three bits.
        EXPECT_EQ(file.brotli[0] & 0x0f, 0x0b) << file.path;
        auto decoded = table.get(file.path);
        ASSERT_TRUE(decoded) << file.path;
        EXPECT_EQ(decoded->size(), file.decoded_size);
        // Brotli can make a very small file slightly larger, so up to 15 extra bytes are accepted.
        EXPECT_LT(file.brotli.size(), decoded->size() + 16);
    }
    // The names are written out in full here and in the tests below, so a renamed script or
    // stylesheet has to be changed in each place.
    EXPECT_EQ(paths, (std::vector<std::string>{"/appearance.js", "/assets/index-CPlqmKAf.js",
                                               "/assets/index-DGu3g8A9.css", "/favicon.svg",
                                               "/index.html", "/vesk-icon.png"}));
}

// The hashes cover the decoded bytes, which are what a browser hashes, and not the Brotli streams.
// Their order, "/appearance.js" first, is also the order in the served header.
TEST(EmbeddedAssets, ScriptHashesAreThoseOfTheDecodedScripts) {
    const auto& table = description().assets;
    ASSERT_EQ(table.script_hashes.size(), 2u);
    EXPECT_EQ(table.script_hashes[0], sha256_source(*table.get("/appearance.js")));
    EXPECT_EQ(table.script_hashes[1], sha256_source(*table.get("/assets/index-CPlqmKAf.js")));
    for (std::string_view hash : table.script_hashes) {
        EXPECT_EQ(hash.size(), 53u);
        // A digest of 32 bytes leaves two over after ten groups of three, so its base64 form ends
        // in one "=".
        EXPECT_TRUE(hash.ends_with("='"));
    }
}

// Asks for "/" and gets "/index.html", with the policy as its single header.
TEST(EmbeddedAssets, TheServedPageCarriesFiveDirectives) {
    const auto& d = description();
    const auto response = vesk_shell::serve_asset(d.assets, d.security.csp, "/");
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.key, "/index.html");
    ASSERT_EQ(response.headers.size(), 1u);
    // A separator at the end of the header would add an empty sixth piece and fail the count.
    const auto directives = split(response.headers[0].second, "; ");
    ASSERT_EQ(directives.size(), 5u);
    // The added directive comes last, after the four stored ones.
    EXPECT_EQ(directives[4], "script-src 'self' " + std::string(d.assets.script_hashes[0]) + " " +
                                 std::string(d.assets.script_hashes[1]));
    const std::string page(response.body.begin(), response.body.end());
    EXPECT_NE(page.find("/assets/index-CPlqmKAf.js"), std::string::npos);
    EXPECT_NE(page.find("/assets/index-DGu3g8A9.css"), std::string::npos);
    EXPECT_NE(page.find("/appearance.js"), std::string::npos);
    EXPECT_EQ(page.find("style=\""), std::string::npos);  // no inline style under the policy

    for (const auto& [path, type] : std::vector<std::pair<const char*, const char*>>{
             {"/appearance.js", "text/javascript"},
             {"/assets/index-CPlqmKAf.js", "text/javascript"},
             {"/assets/index-DGu3g8A9.css", "text/css"},
             {"/favicon.svg", "image/svg+xml"},
             {"/vesk-icon.png", "image/png"}}) {
        const auto asset = vesk_shell::serve_asset(d.assets, d.security.csp, path);
        EXPECT_EQ(asset.key, path);
        EXPECT_EQ(asset.content_type, type) << path;
        // The policy header goes with the page; these files are served without it.
        EXPECT_TRUE(asset.headers.empty()) << path;
    }
}

TEST(EmbeddedAssets, IconsAreTheLogoInRgba) {
    // "/vesk-icon.png": 512 by 512, 8-bit RGBA (IHDR width, height, depth, colour type 6).
    const auto png = *description().assets.get("/vesk-icon.png");
    // The PNG signature takes 8 bytes and the IHDR chunk 25, so every offset read below lies
    // inside the file.
    ASSERT_GT(png.size(), 33u);
    auto be32 = [&](std::size_t at) {
        return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    // The width starts at 16, after the signature, the chunk length and the chunk name. The bytes
    // 0, 0, 2, 0 read as 2 << 8 = 512.
    EXPECT_EQ(be32(16), 512);
    EXPECT_EQ(be32(20), 512);
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);

    const auto& icon = description().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 * 32 pixels of 4 bytes. The reads through pixel below rely on this size.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Points at the red byte of a pixel, rows first: (2, 16) is pixel 16 * 32 + 2 = 514, at byte
    // 2056. Index 3 from there is alpha.
    auto pixel = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
    EXPECT_EQ(pixel(0, 0)[3], 0);  // rounded, transparent corners
    EXPECT_EQ(pixel(31, 31)[3], 0);
    EXPECT_EQ(pixel(2, 16)[3], 255);  // the near-black square
    EXPECT_LT(pixel(2, 16)[0], 32);
    const auto* hub = pixel(13, 16);  // the orange-red mark left of the centre
    EXPECT_GT(hub[0], 150);
    EXPECT_LT(hub[2], 120);
}

}  // namespace
}  // namespace client_lib
