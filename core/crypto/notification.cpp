/*
 * Builds the text of a local notification in one pass with no failure path. prepare starts from
 * fixed generic texts and replaces them only when the contact name still has content after
 * trimming and the level allows it, so a blank name hides the message too. Trimming and cutting
 * both walk the UTF-8 with next_utf8 and return views into the caller's text, which must outlive
 * them; prepare copies those views into the strings it returns.
 */
#include "core/crypto/notification.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "core/crypto/codec.hpp"
#include "core/crypto/utf8.hpp"

namespace vesk_client_core::notifications {

namespace {

constexpr std::string_view generic_title = "Vesk";
constexpr std::string_view generic_body = "Nouveau message sur Vesk";
constexpr std::size_t preview_scalars = 120;

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
    const std::span<const std::uint8_t> bytes = bytes_of(text);
    // From the start of the first scalar without the property to the end of
    // the last one.
    std::size_t begin = text.size();
    // These start values are crossed on purpose: if no scalar has content, begin stays at the size
    // and end at 0, and the result is empty.
    std::size_t end = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const crypto::Utf8Step step = crypto::next_utf8(bytes.subspan(i));
        // Malformed bytes count as content, so they are kept. For two spaces, "Léa" and one space,
        // begin becomes 2 and end 6, since é takes two bytes, and substr(2, 4) is returned.
        if (!step.valid || !is_white_space(step.scalar)) {
            begin = std::min(begin, i);
            end = i + step.length;
        }
        i += step.length;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string_view first_scalars(std::string_view text, std::size_t count) noexcept {
    const std::span<const std::uint8_t> bytes = bytes_of(text);
    std::size_t i = 0;
    for (std::size_t seen = 0; seen < count && i < bytes.size(); ++seen) {
        // A malformed sequence counts as one scalar. Moving by whole steps means the cut never
        // falls inside a valid multi-byte character.
        i += crypto::next_utf8(bytes.subspan(i)).length;
    }
    return text.substr(0, i);
}

std::string conversation_group(std::string_view account, std::string_view peer) {
    // Order matters: swapping account and peer gives a different array to hash. Separate array
    // elements also keep the boundary between the two texts, which plain joining would lose.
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
