/*
 * Turns the text of an update feed into an Offer, no offer, or a Failure that says what is wrong.
 * read_feed walks the JSON from the top, checking each member's type before reading it, and leaves
 * the platform's own entry to read_entry. The version comparison comes after the checks, so a
 * malformed feed is reported even when it holds nothing newer.
 */
#include "shell/updater/feed.hpp"

#include "core/value/json.hpp"

namespace vesk_shell::updater {
namespace json = vesk_client_core::json;
namespace {

Failure malformed(std::string_view reason) {
    return Failure{"the update feed is malformed: " + std::string(reason)};
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != scheme[i]) {
            return false;
        }
    }
    return true;
}

// An optional text member: absent or null gives none.
Outcome<std::optional<std::string>> optional_text(const json::Object& object,
                                                  std::string_view key) {
    const json::Value* value = object.find(key);
    if (value == nullptr || value->is_null()) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        std::string message = "\"";
        message.append(key).append("\" is not a text");
        return malformed(message);
    }
    return std::optional<std::string>(value->as_string());
}

// Fills in only the URL and the signature; read_feed adds the members shared by all platforms. The
// signature is merely required to be non-empty here, and its format is first checked by
// parse_signature at install time.
Outcome<Offer> read_entry(const json::Value& entry, std::string_view platform) {
    std::string where = "the entry for " + std::string(platform);
    if (!entry.is_object()) {
        return malformed(where + " is not an object");
    }
    const json::Value* url = entry.as_object().find("url");
    if (url == nullptr || !url->is_string() || !is_https(url->as_string())) {
        return malformed(where + " has no https \"url\"");
    }
    const json::Value* signature = entry.as_object().find("signature");
    if (signature == nullptr || !signature->is_string() || signature->as_string().empty()) {
        return malformed(where + " has no \"signature\"");
    }
    Offer offer;
    offer.url = url->as_string();
    offer.signature = signature->as_string();
    return offer;
}

}  // namespace

Outcome<std::optional<Offer>> read_feed(std::string_view text, const Version& running,
                                        std::string_view platform) {
    auto parsed = json::parse(text);
    if (!parsed) {
        return malformed("not JSON (" + parsed.error().message + ")");
    }
    if (!parsed->is_object()) {
        return malformed("not a JSON object");
    }
    const json::Object& feed = parsed->as_object();

    const json::Value* version_text = feed.find("version");
    if (version_text == nullptr || !version_text->is_string()) {
        return malformed("no \"version\"");
    }
    std::optional<Version> version = parse_version(version_text->as_string());
    if (!version) {
        return malformed("\"" + version_text->as_string() + "\" is not a semantic version");
    }
    VESK_TRY_ASSIGN(std::optional<std::string> notes, optional_text(feed, "notes"));
    VESK_TRY_ASSIGN(std::optional<std::string> date, optional_text(feed, "pub_date"));
    const json::Value* platforms = feed.find("platforms");
    if (platforms == nullptr || !platforms->is_object()) {
        return malformed("no \"platforms\" object");
    }
    const json::Value* entry = platforms->as_object().find(platform);
    std::optional<Offer> offer;
    // A platform without an entry is no failure: offer stays empty. Entries for other platforms
    // are not looked at, so a mistake in one of them goes unreported.
    if (entry != nullptr) {
        VESK_TRY_ASSIGN(offer, read_entry(*entry, platform));
    }

    // An equal version gives no offer either: with 0.4.0 running, a feed at 0.4.0 yields none and
    // one at 0.4.1 yields the offer.
    if (!offer || !(*version > running)) {
        return std::optional<Offer>();
    }
    offer->version = version_text->as_string();
    offer->notes = std::move(notes);
    offer->date = std::move(date);
    return offer;
}

}  // namespace vesk_shell::updater
