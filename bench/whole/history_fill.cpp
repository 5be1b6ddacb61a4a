// vesk_history_fill: writes a history into a user's store before the program
// starts, for the whole-program benchmark (bench/support/history.hpp), then
// times the snapshot of the filled store as the host builds it.
//
//   vesk_history_fill DATABASE MESSAGES CONTACTS PEER_IDENTITY_KEY
//
// The store must hold an identity and the peer as a contact. It writes one
// line "filled MESSAGES CONTACTS SECONDS" and one "snapshot BYTES MILLISECONDS"
// (the store's snapshot and its JSON text, the median of five), and exits
// with 1 and a line on standard error on any failure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/history.hpp"
#include "core/store/database.hpp"
#include "core/value/error.hpp"
#include "core/value/json.hpp"

namespace {

using namespace vesk_client_core;
using Clock = std::chrono::steady_clock;

int fail(const char* what, Error error) {
    std::fprintf(stderr, "vesk_history_fill: %s: %.*s\n", what,
                 static_cast<int>(error::display(error).size()), error::display(error).data());
    return 1;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: vesk_history_fill DATABASE MESSAGES CONTACTS PEER_IDENTITY_KEY\n");
        return 2;
    }
    auto store = store::Database::open(argv[1]);
    if (!store) {
        return fail("open", store.error());
    }
    auto session = store->session();
    if (!session || !*session) {
        return fail("session", session ? Error::StorageFailed : session.error());
    }
    vesk_bench::HistoryShape shape;
    shape.messages = std::strtoul(argv[2], nullptr, 10);
    shape.contacts = std::max<std::size_t>(1, std::strtoul(argv[3], nullptr, 10));
    shape.peer = argv[4];
    const Clock::time_point started = Clock::now();
    if (auto filled = vesk_bench::fill_history(*store, **session, shape); !filled) {
        return fail("fill", filled.error());
    }
    std::printf("filled %zu %zu %.1f\n", shape.messages, shape.contacts, seconds_since(started));

    std::vector<double> times;
    std::size_t bytes = 0;
    for (int round = 0; round < 5; ++round) {
        const Clock::time_point start = Clock::now();
        auto snapshot = store->snapshot(**session);
        if (!snapshot) {
            return fail("snapshot", snapshot.error());
        }
        auto text = json::to_text(*snapshot);
        if (!text) {
            std::fprintf(stderr, "vesk_history_fill: the snapshot's text\n");
            return 1;
        }
        times.push_back(seconds_since(start) * 1000);
        bytes = text->size();
    }
    std::sort(times.begin(), times.end());
    std::printf("snapshot %zu %.1f\n", bytes, times[times.size() / 2]);
    return 0;
}
