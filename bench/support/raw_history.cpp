/*
 * Builds benchmark data that depends only on its numbers, so two runs write the same keys and
 * messages. The writers prepare their statements on the caller's connection and leave beginning,
 * committing and finalizing to the caller.
 */
#include "bench/support/raw_history.hpp"

#include <array>
#include <string_view>

#include "core/crypto/codec.hpp"
#include "core/value/json.hpp"
#include "core/value/record.hpp"

namespace vesk_bench {

using namespace vesk_client_core;

namespace {}  // namespace

std::string seeded_key(int seed) {
    // Arithmetic wraps at 256: seed 1 starts 32, 39, 46, and seed 257 gives the same bytes. Seeds
    // that must yield different keys have to lie within a span of 256.
    std::array<std::uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed * 31 + static_cast<int>(i) * 7 + 1);
    }
    return crypto::encode(bytes);
}

// Texts are built by appending, which g++ 12 at -O3 does not mistake for an
// overlapping copy as it does "literal" + std::to_string(n).
std::string numbered(std::string_view prefix, std::uint64_t n, std::string_view suffix = {}) {
    std::string text(prefix);
    text.append(std::to_string(n)).append(suffix);
    return text;
}

model::Message numbered_message(const std::string& me, const std::string& peer, std::uint64_t n,
                                bool sent) {
    // Both the id and the timestamp come from n, so a number must not be reused within a store;
    // each message is one millisecond later than the one before.
    return model::Message{numbered("id-", n),
                          numbered("message number ", n, " with a few words of text"),
                          sent ? me : peer,
                          sent ? peer : me,
                          json::Value(1'700'000'000'000 + n),
                          sent};
}

void write_contacts(BareSqlite& raw, const std::vector<std::string>& peers) {
    sqlite3_stmt* contact = raw.prepare("INSERT INTO contacts VALUES(?1,?2)");
    for (std::size_t p = 0; p < peers.size(); ++p) {
        const model::Contact record{numbered("c", p), peers[p],
                                    seeded_key(500 + static_cast<int>(p)), numbered("Peer ", p),
                                    1.7e12};
        raw.run(contact, {peers[p], json::to_text(record).value()});
    }
}

// Needs at least one peer when there are messages to write, as the peer is picked by remainder.
// Conversations are plainly inserted and their peer is unique, so these peers must not have a row
// yet.
void write_history(BareSqlite& raw, const std::string& me, const std::vector<std::string>& peers,
                   std::uint64_t from, std::uint64_t to) {
    sqlite3_stmt* conversation = raw.prepare("INSERT INTO conversations VALUES(?1,?2)");
    sqlite3_stmt* message =
        raw.prepare("INSERT INTO messages(peer,id,sent,body) VALUES(?1,?2,?3,?4)");
    sqlite3_stmt* notification =
        raw.prepare("INSERT INTO notifications VALUES(?1,?2,?3,'suppressed')");
    const std::size_t count = peers.size();
    std::vector<model::Conversation> summaries(count);
    for (std::uint64_t n = from; n < to; ++n) {
        const std::string& peer = peers[n % count];
        // Uses the absolute number, not the distance from `from`: with 100 peers, 0 to 99 are
        // received, 100 to 199 sent, and 250 is received from peer 50.
        const bool sent = (n / count) % 2 == 1;
        const model::Message m = numbered_message(me, peer, n, sent);
        // The JSON text is a temporary that lives until this statement ends, long enough because
        // run steps the insert to its end.
        raw.run(message, {peer, m.id, sent ? "1" : "0", json::to_text(m).value()});
        if (!sent) {
            raw.run(notification, {"n-" + m.id, peer, m.id});
        }
        // Later messages overwrite earlier ones, which leaves the newest; the final 0 is the
        // unread count.
        summaries[n % count] = {peer, m.content, m.timestamp, 0};
    }
    for (std::size_t p = 0; p < count; ++p) {
        // A peer that got no message still has a default summary, so its key is set here.
        summaries[p].peer_public_key = peers[p];
        raw.run(conversation, {peers[p], json::to_text(summaries[p]).value()});
    }
}

}  // namespace vesk_bench
