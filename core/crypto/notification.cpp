#include "core/crypto/notification.hpp"

#include <algorithm>
#include <cstdint>

#include "core/crypto/codec.hpp"

namespace vesk_client_core::notifications {

namespace {

constexpr std::string_view generic_title = "Vesk";
constexpr std::string_view generic_body = "Nouveau message sur Vesk";
constexpr std::size_t preview_scalars = 120;

bool is_continuation(unsigned char byte) noexcept {
    return (byte & 0xC0) == 0x80;
}

// The scalar value of the UTF-8 sequence of `length` bytes at `p`.
char32_t decode_at(const unsigned char* p, std::size_t length) noexcept {
    switch (length) {
        case 1:
            return p[0];
        case 2:
            return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        case 3:
            return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        default:
            return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
                   (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
}

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::size_t sequence_length(unsigned char lead) noexcept {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    return 4;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        const std::size_t length = std::min(sequence_length(bytes[begin]), end - begin);
        if (!is_white_space(decode_at(bytes + begin, length))) {
            break;
        }
        begin += length;
    }
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(bytes[start])) {
            --start;
        }
        if (!is_white_space(decode_at(bytes + start, end - start))) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_scalars(std::string_view text, std::size_t count) noexcept {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(text[i]))) {
            if (seen == count) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

std::string conversation_group(std::string_view account, std::string_view peer) {
    return crypto::request_hash(json::Value(
        json::Array{json::Value("vesk-conversation"), json::Value(account), json::Value(peer)}));
}

Notification Notification::prepare(std::string id, std::string_view account, std::string_view peer,
                                   std::optional<std::string_view> name, std::string_view preview,
                                   model::NotificationContent level) {
    std::optional<std::string_view> usable;
    if (name) {
        const std::string_view trimmed = trim_unicode_whitespace(*name);
        if (!trimmed.empty()) {
            usable = trimmed;
        }
    }
    Notification n;
    n.id = std::move(id);
    n.group = conversation_group(account, peer);
    n.title = std::string(generic_title);
    n.body = std::string(generic_body);
    if (usable && level != model::NotificationContent::Generic) {
        n.title = std::string(*usable);
        if (level == model::NotificationContent::Preview) {
            n.body = std::string(first_scalars(preview, preview_scalars));
        }
    }
    return n;
}

}  // namespace vesk_client_core::notifications
