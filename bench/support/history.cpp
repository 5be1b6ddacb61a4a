/*
 * Fills a store through its own operations rather than by direct inserts. The peer list is settled
 * first, which may add contacts; then notifications are switched off, the messages go in oldest
 * first, every conversation is marked read, and the saved settings are put back last. The first
 * call that fails ends the fill and its error is returned.
 */
#include "bench/support/history.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "core/crypto/identity.hpp"
#include "core/crypto/uuid.hpp"
#include "core/relay/transport.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"

namespace vesk_bench {

using namespace vesk_client_core;

namespace {

// Texts of a few lengths, as a conversation has them.
std::string content_of(std::size_t index) {
    static constexpr const char* tails[] = {
        "",
        ", à tout à l’heure",
        ", je t’envoie le reste ce soir quand je serai rentré à la maison",
        ". Rendez-vous devant la gare, le train part à huit heures et quart, n’oublie "
        "pas les billets ni le parapluie, la météo annonce de la pluie toute la journée",
    };
    // The number shown is one above the index: index 5 gives "message 6" with the second tail,
    // since 5 % 4 is 1.
    return "message " + std::to_string(index + 1) + " de l’historique" + tails[index % 4];
}

// The opened peer goes in first, so message 0 is its own and the list is never empty, even for
// shape.contacts 0. Stored contacts fill the next places, skipping that peer so that it takes only
// one turn per round.
Result<std::vector<std::string>> peers_of(const store::Database& store,
                                          const store::Session& session,
                                          const HistoryShape& shape, std::uint64_t now) {
    VESK_TRY_ASSIGN(const model::Snapshot snapshot, store.snapshot(session));
    std::vector<std::string> peers{shape.peer};
    for (const model::Contact& contact : snapshot.contacts) {
        if (peers.size() < shape.contacts && contact.identity_public_key != shape.peer) {
            peers.push_back(contact.identity_public_key);
        }
    }
    // With three contacts wanted and only the peer stored, this makes "Contact 1" and "Contact 2".
    // Only the public keys are kept; the generated identity is dropped at the end of each turn.
    while (peers.size() < shape.contacts) {
        VESK_TRY_ASSIGN(const crypto::Identity identity, crypto::Identity::generate());
        std::optional<std::string> id = crypto::random_uuid();
        if (!id) {
            return Error::StorageFailed;
        }
        model::Contact contact;
        contact.id = std::move(*id);
        contact.identity_public_key = std::string(identity.identity_public_key.view());
        contact.encryption_public_key = std::string(identity.encryption_public_key.view());
        contact.name = "Contact " + std::to_string(peers.size());
        contact.added_at = static_cast<double>(now);
        VESK_TRY(store.put_contact(session, contact));
        peers.push_back(contact.identity_public_key);
    }
    return peers;
}

}  // namespace

Result<void> fill_history(const store::Database& store, const store::Session& session,
                          const HistoryShape& shape) {
    const std::uint64_t now = transport::SystemClock().now_ms();
    VESK_TRY_ASSIGN(const std::vector<std::string> peers, peers_of(store, session, shape, now));
    VESK_TRY_ASSIGN(const model::ReceptionSettings settings,
                    store.read_value<model::ReceptionSettings>(session, "settings"));
    // Changes a copy, because the untouched original is what the last line writes back.
    model::ReceptionSettings quiet = settings;
    quiet.notifications_enabled = false;
    VESK_TRY(store.update_settings(session, quiet));

    const std::uint64_t minute = 60'000;
    // For 3 messages the first is stamped now minus 4 minutes and the last now minus 2, so none
    // reaches the present.
    const std::uint64_t first = now - (shape.messages + 1) * minute;
    for (std::size_t i = 0; i < shape.messages; ++i) {
        const std::string& peer = peers[i % peers.size()];
        model::Message message;
        message.id = "history-" + std::to_string(i + 1);
        message.content = content_of(i);
        message.timestamp = json::Value(first + i * minute);
        // Indexes 2, 5, 8 and so on are sent; from and to below follow this flag.
        message.sent = i % 3 == 2;
        message.from = message.sent ? session.identity : peer;
        message.to = message.sent ? peer : session.identity;
        if (message.sent) {
            VESK_TRY(store.record_sent(session, message));
        } else {
            VESK_TRY(store.receive(session, message, std::nullopt));
        }
    }
    for (const std::string& peer : peers) {
        VESK_TRY(store.mark_read(session, peer));
    }
    return store.update_settings(session, settings);
}

}  // namespace vesk_bench
