#pragma once

// Unicode White_Space (PropList.txt): the 25 code points that count as white
// space, and trimming them off both ends of UTF-8 text.

#include <string_view>

namespace client_lib::native {

// Whether the code point has the White_Space property.
bool is_white_space(char32_t code_point) noexcept;

// The text without its leading and trailing White_Space characters. The text
// must be valid UTF-8; white space inside it is left alone.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace client_lib::native
