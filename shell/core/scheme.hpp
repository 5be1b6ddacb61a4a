#pragma once

// The application's own URI scheme: pages are served as vesk://app/PATH.

#include <string_view>

namespace vesk_shell {

inline constexpr std::string_view scheme = "vesk";
inline constexpr std::string_view scheme_host = "app";
inline constexpr std::string_view app_origin = "vesk://app";

// Whether the address is one of the application's own pages: exactly the
// origin, or the origin followed by "/", "?" or "#" and anything.
bool is_app_page(std::string_view uri) noexcept;

}  // namespace vesk_shell
