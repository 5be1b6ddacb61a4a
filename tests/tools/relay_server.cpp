// vesk_test_relay: the test relay of tests/support as a program of its own,
// for the tests and benchmarks that run the whole program in other processes.
//
// It listens on 127.0.0.1 with a port of its own, writes one line
// "ADDRESS PUBLIC_KEY" on standard output, then reads commands, one a line, on
// standard input and answers each with one line; it stops at the end of its
// input (so it ends with the process that started it) or on SIGTERM.
//
//   sender
//       makes a new sender identity; answers "IDENTITY_KEY ENCRYPTION_KEY"
//   backlog IDENTITY_KEY ENCRYPTION_KEY COUNT
//       seals COUNT envelopes from the sender (a new one when there is none)
//       to the recipient with these public keys ("message N of the backlog",
//       N from 1) and keeps them for the recipient; answers the sender's keys
//   stored IDENTITY_KEY
//       answers the count of envelopes waiting for the recipient
//   requests TYPE
//       answers the count of requests of the type received so far ("*": any)
#include <signal.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "core/crypto/codec.hpp"
#include "core/crypto/envelope.hpp"
#include "core/crypto/identity.hpp"
#include "core/crypto/random.hpp"
#include "core/relay/transport.hpp"
#include "core/value/json.hpp"
#include "tests/support/test_relay.hpp"

namespace {

using namespace vesk_client_core;

std::string keys_of(const crypto::Identity& identity) {
    return std::string(identity.identity_public_key.view()) + " " +
           std::string(identity.encryption_public_key.view());
}

std::string backlog(test_support::TestRelay& relay, const crypto::Identity& sender,
                    const std::string& identity_key, const std::string& encryption_key,
                    unsigned long count) {
    const std::uint64_t now = transport::SystemClock().now_ms();
    for (unsigned long i = 1; i <= count; ++i) {
        std::array<std::uint8_t, 24> nonce{};
        if (!crypto::fill_random(nonce)) {
            return "error random";
        }
        const std::string text = "message " + std::to_string(i) + " of the backlog";
        auto envelope = crypto::Envelope::encrypt(sender, identity_key, encryption_key,
                                                  crypto::as_bytes(text), now + i,
                                                  "backlog-" + std::to_string(now) + "-" +
                                                      std::to_string(i),
                                                  nonce);
        if (!envelope) {
            return "error " + std::string(error::display(envelope.error()));
        }
        relay.deposit(identity_key, json::to_value(*envelope));
    }
    return keys_of(sender);
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    test_support::TestRelay relay;
    std::cout << relay.address() << " " << relay.public_key() << std::endl;
    std::optional<crypto::Identity> sender;
    const auto new_sender = [&]() -> bool {
        auto made = crypto::Identity::generate();
        if (made) {
            sender.emplace(std::move(made).value());
        }
        return made.has_value();
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string answer = "error unknown command";
        if (command == "sender") {
            answer = new_sender() ? keys_of(*sender) : "error identity";
        } else if (command == "backlog") {
            std::string identity_key;
            std::string encryption_key;
            unsigned long count = 0;
            if (!(words >> identity_key >> encryption_key >> count)) {
                answer = "error arguments";
            } else if (!sender && !new_sender()) {
                answer = "error identity";
            } else {
                answer = backlog(relay, *sender, identity_key, encryption_key, count);
            }
        } else if (command == "stored") {
            std::string identity_key;
            if (words >> identity_key) {
                answer = std::to_string(relay.stored(identity_key).size());
            }
        } else if (command == "requests") {
            std::string type;
            if (words >> type) {
                answer = std::to_string(type == "*" ? relay.requests().size() : relay.count(type));
            }
        }
        std::cout << answer << std::endl;
    }
    relay.stop();
    return 0;
}
