#pragma once

// A relay for tests: it speaks the relay wire protocol on 127.0.0.1 with a
// port of its own (one line in, one signed answer, close), checks the
// signatures a relay checks, keeps envelopes per recipient until they are
// acknowledged, records every request, and misbehaves on request.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/value/json.hpp"
#include "core/relay/transport.hpp"

namespace vesk_client_core::test_support {

// One way to misbehave, for the requests of one type.
struct Fault {
    enum class Kind {
        // A signed answer of type "error"; the request is not carried out.
        Refuse,
        // The connection closes without a byte of answer.
        CloseWithoutAnswer,
        // No answer; the connection stays open until the client or the relay goes.
        Hang,
        // The answer comes after `delay`.
        Delay,
        // The answer waits for release() (or the relay's stop).
        Hold,
        // The answer is exactly `size` bytes: the signed answer padded with
        // spaces, or cut short when it is longer.
        ExactSize,
        // The answer starts with a byte that is not UTF-8.
        InvalidUtf8,
        // The echoed challenge or message id differs ("requestId" in auth for
        // requests without either).
        WrongEcho,
        // The answer's timestamp is the relay's clock plus `skew`.
        ClockSkew,
        // The answer names the relay's key but another key signed it.
        ForeignSignature,
        // The answer, properly signed, has the type `type`.
        AnswerType,
        // The answer, properly signed, carries `data`.
        AnswerData,
        // The answer is exactly `bytes`, signed or not.
        Raw,
    };

    Kind kind = Kind::Refuse;
    std::chrono::milliseconds delay{0};
    std::size_t size = 0;
    std::chrono::milliseconds skew{0};
    std::string type;
    json::Value data;
    std::string bytes;

    static Fault of(Kind kind) {
        Fault fault;
        fault.kind = kind;
        return fault;
    }
    static Fault refuse() { return of(Kind::Refuse); }
    static Fault close_without_answer() { return of(Kind::CloseWithoutAnswer); }
    static Fault hang() { return of(Kind::Hang); }
    static Fault delayed(std::chrono::milliseconds delay) {
        Fault fault = of(Kind::Delay);
        fault.delay = delay;
        return fault;
    }
    static Fault hold() { return of(Kind::Hold); }
    static Fault exact_size(std::size_t size) {
        Fault fault = of(Kind::ExactSize);
        fault.size = size;
        return fault;
    }
    static Fault invalid_utf8() { return of(Kind::InvalidUtf8); }
    static Fault wrong_echo() { return of(Kind::WrongEcho); }
    static Fault clock_skew(std::chrono::milliseconds skew) {
        Fault fault = of(Kind::ClockSkew);
        fault.skew = skew;
        return fault;
    }
    static Fault foreign_signature() { return of(Kind::ForeignSignature); }
    static Fault answer_type(std::string type) {
        Fault fault = of(Kind::AnswerType);
        fault.type = std::move(type);
        return fault;
    }
    static Fault answer_data(json::Value data) {
        Fault fault = of(Kind::AnswerData);
        fault.data = std::move(data);
        return fault;
    }
    static Fault raw(std::string bytes) {
        Fault fault = of(Kind::Raw);
        fault.bytes = std::move(bytes);
        return fault;
    }
};

// One request as the relay received it.
struct RecordedRequest {
    // The bytes before the newline (all bytes when none came).
    std::string line;
    bool newline = false;
    // The parsed line, when it parses.
    std::optional<json::Value> value;
    // Its "type" member, or empty.
    std::string type;
    // base64url SHA-256 of `line`: what the relay binds its answer to.
    std::string request_hash;
    // The key the relay held when the request arrived.
    std::string relay_key;
    // The type of the answer sent, or empty when none was sent.
    std::string answer_type;
};

class TestRelay {
  public:
    static constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

    // Listens on 127.0.0.1 with an ephemeral port and a new random key.
    TestRelay();
    // With the Ed25519 key derived from the 32-byte seed.
    explicit TestRelay(const std::array<std::uint8_t, 32>& seed);
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;
    // stop().
    ~TestRelay();

    // Stops accepting, ends every connection (held and hanging ones too) and
    // waits for them. Idempotent.
    void stop();

    std::uint16_t port() const noexcept { return port_; }
    // "127.0.0.1:<port>".
    std::string address() const;
    transport::Endpoint endpoint() const;

    // The relay's current public key (base64url).
    std::string public_key() const;
    // Switches to a new random key and returns it; requests addressed to the
    // old one are answered with "clientIdentityChanged".
    std::string rotate_key();

    // The clock of the answers' timestamps (the system clock at first).
    void set_clock(std::shared_ptr<const transport::Clock> clock);

    // Applies the fault to the next `times` requests of the type ("*": any
    // type). A fault for the type comes before a fault for "*"; a new fault
    // replaces the earlier one for the same type.
    void set_fault(std::string type, Fault fault, std::size_t times = unlimited);
    void clear_faults();
    // Lets every answer held for a request that has arrived go.
    void release();

    // The data of every "discoveredRelays" answer (an empty array at first).
    void set_discovered(json::Value data);

    // Stores a value as an envelope for the recipient, unchecked.
    void deposit(const std::string& recipient, json::Value envelope);
    // The envelopes stored for the recipient, in arrival order.
    std::vector<json::Value> stored(std::string_view recipient) const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_of(std::string_view type) const;
    std::size_t count(std::string_view type) const;
    std::size_t connections() const;
    // Waits until at least `count` requests of the type ("*": any) have
    // arrived; false when the time ran out first.
    bool wait_for_requests(std::string_view type, std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  private:
    struct Key;
    struct Connection;
    struct Answer;

    void start(const std::array<std::uint8_t, 32>& seed);
    void accept_loop();
    void serve(int descriptor);
    std::optional<Fault> take_fault(const std::string& type);
    Answer answer(const RecordedRequest& request, const std::optional<Fault>& fault);
    json::Value handle(const std::string& type, const json::Object& request,
                       std::string& answer_type);
    bool wait_for_stop(std::chrono::milliseconds timeout);
    void reap();

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::uint64_t releases_ = 0;
    std::unique_ptr<Key> key_;
    std::unique_ptr<Key> foreign_key_;
    std::shared_ptr<const transport::Clock> clock_;
    std::map<std::string, std::pair<Fault, std::size_t>, std::less<>> faults_;
    json::Value discovered_;
    std::map<std::string, std::vector<json::Value>, std::less<>> envelopes_;
    std::vector<RecordedRequest> requests_;
    std::size_t connections_ = 0;
    std::list<Connection> serving_;
};

}  // namespace vesk_client_core::test_support
