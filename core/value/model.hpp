#pragma once

// The plain records that every layer of the core exchanges, with their one
// JSON form (reader and writer from core/value/record.hpp).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value/json.hpp"
#include "core/value/record.hpp"

namespace vesk_client_core::model {

// The largest valid timestamp (milliseconds since the Unix epoch) of stored
// messages, envelopes, authorisations and relay answers: the last
// millisecond an ECMAScript date holds.
inline constexpr std::uint64_t max_timestamp = 8'640'000'000'000'000;

// A person the user can write to.
struct Contact {
    std::string id;
    std::string identity_public_key;
    std::string encryption_public_key;
    std::optional<std::string> name;  // left out of the JSON when absent
    double added_at = 0;
};

// One message of a conversation, sent or received. The peer under which it is
// filed is `to` for a sent message and `from` for a received one.
struct Message {
    std::string id;
    std::string content;
    std::string from;
    std::string to;
    json::Value timestamp;  // any JSON value; the store decides validity
    bool sent = false;

    const std::string& peer() const noexcept { return sent ? to : from; }

    // Equal texts and flag, timestamps equal as JSON values (5 and 5.0 differ).
    friend bool operator==(const Message&, const Message&) = default;
};

// The summary of the conversation with one peer.
struct Conversation {
    std::string peer_public_key;
    std::string last_message;
    json::Value last_message_at;  // null while there is none
    std::uint64_t unread = 0;
};

// A relay that the client has learned, with its pinned key.
struct KnownRelay {
    std::string address;
    std::string public_key;
    std::uint64_t seen_at = 0;
    std::uint32_t failures = 0;
};

// The learned relay state (meta "relayState").
struct RelayState {
    std::vector<KnownRelay> contacts;
    std::optional<std::uint64_t> last_discovery;
    std::optional<std::string> last_source;
};

// The entry pinned for the address text: the first of the contacts with that
// address, in list order; null when there is none.
inline const KnownRelay* pinned_entry(const RelayState& state, std::string_view address) noexcept {
    for (const KnownRelay& entry : state.contacts) {
        if (entry.address == address) {
            return &entry;
        }
    }
    return nullptr;
}
inline KnownRelay* pinned_entry(RelayState& state, std::string_view address) noexcept {
    return const_cast<KnownRelay*>(pinned_entry(std::as_const(state), address));
}

enum class RelayMode : std::uint8_t { Configured, Automatic };

enum class NotificationContent : std::uint8_t { Generic, Contact, Preview };

// The user's reception settings (meta "settings").
struct ReceptionSettings {
    bool background_enabled = false;
    bool notifications_enabled = false;
    NotificationContent notification_content = NotificationContent::Generic;
};

using MessageMap = std::map<std::string, std::vector<Message>>;

// The whole local state for the web interface; only ever written.
struct Snapshot {
    std::vector<Contact> contacts;
    std::vector<Conversation> conversations;
    MessageMap messages;  // keys in ascending byte order
    std::vector<std::string> origins;
    RelayMode relay_mode = RelayMode::Configured;
    RelayState relay_state;
    ReceptionSettings settings;
    std::uint64_t revision = 0;
};

// The web interface's former data, handed over once for the migration.
struct LegacyData {
    std::vector<Contact> contacts;
    std::vector<Conversation> conversations;
    MessageMap messages;
    std::vector<std::string> origins;
    RelayMode relay_mode = RelayMode::Configured;
    RelayState relay_state;
};

}  // namespace vesk_client_core::model

namespace vesk_client_core::json {

template <>
struct EnumTraits<model::RelayMode> {
    static constexpr std::array<std::string_view, 2> names{"configured", "automatic"};
};

template <>
struct EnumTraits<model::NotificationContent> {
    static constexpr std::array<std::string_view, 3> names{"generic", "contact", "preview"};
};

template <>
struct RecordTraits<model::Contact> {
    using R = model::Contact;
    static constexpr std::string_view name = "struct Contact";
    static constexpr auto fields =
        std::make_tuple(field("id", &R::id), field("identityPublicKey", &R::identity_public_key),
                        field("encryptionPublicKey", &R::encryption_public_key),
                        omitted_when_absent("name", &R::name), field("addedAt", &R::added_at));
};

template <>
struct RecordTraits<model::Message> {
    using R = model::Message;
    static constexpr std::string_view name = "struct Message";
    static constexpr auto fields = std::make_tuple(
        field("id", &R::id), field("content", &R::content), field("from", &R::from),
        field("to", &R::to), field("timestamp", &R::timestamp), field("sent", &R::sent));
};

template <>
struct RecordTraits<model::Conversation> {
    using R = model::Conversation;
    static constexpr std::string_view name = "struct Conversation";
    static constexpr auto fields = std::make_tuple(
        field("peerPublicKey", &R::peer_public_key), field("lastMessage", &R::last_message),
        field("lastMessageAt", &R::last_message_at), field("unread", &R::unread));
};

template <>
struct RecordTraits<model::KnownRelay> {
    using R = model::KnownRelay;
    static constexpr std::string_view name = "struct KnownRelay";
    static constexpr auto fields =
        std::make_tuple(field("address", &R::address), field("publicKey", &R::public_key),
                        field("seenAt", &R::seen_at), field("failures", &R::failures));
};

template <>
struct RecordTraits<model::RelayState> {
    using R = model::RelayState;
    static constexpr std::string_view name = "struct RelayState";
    static constexpr auto fields =
        std::make_tuple(field("contacts", &R::contacts), field("lastDiscovery", &R::last_discovery),
                        field("lastSource", &R::last_source));
};

template <>
struct RecordTraits<model::ReceptionSettings> {
    using R = model::ReceptionSettings;
    static constexpr std::string_view name = "struct ReceptionSettings";
    static constexpr auto fields =
        std::make_tuple(field("backgroundEnabled", &R::background_enabled),
                        field("notificationsEnabled", &R::notifications_enabled),
                        field("notificationContent", &R::notification_content));
};

template <>
struct RecordTraits<model::Snapshot> {
    using R = model::Snapshot;
    static constexpr std::string_view name = "struct Snapshot";
    static constexpr auto fields =
        std::make_tuple(field("contacts", &R::contacts), field("conversations", &R::conversations),
                        field("messages", &R::messages), field("origins", &R::origins),
                        field("relayMode", &R::relay_mode), field("relayState", &R::relay_state),
                        field("settings", &R::settings), field("revision", &R::revision));
};

template <>
struct RecordTraits<model::LegacyData> {
    using R = model::LegacyData;
    static constexpr std::string_view name = "struct LegacyData";
    static constexpr auto fields =
        std::make_tuple(field("contacts", &R::contacts), field("conversations", &R::conversations),
                        field("messages", &R::messages), field("origins", &R::origins),
                        field("relayMode", &R::relay_mode), field("relayState", &R::relay_state));
};

}  // namespace vesk_client_core::json
