#pragma once

// The content-security policy as the description stores it and as the asset
// server writes it into a page's header.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk_shell {

struct CspDirective {
    std::string name;
    std::string sources;  // space-separated
};

struct Csp {
    std::vector<CspDirective> directives;  // in insertion order
    void insert(std::string name, std::string sources);
};

// The stored directives ("NAME SOURCES", joined by "; "), then
// "script-src 'self' HASH…" with the hashes in order.
std::string csp_header(const Csp& policy, std::span<const std::string_view> script_hashes);

}  // namespace vesk_shell
