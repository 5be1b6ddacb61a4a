#pragma once

// Answering a request on the application's scheme, as a pure function.
//
// The path loses its query and fragment, one trailing "/" and its percent
// escapes; an empty path is "/index.html". The candidates PATH, PATH.html,
// PATH/index.html and "/index.html" are tried in order and the first whose
// stream decodes answers. A key ending in ".html" carries the policy header.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/assets.hpp"
#include "shell/core/csp.hpp"

namespace vesk_shell {

struct AssetResponse {
    int status = 404;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::uint8_t> body;
    std::string key;  // the table path that answered; empty when none
};

// The path of an address on the application's scheme ("vesk://app/x?y" →
// "/x?y"); an address of another scheme or host gives "/".
std::string path_of_uri(std::string_view uri);

// The lookup path of a request path: query and fragment cut, one trailing "/"
// removed, percent escapes decoded, a leading "/" ensured, empty → "/index.html".
std::string lookup_path(std::string_view request_path);

std::string_view content_type_for(std::string_view key);

// 200 with the decoded bytes, or 404 ("text/plain") when even "/index.html"
// does not decode; never an empty 200.
AssetResponse serve_asset(const AssetTable& assets, const Csp& policy,
                          std::string_view request_path);

}  // namespace vesk_shell
