/*
 * Checks the title, body and group that Notification::prepare builds from a contact name, a
 * message and a content level. The name is trimmed first, and whether anything is left decides
 * between the real texts and the generic ones. The body is cut by Unicode characters, and the
 * group is a hash of the two parties that depends on neither the message nor the level.
 */
#include "core/crypto/notification.hpp"

#include <gtest/gtest.h>

#include "core/crypto/codec.hpp"

namespace vesk_client_core::notifications {
namespace {

using model::NotificationContent;

// These are the identity public keys of the first two derivation cases in identity_test.cpp. The
// group test also passes "A" and "B", so prepare does not require real keys.
constexpr std::string_view account = "FHJAGbQfIQk3BuZ81OSUm6NaSn6CEjJFU6RL-aYRYdE";
constexpr std::string_view peer = "y-OHD2lDls03mcp5V_kipBpIRakdOR8P2Sseyd0TAB8";
constexpr std::string_view generic_body = "Nouveau message sur Vesk";

// Fixes the id and both parties, so that a test varies only the name, the message and the level.
Notification prepare(std::optional<std::string_view> name, std::string_view preview,
                     NotificationContent level) {
    return Notification::prepare("id-1", account, peer, name, preview, level);
}

// Every character with the Unicode White_Space property, as UTF-8.
const std::string white_space =
    "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80"
    "\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86"
    "\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A"
    "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";

TEST(Notification, TitleAndBodyByLevel) {
    struct Case {
        std::optional<std::string_view> name;
        NotificationContent level;
        std::string_view title;
        std::string_view body;
    };
    const std::string_view message = "Salut !";
    // Generic ignores even a known name. Contact shows the name and keeps the generic body.
    // Preview shows the message only with a usable name; without one it falls back to both generic
    // texts, so a message never appears under a title that does not name its sender. Spaces inside
    // a name are kept.
    const Case cases[] = {
        {"Alice", NotificationContent::Generic, "Vesk", generic_body},
        {std::nullopt, NotificationContent::Generic, "Vesk", generic_body},
        {"  \tAlice \t ", NotificationContent::Contact, "Alice", generic_body},
        {std::nullopt, NotificationContent::Contact, "Vesk", generic_body},
        {"", NotificationContent::Contact, "Vesk", generic_body},
        {"    ", NotificationContent::Contact, "Vesk", generic_body},
        {" Alice ", NotificationContent::Preview, "Alice", message},
        {std::nullopt, NotificationContent::Preview, "Vesk", generic_body},
        {"", NotificationContent::Preview, "Vesk", generic_body},
        {" \t\n", NotificationContent::Preview, "Vesk", generic_body},
        {"Jean  Paul", NotificationContent::Contact, "Jean  Paul", generic_body},
    };
    for (const Case& c : cases) {
        const Notification n = prepare(c.name, message, c.level);
        EXPECT_EQ(n.title, c.title) << c.name.value_or("(none)");
        EXPECT_EQ(n.body, c.body) << c.name.value_or("(none)");
        EXPECT_EQ(n.id, "id-1");
    }
}

TEST(Notification, TrimsEveryUnicodeWhiteSpaceCharacter) {
    // The wide space U+2003 inside the name is itself white space, so its survival shows that only
    // the two ends are trimmed.
    const std::string name = white_space + "Zo\xC3\xA9 \xE2\x80\x83 L." + white_space;
    EXPECT_EQ(prepare(name, "", NotificationContent::Contact).title, "Zo\xC3\xA9 \xE2\x80\x83 L.");
    // Only white space: no usable name.
    EXPECT_EQ(prepare(white_space, "x", NotificationContent::Preview).title, "Vesk");
    EXPECT_EQ(prepare(white_space, "x", NotificationContent::Preview).body, generic_body);
    // Each one alone on both sides.
    for (std::size_t i = 0; i < white_space.size();) {
        std::size_t length = 1;
        // UTF-8 continuation bytes have the form 10xxxxxx, which the mask C0 reduces to 80. A tab
        // gives length 1, C2 A0 gives 2 and E1 9A 80 gives 3.
        while (i + length < white_space.size() &&
               (static_cast<unsigned char>(white_space[i + length]) & 0xC0) == 0x80) {
            ++length;
        }
        const std::string one = white_space.substr(i, length);
        EXPECT_EQ(prepare(one + "Bob" + one, "", NotificationContent::Contact).title, "Bob")
            << "character at byte " << i;
        i += length;
    }
    // Characters without the property stay: zero width space, word joiner,
    // byte order mark, Mongolian vowel separator.
    for (const std::string_view kept :
         {"\xE2\x80\x8B", "\xE2\x81\xA0", "\xEF\xBB\xBF", "\xE1\xA0\x8E"}) {
        // Trimming that also removed invisible characters would change this name, so the whole
        // string is expected back.
        const std::string name = std::string(kept) + "Bob" + std::string(kept);
        EXPECT_EQ(prepare(name, "", NotificationContent::Contact).title, name);
    }
}

TEST(Notification, PreviewBodyIsTheFirst120Scalars) {
    const std::string long_name(500, 'N');
    const std::string content(200, 'a');
    const Notification n = prepare(long_name, content, NotificationContent::Preview);
    // The limit of 120 applies to the body only; a title of 500 characters passes uncut.
    EXPECT_EQ(n.title, long_name);
    EXPECT_EQ(n.body, content.substr(0, 120));

    // A text of exactly 120 characters is returned whole, with no mark added at the limit.
    EXPECT_EQ(prepare("N", std::string(120, 'b'), NotificationContent::Preview).body,
              std::string(120, 'b'));
    // An empty message with a usable name gives an empty body and not the generic one.
    EXPECT_EQ(prepare("N", "", NotificationContent::Preview).body, "");
    // Not trimmed: leading white space and line breaks stay.
    EXPECT_EQ(prepare("N", "\n  ligne\n", NotificationContent::Preview).body, "\n  ligne\n");

    // 121 characters of four bytes each give 120 characters, 480 bytes.
    std::string wide;
    for (int i = 0; i < 121; ++i) {
        wide += "\xF0\x9F\x98\x80";
    }
    const std::string body = prepare("N", wide, NotificationContent::Preview).body;
    // A limit of 120 bytes would stop after 30 of these characters, and one of 120 UTF-16 units
    // after 60.
    EXPECT_EQ(body.size(), 480u);
    EXPECT_EQ(body, wide.substr(0, 480));

    // Mixed widths are counted by scalar values, not bytes or UTF-16 units.
    std::string mixed;
    for (int i = 0; i < 40; ++i) {
        mixed += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // 4 scalars, 10 bytes
    }
    // 120 scalars are 30 repeats of 4, and 30 times 10 bytes gives 300. Counted in UTF-16 units a
    // repeat is 5 long, so the cut would fall after 24 repeats, at 240 bytes.
    EXPECT_EQ(prepare("N", mixed, NotificationContent::Preview).body, mixed.substr(0, 300));
}

// The group ties together notifications of one conversation, so it must stay the same when the id,
// name, message and level change.
TEST(Notification, GroupIsTheConversationHash) {
    const Notification a = prepare("A", "x", NotificationContent::Generic);
    const Notification b = Notification::prepare("id-2", account, peer, std::nullopt, "y",
                                                 NotificationContent::Preview);
    EXPECT_EQ(a.group, b.group);
    // A SHA-256 hash has 32 bytes, which take 43 base64url characters without padding.
    EXPECT_EQ(a.group.size(), 43u);
    EXPECT_EQ(a.group,
              crypto::request_hash(json::Value(json::Array{
                  json::Value("vesk-conversation"), json::Value(account), json::Value(peer)})));
    // Account and peer are hashed in order, so the same two keys seen from the other side form a
    // different group.
    const Notification swapped = Notification::prepare("id-3", peer, account, std::nullopt, "",
                                                       NotificationContent::Generic);
    EXPECT_NE(swapped.group, a.group);
    // SHA-256 of ["vesk-conversation","A","B"], computed independently.
    EXPECT_EQ(
        Notification::prepare("i", "A", "B", std::nullopt, "", NotificationContent::Generic).group,
        "R5BsBfe_lxIsrJWWewjarFUC-99CxNCov40qNVcTwB8");
}

}  // namespace
}  // namespace vesk_client_core::notifications
