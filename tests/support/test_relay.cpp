/*
 * Runs a small relay on a loopback port that checks signatures, keeps envelopes in memory and
 * signs its answers. One thread accepts connections, and each connection gets its own thread that
 * reads one request line, records it, applies a fault if one is set, and sends one answer. mutex_
 * guards the state that the test and these threads share, and changed_ wakes waiters when a
 * request is recorded or answered, a hold is released, or the relay stops. Faults act at three
 * points: before the answer is made, before it is signed, or on the finished bytes.
 */
#include "tests/support/test_relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "core/crypto/codec.hpp"

namespace vesk_client_core::test_support {

namespace {

using namespace std::chrono_literals;

// Limits that keep every loop of the relay bounded.
constexpr std::size_t max_line = 1 << 20;
// Limits the time for reading a whole request, not the time between two chunks.
constexpr auto read_limit = 60s;
// Socket waits end after this time so that their loops can look at stopping_ again; it bounds how
// long stop waits for them.
constexpr auto poll_slice = 20ms;

// A field that is absent and a field of another type both give null, so callers check for one case
// only.
const std::string* text(const json::Object& object, std::string_view key) {
    const json::Value* value = object.find(key);
    return value != nullptr && value->is_string() ? &value->as_string() : nullptr;
}

// An Ed25519 signature (base64url text) by the key (base64url text) over the message.
bool verifies(std::string_view message, const std::string* signature, const std::string* key) {
    if (signature == nullptr || key == nullptr) {
        return false;
    }
    auto signature_bytes = crypto::decode_fixed<64>(*signature);
    auto key_bytes = crypto::decode_fixed<32>(*key);
    // Text that does not decode to exactly 64 and 32 bytes counts as a failed check, so libsodium
    // gets buffers of the sizes it reads.
    if (!signature_bytes || !key_bytes) {
        return false;
    }
    return crypto_sign_verify_detached(signature_bytes->data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key_bytes->data()) == 0;
}

bool is_key(const std::string* value) {
    return value != nullptr && crypto::decodes_to(*value, 32);
}

// Builds the data part only; the caller sets the answer type to "error" itself.
json::Value failure(std::string_view reason) {
    return json::Object{{"error", json::Value(reason)}};
}

void close_descriptor(int descriptor) {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

}  // namespace

// A signing key pair derived from a seed, so the same seed gives the same relay identity. It
// cannot be copied, which leaves one secret array for the destructor to wipe.
struct TestRelay::Key {
    explicit Key(const std::array<std::uint8_t, 32>& seed) {
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        text = crypto::encode(public_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(secret_key.data(), secret_key.size()); }

    std::string sign(std::string_view message) const {
        std::array<std::uint8_t, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_key.data());
        return crypto::encode(signature);
    }

    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
    // The public key in the encoded form that requests and answers carry, kept so that comparisons
    // need no encoding.
    std::string text;
};

struct TestRelay::Connection {
    std::thread thread;
    // Guarded by mutex_ and set as the thread's last step, so a join after it is true waits only
    // briefly.
    bool done = false;
};

struct TestRelay::Answer {
    std::string bytes;
    // Kept beside the bytes so that the recorded request can name the answer type without parsing
    // the answer.
    std::string type;
};

namespace {

std::array<std::uint8_t, 32> random_seed() {
    std::array<std::uint8_t, 32> seed{};
    randombytes_buf(seed.data(), seed.size());
    return seed;
}

}  // namespace

TestRelay::TestRelay() {
    start(random_seed());
}

TestRelay::TestRelay(const std::array<std::uint8_t, 32>& seed) {
    start(seed);
}

TestRelay::~TestRelay() {
    stop();
}

// Runs from the constructors. If it throws, the destructor does not run, so the failure path
// closes the listener itself.
void TestRelay::start(const std::array<std::uint8_t, 32>& seed) {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium unavailable");
    }
    key_ = std::make_unique<Key>(seed);
    // A second, unrelated key that signs the answers of the ForeignSignature fault.
    foreign_key_ = std::make_unique<Key>(random_seed());
    clock_ = std::make_shared<transport::SystemClock>();
    discovered_ = json::Array{};

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        throw std::runtime_error("test relay: no socket");
    }
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so several relays can run side by side;
    // getsockname reads the choice back.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 128) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close_descriptor(listener_);
        throw std::runtime_error("test relay: cannot listen on the loopback address");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because the accept loop and the connection threads use the listener, the keys
    // and the clock set above.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The first call does the work and later ones return at once, so a test may stop the relay before
// its destructor does.
void TestRelay::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        changed_.notify_all();
    }
    // Joined before the listener is closed, as the loop still polls it. After the join no new
    // connection can be added and reap no longer runs.
    acceptor_.join();
    close_descriptor(listener_);
    listener_ = -1;
    std::list<Connection> serving;
    {
        std::lock_guard lock(mutex_);
        // Swapping lists keeps each Connection at its address, so the references held by the
        // running threads stay valid.
        serving.swap(serving_);
    }
    for (Connection& connection : serving) {
        // Joined without the mutex, because each thread takes it once more to set done and would
        // otherwise block forever.
        connection.thread.join();
    }
}

std::string TestRelay::address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

transport::Endpoint TestRelay::endpoint() const {
    return {"127.0.0.1", port_};
}

std::string TestRelay::public_key() const {
    std::lock_guard lock(mutex_);
    return key_->text;
}

// Answers use the key that is current when they are made. A request recorded under the old key but
// answered after the rotation gets clientIdentityChanged, while its record keeps the old key.
std::string TestRelay::rotate_key() {
    auto next = std::make_unique<Key>(random_seed());
    std::lock_guard lock(mutex_);
    key_ = std::move(next);
    return key_->text;
}

void TestRelay::set_clock(std::shared_ptr<const transport::Clock> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// Setting a fault for a type again replaces both the earlier fault and its remaining count.
void TestRelay::set_fault(std::string type, Fault fault, std::size_t times) {
    std::lock_guard lock(mutex_);
    faults_.insert_or_assign(std::move(type), std::make_pair(std::move(fault), times));
}

void TestRelay::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void TestRelay::release() {
    std::lock_guard lock(mutex_);
    // A counter instead of a flag, so each held request can compare it with the value at its own
    // arrival. A request that arrives at 2 goes on once the count is 3.
    ++releases_;
    changed_.notify_all();
}

void TestRelay::set_discovered(json::Value data) {
    std::lock_guard lock(mutex_);
    discovered_ = std::move(data);
}

// Puts the envelope straight into the box without the checks of pushEnvelope, so a test can store
// malformed, unsigned or repeated ones.
void TestRelay::deposit(const std::string& recipient, json::Value envelope) {
    std::lock_guard lock(mutex_);
    envelopes_[recipient].push_back(std::move(envelope));
}

std::vector<json::Value> TestRelay::stored(std::string_view recipient) const {
    std::lock_guard lock(mutex_);
    auto found = envelopes_.find(recipient);
    return found == envelopes_.end() ? std::vector<json::Value>{} : found->second;
}

std::vector<RecordedRequest> TestRelay::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The type is compared literally here; "*" has no special meaning, unlike in count and
// wait_for_requests.
std::vector<RecordedRequest> TestRelay::requests_of(std::string_view type) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : requests_) {
        if (request.type == type) {
            matching.push_back(request);
        }
    }
    return matching;
}

std::size_t TestRelay::count(std::string_view type) const {
    std::lock_guard lock(mutex_);
    // "*" matches every record, including requests that could not be parsed and those cut off
    // before their newline.
    return static_cast<std::size_t>(std::count_if(
        requests_.begin(), requests_.end(),
        [&](const RecordedRequest& request) { return type == "*" || request.type == type; }));
}

std::size_t TestRelay::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

// Counts from the relay's start, not from this call, so the wanted number includes earlier
// requests. It returns at once when enough are already recorded, and false on timeout.
bool TestRelay::wait_for_requests(std::string_view type, std::size_t wanted,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(
                   requests_.begin(), requests_.end(), [&](const RecordedRequest& request) {
                       return type == "*" || request.type == type;
                   })) >= wanted;
    });
}

// Serves the Delay fault as a sleep that stop can cut short: true means the relay is stopping,
// false that the full time passed.
bool TestRelay::wait_for_stop(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return stopping_; });
}

void TestRelay::reap() {
    std::list<Connection> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = serving_.begin(); it != serving_.end();) {
            // Taken before the splice, because afterwards the iterator belongs to the other list
            // and advancing it would leave serving_.
            auto next = std::next(it);
            if (it->done) {
                finished.splice(finished.end(), serving_, it);
            }
            it = next;
        }
    }
    for (Connection& connection : finished) {
        // Joined after the lock is released, so a thread that is just leaving the mutex cannot be
        // blocked by this one.
        connection.thread.join();
    }
}

void TestRelay::accept_loop() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        // Finished threads are joined on each round, so they do not pile up during a long test.
        reap();
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(poll_slice.count())) <= 0) {
            continue;
        }
        const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) {
            continue;
        }
        // Held until the thread is stored in the entry. The new thread needs the same mutex to
        // mark the entry done, so it cannot do that earlier.
        std::lock_guard lock(mutex_);
        ++connections_;
        // List elements do not move when others are added or removed, which the thread relies on
        // for its captured reference.
        Connection& connection = serving_.emplace_back();
        connection.thread = std::thread([this, descriptor, &connection] {
            serve(descriptor);
            close_descriptor(descriptor);
            std::lock_guard done_lock(mutex_);
            connection.done = true;
        });
    }
}

std::optional<Fault> TestRelay::take_fault(const std::string& type) {
    std::lock_guard lock(mutex_);
    auto found = faults_.find(type);
    if (found == faults_.end()) {
        // A fault set for the exact type wins; "*" applies only when there is none.
        found = faults_.find("*");
    }
    if (found == faults_.end()) {
        return std::nullopt;
    }
    Fault fault = found->second.first;
    // With a count of 2 the first request leaves 1 and the second brings it to 0 and removes the
    // entry. An unlimited fault is not counted down.
    if (found->second.second != unlimited && --found->second.second == 0) {
        faults_.erase(found);
    }
    return fault;
}

// Handles one request from reading to answer. It may return at many points and leaves closing the
// descriptor to the lambda in accept_loop.
void TestRelay::serve(int descriptor) {
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    auto stopping = [&] {
        std::lock_guard lock(mutex_);
        return stopping_;
    };

    // The request: everything up to the first newline.
    RecordedRequest request;
    const auto read_until = std::chrono::steady_clock::now() + read_limit;
    std::array<char, 8192> chunk{};
    bool ended = false;
    // The size is tested between chunks, so a line may pass max_line by less than one chunk. A
    // line that ends the loop this way has no newline and gets no answer.
    while (!request.newline && !ended && request.line.size() <= max_line) {
        if (stopping() || std::chrono::steady_clock::now() >= read_until) {
            return;
        }
        pollfd waiting{descriptor, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(poll_slice.count())) <= 0) {
            continue;
        }
        const ssize_t received = ::recv(descriptor, chunk.data(), chunk.size(), 0);
        if (received <= 0) {
            ended = true;
            break;
        }
        const std::string_view bytes(chunk.data(), static_cast<std::size_t>(received));
        const std::size_t newline = bytes.find('\n');
        // Without a newline the whole chunk is appended. With one, only the part before it is, and
        // whatever follows in the chunk is dropped.
        request.line.append(bytes.substr(0, newline));
        request.newline = newline != std::string_view::npos;
    }

    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(request.line.data()),
                       request.line.size());
    // The hash covers the line without its newline. It goes into the signed answer, which ties
    // that answer to this exact request.
    request.request_hash = crypto::encode(digest);
    // A line that is not JSON leaves value and type empty. It is still recorded, and only a "*"
    // fault or one set for the empty type can apply to it.
    if (auto parsed = json::parse(request.line)) {
        request.value = std::move(*parsed);
        if (request.value->is_object()) {
            if (const std::string* type = text(request.value->as_object(), "type")) {
                request.type = *type;
            }
        }
    }
    std::size_t index = 0;
    // A hold lasts until the first release after the request was recorded.
    std::uint64_t releases_at_arrival = 0;
    {
        std::lock_guard lock(mutex_);
        releases_at_arrival = releases_;
        request.relay_key = key_->text;
        // An index instead of a reference, because requests from other connections may make the
        // vector reallocate before the answer type is written.
        index = requests_.size();
        requests_.push_back(request);
        changed_.notify_all();
    }
    // The request is already recorded at this point, but it does not use up a fault.
    if (!request.newline) {
        return;  // the client closed before the end of its request
    }

    const std::optional<Fault> fault = take_fault(request.type);
    if (fault) {
        switch (fault->kind) {
            case Fault::Kind::CloseWithoutAnswer:
                return;
            case Fault::Kind::Hang:
                // Until the relay stops or the client goes.
                while (!stopping()) {
                    pollfd waiting{descriptor, POLLIN, 0};
                    // Reading here notices a client that has closed; any further bytes it sends
                    // are thrown away.
                    if (::poll(&waiting, 1, static_cast<int>(poll_slice.count())) > 0 &&
                        ::recv(descriptor, chunk.data(), chunk.size(), 0) <= 0) {
                        return;
                    }
                }
                return;
            case Fault::Kind::Delay:
                // A true result means that the relay is stopping, so no answer is sent.
                if (wait_for_stop(fault->delay)) {
                    return;
                }
                break;
            case Fault::Kind::Hold: {
                std::unique_lock lock(mutex_);
                // Notifications for other requests also wake this wait; the predicate sends it
                // back to sleep until a release or a stop.
                changed_.wait(lock, [&] { return stopping_ || releases_ != releases_at_arrival; });
                if (stopping_) {
                    return;
                }
                break;
            }
            // The remaining kinds change the answer itself and are handled in answer.
            default:
                break;
        }
    }

    const Answer reply = answer(request, fault);
    {
        std::lock_guard lock(mutex_);
        // Written before the first byte goes out, so a test that has received the answer already
        // finds its type in the record.
        requests_[index].answer_type = reply.type;
        changed_.notify_all();
    }
    std::size_t sent = 0;
    // The socket is non-blocking and may take only part of the bytes, so the loop continues from
    // the offset. A client that does not read cannot hold up stop.
    while (sent < reply.bytes.size() && !stopping()) {
        pollfd waiting{descriptor, POLLOUT, 0};
        if (::poll(&waiting, 1, static_cast<int>(poll_slice.count())) <= 0) {
            continue;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end
        // the test program.
        const ssize_t written =
            ::send(descriptor, reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            return;
        }
        sent += static_cast<std::size_t>(written);
    }
    ::shutdown(descriptor, SHUT_WR);
}

// Carries out a request and returns the data of its answer, with the type in answer_type. Each
// branch checks fields first, then signatures, and changes envelopes_ last, so a rejected request
// leaves the boxes as they were.
json::Value TestRelay::handle(const std::string& type, const json::Object& request,
                              std::string& answer_type) {
    // Called with the mutex held.
    const json::Value* data_value = request.find("data");
    // Null when data is absent or not an object. The field lookups below then give null as well,
    // and the checks return before data is dereferenced.
    const json::Object* data =
        data_value != nullptr && data_value->is_object() ? &data_value->as_object() : nullptr;

    // Answered before the target check, because a client asks this to learn the key it must name
    // in other requests.
    if (type == "clientIdentityRequest") {
        const std::string* challenge = data != nullptr ? text(*data, "challenge") : nullptr;
        if (challenge == nullptr) {
            answer_type = "error";
            return failure("no challenge");
        }
        answer_type = "clientIdentityResponse";
        return json::Object{{"challenge", json::Value(*challenge)}};
    }

    const std::string* target = text(request, "targetPublicKey");
    // Other requests must name the relay's current key; after rotate_key the old one ends up here.
    if (target == nullptr || *target != key_->text) {
        answer_type = "clientIdentityChanged";
        return nullptr;
    }

    if (type == "pushEnvelope") {
        const std::string* to = data != nullptr ? text(*data, "to") : nullptr;
        const std::string* from = data != nullptr ? text(*data, "from") : nullptr;
        const std::string* ciphertext = data != nullptr ? text(*data, "ciphertext") : nullptr;
        const std::string* nonce = data != nullptr ? text(*data, "nonce") : nullptr;
        const std::string* message_id = data != nullptr ? text(*data, "messageId") : nullptr;
        const json::Value* timestamp = data != nullptr ? data->find("timestamp") : nullptr;
        if (!is_key(to) || !is_key(from) || ciphertext == nullptr || nonce == nullptr ||
            message_id == nullptr || message_id->empty() || timestamp == nullptr ||
            !timestamp->is_unsigned()) {
            answer_type = "error";
            return failure("malformed envelope");
        }
        // The signed text is rebuilt from these six fields. Other fields in data are stored with
        // the envelope but the signature does not cover them.
        const std::string signed_bytes = json::stringify(json::Object{
            {"to", json::Value(*to)},
            {"from", json::Value(*from)},
            {"ciphertext", json::Value(*ciphertext)},
            {"nonce", json::Value(*nonce)},
            {"timestamp", *timestamp},
            {"messageId", json::Value(*message_id)},
        });
        if (!verifies(signed_bytes, text(*data, "signature"), from)) {
            answer_type = "error";
            return failure("envelope signature");
        }
        std::vector<json::Value>& box = envelopes_[*to];
        // Repeats are recognised by messageId within the recipient's box. A second push with a
        // known id is confirmed again, but the first copy stays and nothing is added.
        const bool known = std::any_of(box.begin(), box.end(), [&](const json::Value& stored) {
            return stored.is_object() && text(stored.as_object(), "messageId") != nullptr &&
                   *text(stored.as_object(), "messageId") == *message_id;
        });
        if (!known) {
            box.push_back(*data_value);
        }
        answer_type = "envelopeReceptionConfirmation";
        return json::Object{{"messageId", json::Value(*message_id)}};
    }

    if (type == "pollEnvelopes") {
        const std::string* to = data != nullptr ? text(*data, "to") : nullptr;
        const std::string* relay = data != nullptr ? text(*data, "relayPublicKey") : nullptr;
        const std::string* nonce = data != nullptr ? text(*data, "nonce") : nullptr;
        const json::Value* version = data != nullptr ? data->find("version") : nullptr;
        const json::Value* timestamp = data != nullptr ? data->find("timestamp") : nullptr;
        // The order matters: the version is read as a number only after is_unsigned has confirmed
        // that it is one.
        if (!is_key(to) || relay == nullptr || *relay != key_->text || nonce == nullptr ||
            version == nullptr || !version->is_unsigned() || version->as_unsigned() != 2 ||
            timestamp == nullptr || !timestamp->is_unsigned()) {
            answer_type = "error";
            return failure("malformed retrieval authorisation");
        }
        // Both signatures cover the same fields and differ only in the purpose, so one cannot
        // stand in for the other.
        auto retrieval = [&](std::string_view purpose) {
            return json::stringify(json::Array{
                json::Value("vesk-envelope-retrieval-v2"), json::Value(purpose), json::Value(*to),
                json::Value(*relay), json::Value(*nonce), *timestamp, nullptr, nullptr, nullptr});
        };
        // The request needs both signatures, each made with the recipient's own key.
        if (!verifies(retrieval("poll"), text(*data, "signature"), to) ||
            !verifies(retrieval("search"), text(*data, "delegationSignature"), to)) {
            answer_type = "error";
            return failure("retrieval signature");
        }
        answer_type = "pollEnvelopesResponse";
        // Polling removes nothing, so the same envelopes come back until they are acknowledged. A
        // recipient without a box gets an empty array.
        auto box = envelopes_.find(*to);
        return box == envelopes_.end() ? json::Array{} : json::Array(box->second);
    }

    if (type == "acknowledgeEnvelope") {
        const std::string* to = data != nullptr ? text(*data, "to") : nullptr;
        const std::string* message_id = data != nullptr ? text(*data, "messageId") : nullptr;
        const json::Value* timestamp = data != nullptr ? data->find("timestamp") : nullptr;
        if (!is_key(to) || message_id == nullptr || timestamp == nullptr ||
            !timestamp->is_unsigned()) {
            answer_type = "error";
            return failure("malformed acknowledgement");
        }
        // Signed as an array that starts with the operation's name, so a signature made for a
        // retrieval does not fit here.
        const std::string acknowledged =
            json::stringify(json::Array{json::Value("acknowledgeEnvelope"), json::Value(*to),
                                        json::Value(*message_id), *timestamp});
        if (!verifies(acknowledged, text(*data, "signature"), to)) {
            answer_type = "error";
            return failure("acknowledgement signature");
        }
        auto box = envelopes_.find(*to);
        // An unknown box or message id is not an error: the acknowledgement is confirmed all the
        // same, so a client can repeat it.
        if (box != envelopes_.end()) {
            std::erase_if(box->second, [&](const json::Value& stored) {
                return stored.is_object() && text(stored.as_object(), "messageId") != nullptr &&
                       *text(stored.as_object(), "messageId") == *message_id;
            });
        }
        answer_type = "envelopeAcknowledged";
        return json::Object{{"messageId", json::Value(*message_id)}};
    }

    // Returns whatever set_discovered stored, of any shape; until then it is an empty array.
    if (type == "discoverRelays") {
        answer_type = "discoveredRelays";
        return discovered_;
    }

    answer_type = "error";
    return failure("unknown request type");
}

TestRelay::Answer TestRelay::answer(const RecordedRequest& request,
                                    const std::optional<Fault>& fault) {
    // Held for the whole answer, so rotate_key cannot destroy the key that signer points to, and
    // the request is handled and signed under one key.
    std::lock_guard lock(mutex_);
    std::string request_id;
    std::string type;
    json::Value data;
    if (!request.value || !request.value->is_object() || request.type.empty()) {
        type = "error";
        data = failure("unreadable request");
    } else {
        const json::Object& object = request.value->as_object();
        // Without a text requestId the answer carries an empty one.
        if (const std::string* id = text(object, "requestId")) {
            request_id = *id;
        }
        // A refused request is not carried out: nothing is stored or removed.
        if (!fault || fault->kind != Fault::Kind::Refuse) {
            data = handle(request.type, object, type);
        }
    }

    std::uint64_t timestamp = clock_->now_ms();
    const Key* signer = key_.get();
    if (fault) {
        switch (fault->kind) {
            case Fault::Kind::Refuse:
                type = "error";
                data = failure("refused");
                break;
            // Changes the value by which a client matches the answer to its request: challenge
            // "abc" becomes "abc-other". An answer with neither challenge nor messageId, such as a
            // list of envelopes, gets a changed request id instead.
            case Fault::Kind::WrongEcho: {
                json::Object* echo = data.is_object() ? &data.as_object() : nullptr;
                if (echo != nullptr && echo->find("challenge") != nullptr) {
                    echo->set("challenge", json::Value(*text(*echo, "challenge") + "-other"));
                } else if (echo != nullptr && echo->find("messageId") != nullptr) {
                    echo->set("messageId", json::Value(*text(*echo, "messageId") + "-other"));
                } else {
                    request_id += "-other";
                }
                break;
            }
            case Fault::Kind::ClockSkew: {
                const std::int64_t skew = fault->skew.count();
                // A negative skew larger than the time gives 0. Otherwise the cast wraps and the
                // unsigned sum subtracts: 9000 with a skew of -5000 gives 4000, while 1000 with
                // the same skew gives 0.
                timestamp = skew < 0 && static_cast<std::uint64_t>(-skew) > timestamp
                                ? 0
                                : timestamp + static_cast<std::uint64_t>(skew);
                break;
            }
            case Fault::Kind::ForeignSignature:
                // The answer still names the relay's own key, so its signature does not verify
                // under that key.
                signer = foreign_key_.get();
                break;
            case Fault::Kind::AnswerType:
                type = fault->type;
                break;
            case Fault::Kind::AnswerData:
                // Type and data are replaced before signing, so such an answer carries a valid
                // signature over the wrong content.
                data = fault->data;
                break;
            default:
                break;
        }
    }

    // Signs the values as they stand after the faults above. A client has to rebuild this array in
    // the same order, since a different order gives different bytes.
    const std::string signed_text = json::stringify(json::Array{
        json::Value("vesk-client-response-v1"), json::Value(key_->text), json::Value(request_id),
        json::Value(timestamp), json::Value(request.request_hash), json::Value(type), data});
    const json::Value signed_answer = json::Object{
        {"type", json::Value(type)},
        {"data", data},
        {"auth", json::Object{{"publicKey", json::Value(key_->text)},
                              {"requestId", json::Value(request_id)},
                              {"requestHash", json::Value(request.request_hash)},
                              {"timestamp", json::Value(timestamp)},
                              {"signature", json::Value(signer->sign(signed_text))}}},
    };
    Answer reply{json::write(signed_answer).value(), type};
    if (fault && fault->kind == Fault::Kind::ExactSize) {
        // JSON allows trailing spaces, so padding keeps the answer readable: 900 bytes with a size
        // of 4096 get 3196 spaces. A size below the answer's length cuts it off.
        reply.bytes.resize(fault->size, ' ');
    }
    if (fault && fault->kind == Fault::Kind::InvalidUtf8) {
        // The byte 0xFF does not occur in valid UTF-8, so the text is invalid from its first byte.
        reply.bytes.insert(reply.bytes.begin(), '\xff');
    }
    if (fault && fault->kind == Fault::Kind::Raw) {
        // The signed answer is discarded and the given bytes go out as they are; the recorded
        // answer type is then empty.
        reply = Answer{fault->bytes, ""};
    }
    return reply;
}

}  // namespace vesk_client_core::test_support
