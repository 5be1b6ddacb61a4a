/*
 * Maps a request to an embedded file and builds the whole response. An address is cut to its path,
 * the path is normalised to a table key, and that key and its fallbacks are tried in turn. Type
 * and headers follow the key that answered, not the path requested. serve_asset normalises the
 * path itself, so it takes the raw one; a path already looked up would be decoded twice.
 */
#include "shell/core/asset_server.hpp"

#include <array>

#include "shell/core/scheme.hpp"

namespace vesk_shell {

namespace {

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a trailing "%4" is copied unchanged. "%41"
        // gives 4 * 16 + 1 = 65, the letter A. Decoded bytes are not scanned again: "%2541"
        // becomes "%41" and stays so.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit(text[i + 1]);
            const int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string path_of_uri(std::string_view uri) {
    if (!is_app_page(uri)) {
        return "/";
    }
    std::string_view rest = uri.substr(app_origin.size());
    if (rest.empty()) {
        return "/";
    }
    // A rest that starts with a query still gets its slash: "?x" becomes "/?x".
    if (rest.front() != '/') {
        std::string path = "/";
        path.append(rest);
        return path;
    }
    return std::string(rest);
}

std::string lookup_path(std::string_view request_path) {
    // The cut comes before decoding, so an escaped "%3F" stays part of the file name and does not
    // start a query.
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    // "/" becomes empty here and so ends as the index page, while "/docs/" becomes "/docs", which
    // can still reach "/docs/index.html" through the candidates.
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    std::string decoded = percent_decode(path);
    if (decoded.empty()) {
        return "/index.html";
    }
    if (decoded.front() != '/') {
        decoded.insert(decoded.begin(), '/');
    }
    return decoded;
}

std::string_view content_type_for(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array<Type, 14> types{{
        {".svg", "image/svg+xml"},
        {".html", "text/html"},
        {".htm", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
    }};
    // The dot keeps similar endings apart ("a.mjs" does not end in ".js"), so the order of the
    // table does not matter. Case does: "A.PNG" falls through to the general type.
    for (const Type& t : types) {
        if (ends_with(key, t.extension)) {
            return t.type;
        }
    }
    return "application/octet-stream";
}

AssetResponse serve_asset(const AssetTable& assets, const Csp& policy,
                          std::string_view request_path) {
    const std::string path = lookup_path(request_path);
    // For "/docs" these are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The last
    // one makes an unknown path answer with the index page and status 200.
    const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html",
                                                "/index.html"};
    for (const std::string& key : candidates) {
        // A missing entry and a stream that does not decode look the same here, and both move on
        // to the next candidate.
        auto bytes = assets.get(key);
        if (!bytes) {
            continue;
        }
        AssetResponse response;
        response.status = 200;
        response.key = key;
        response.content_type = std::string(content_type_for(key));
        response.body = std::move(*bytes);
        if (ends_with(key, ".html")) {
            // Hashes are looked up by the answering key, so a fallback to the index page carries
            // the index page's own script hashes.
            const std::vector<std::string_view> hashes = assets.script_hashes_for(key);
            response.headers.emplace_back("Content-Security-Policy", csp_header(policy, hashes));
        }
        return response;
    }
    AssetResponse missing;
    missing.status = 404;
    missing.content_type = "text/plain";
    const std::string_view text = "not found";
    missing.body.assign(text.begin(), text.end());
    return missing;
}

}  // namespace vesk_shell
