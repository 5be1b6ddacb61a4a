// Envelope sealing and opening and relay-answer verification for a 1 KiB
// message, each next to the bare libsodium calls that do the same
// cryptographic work (the floor), measured in the same run. Prints Google
// Benchmark's table, then operations per second and the floor's ratio.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "core/crypto/codec.hpp"
#include "core/crypto/envelope.hpp"
#include "core/crypto/identity.hpp"
#include "core/crypto/signed_response.hpp"

namespace {

using namespace vesk_client_core;
using namespace vesk_client_core::crypto;

// Envelope and answer are both stamped with this value and verify() gets the same one, so their
// difference is zero however long the benchmarks run or whenever they are started.
constexpr std::uint64_t now = 1700000000000;

// The inputs shared by both sides of each comparison. The default member initializers run in
// declaration order before the constructor body, which relies on the identities, the message and
// the nonce being ready.
struct Fixture {
    Identity alice = Identity::from_seed(as_bytes("alice"));
    Identity bob = Identity::from_seed(as_bytes("bob"));
    Identity relay = Identity::from_seed(as_bytes("relay"));
    std::string message = std::string(1024, 'm');
    // Bytes 1, 2, 3 followed by 21 zeros. Envelope::encrypt and the bare crypto_box_easy calls
    // take this same nonce, so both sides work on the same inputs.
    std::array<std::uint8_t, 24> nonce{1, 2, 3};
    Envelope envelope;
    json::Value request;
    SignedResponse answer;
    std::string answer_text;

    // Raw keys for the libsodium floor.
    std::array<std::uint8_t, 32> alice_box_secret{};
    std::array<std::uint8_t, 32> alice_box_public{};
    std::array<std::uint8_t, 32> bob_box_secret{};
    std::array<std::uint8_t, 32> bob_box_public{};
    std::array<std::uint8_t, 64> alice_sign_secret{};
    std::array<std::uint8_t, 32> alice_sign_public{};
    std::array<std::uint8_t, 32> relay_public{};
    std::vector<std::uint8_t> box;
    std::array<std::uint8_t, 64> box_signature{};
    std::array<std::uint8_t, 64> answer_signature{};

    Fixture() {
        envelope = Envelope::encrypt(alice, bob.identity_public_key.view(),
                                     bob.encryption_public_key.view(), as_bytes(message), now,
                                     "m-1", nonce)
                       .value();
        // The request that the answer below replies to. Its requestId is the "r-1" written into
        // answer.auth, and its hash goes there too, so the three must be changed together.
        request = json::parse(R"({"type":"pollEnvelopes","requestId":"r-1","data":{}})").value();
        answer.type = "pollEnvelopesResponse";
        answer.data = json::Value(
            json::Object{{"envelopes", json::Value(json::Array{json::to_value(envelope)})}});
        answer.auth.public_key = std::string(relay.identity_public_key.view());
        answer.auth.request_id = "r-1";
        answer.auth.request_hash = request_hash(request);
        answer.auth.timestamp = now;
        // Signing comes after type, data and the other auth fields are set, because the signature
        // is made over signed_text() as it stands at this moment. A field changed later could
        // leave the signature covering a different text.
        answer.auth.signature = relay.sign(as_bytes(answer.signed_text())).value();
        // Written out only once the signature is in place, so the text that
        // BM_SignedResponseReadAndVerify parses carries it.
        answer_text = json::to_text(answer).value();

        (void)decode_exact(alice.encryption_secret_key.view(), alice_box_secret);
        (void)decode_exact(alice.encryption_public_key.view(), alice_box_public);
        (void)decode_exact(bob.encryption_secret_key.view(), bob_box_secret);
        (void)decode_exact(bob.encryption_public_key.view(), bob_box_public);
        (void)decode_exact(alice.identity_secret_key.view(), alice_sign_secret);
        (void)decode_exact(alice.identity_public_key.view(), alice_sign_public);
        (void)decode_exact(relay.identity_public_key.view(), relay_public);
        // The box is the ciphertext with its authentication tag: 1024 + 16 = 1040 bytes. The floor
        // benchmarks size their output buffers from it.
        box.resize(crypto_box_MACBYTES + message.size());
        // Alice's secret key and Bob's public key make the box; BM_FloorVerifyAndBoxOpen opens it
        // with the opposite halves. A failure stops the program, since the opening floor would
        // otherwise time a rejected box.
        if (crypto_box_easy(box.data(), as_bytes(message).data(), message.size(), nonce.data(),
                            bob_box_public.data(), alice_box_secret.data()) != 0) {
            std::abort();
        }
        // The signature covers the finished box, not the plaintext, and the verifying floor checks
        // it over those same bytes. The length output is declined with nullptr because a detached
        // Ed25519 signature is always 64 bytes.
        crypto_sign_detached(box_signature.data(), nullptr, box.data(), box.size(),
                             alice_sign_secret.data());
        (void)decode_exact(answer.auth.signature, answer_signature);
    }
};

// Built on the first call and kept until the program ends. Each benchmark asks for it before its
// loop, so key derivation, sealing and signing in the constructor stay out of the measured time.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_EnvelopeSeal(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        // The result lives inside the loop body, so creating and destroying it counts as part of
        // each seal.
        auto sealed = Envelope::encrypt(f.alice, f.bob.identity_public_key.view(),
                                        f.bob.encryption_public_key.view(), as_bytes(f.message),
                                        now, "m-1", f.nonce);
        benchmark::DoNotOptimize(sealed);
    }
    // One item per iteration makes the library report items_per_second, the counter RateReporter
    // looks for. Without this call the benchmark would be absent from the summary.
    state.SetItemsProcessed(state.iterations());
}

// Encryption alone. The summary sets sealing against this and against the floor that also signs,
// so the gap between the two ratios shows the signature's share.
void BM_FloorBoxEasy(benchmark::State& state) {
    const Fixture& f = fixture();
    // Allocated once before the loop, so the floor pays for no allocation per iteration.
    std::vector<std::uint8_t> out(f.box.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            crypto_box_easy(out.data(), as_bytes(f.message).data(), f.message.size(),
                            f.nonce.data(), f.bob_box_public.data(), f.alice_box_secret.data()));
        // Makes the compiler assume that memory is observed here, so the writes into the output
        // buffer cannot be dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FloorBoxEasyAndSign(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<std::uint8_t> out(f.box.size());
    std::array<std::uint8_t, 64> signature{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            crypto_box_easy(out.data(), as_bytes(f.message).data(), f.message.size(),
                            f.nonce.data(), f.bob_box_public.data(), f.alice_box_secret.data()));
        // Signs the box that the call above has just written, so the two calls must keep this
        // order.
        crypto_sign_detached(signature.data(), nullptr, out.data(), out.size(),
                             f.alice_sign_secret.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EnvelopeOpen(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto opened = f.envelope.decrypt(f.bob, f.alice.encryption_public_key.view());
        benchmark::DoNotOptimize(opened);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FloorVerifyAndBoxOpen(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<std::uint8_t> out(f.message.size());
    for (auto _ : state) {
        // Both results go only to DoNotOptimize and neither is branched on, so opening runs
        // whatever the signature check returns and each iteration does the same two steps.
        benchmark::DoNotOptimize(crypto_sign_verify_detached(
            f.box_signature.data(), f.box.data(), f.box.size(), f.alice_sign_public.data()));
        benchmark::DoNotOptimize(crypto_box_open_easy(out.data(), f.box.data(), f.box.size(),
                                                      f.nonce.data(), f.alice_box_public.data(),
                                                      f.bob_box_secret.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SignedResponseVerify(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::string_view key = f.relay.identity_public_key.view();
    for (auto _ : state) {
        // Works on the answer already held as a structure; parsing its text is measured separately
        // in BM_SignedResponseReadAndVerify.
        auto verified = f.answer.verify(f.request, key, now);
        benchmark::DoNotOptimize(verified);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SignedResponseReadAndVerify(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::string_view key = f.relay.identity_public_key.view();
    for (auto _ : state) {
        // Parses the text anew in each iteration, so the difference from BM_SignedResponseVerify
        // is the cost of reading.
        auto read = SignedResponse::from_text(f.answer_text);
        auto verified = read->verify(f.request, key, now);
        benchmark::DoNotOptimize(verified);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FloorSignVerify(benchmark::State& state) {
    const Fixture& f = fixture();
    // The signed text is built once outside the loop, which leaves the bare signature check as the
    // only timed work.
    const std::string text = f.answer.signed_text();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto_sign_verify_detached(
            f.answer_signature.data(), as_bytes(text).data(), text.size(), f.relay_public.data()));
    }
    state.SetItemsProcessed(state.iterations());
}

// The summary in main() finds the rates by these function names as strings, so renaming a
// benchmark means changing its entry there as well.
BENCHMARK(BM_EnvelopeSeal);
BENCHMARK(BM_FloorBoxEasy);
BENCHMARK(BM_FloorBoxEasyAndSign);
BENCHMARK(BM_EnvelopeOpen);
BENCHMARK(BM_FloorVerifyAndBoxOpen);
BENCHMARK(BM_SignedResponseVerify);
BENCHMARK(BM_SignedResponseReadAndVerify);
BENCHMARK(BM_FloorSignVerify);

// Keeps each benchmark's rate for the summary: the median when the run was
// repeated (--benchmark_repetitions), else the one run.
class RateReporter : public benchmark::ConsoleReporter {
  public:
    // The base class prints the usual table first; the loop then only collects rates.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Single runs pass this test as well as the median. With three repetitions the three
            // rates are stored in turn and the median, reported after them, overwrites the last
            // one; the mean and the deviation are skipped.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") {
                continue;
            }
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) {
                // Keyed by the bare function name, without the suffixes the library can add to a
                // run's full name, so the lookup in main() matches.
                rates[run.run_name.function_name] = items->second.value;
            }
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Gives 0 for a benchmark that did not run, for example one left out by --benchmark_filter.
    const auto rate = [&](const char* name) {
        const auto found = reporter.rates.find(name);
        return found == reporter.rates.end() ? 0.0 : found->second;
    };
    struct Line {
        const char* what;
        const char* ours;
        const char* floor;
    };
    // Sealing is listed twice, once for each floor, and both answer lines share the single
    // signature check as theirs.
    const Line lines[] = {
        {"seal 1 KiB", "BM_EnvelopeSeal", "BM_FloorBoxEasy"},
        {"seal 1 KiB", "BM_EnvelopeSeal", "BM_FloorBoxEasyAndSign"},
        {"open 1 KiB", "BM_EnvelopeOpen", "BM_FloorVerifyAndBoxOpen"},
        {"answer verify", "BM_SignedResponseVerify", "BM_FloorSignVerify"},
        {"answer read+verify", "BM_SignedResponseReadAndVerify", "BM_FloorSignVerify"},
    };
    std::printf("\n%-20s %12s %-26s %12s %8s\n", "operation", "ours/s", "floor", "floor/s",
                "ratio");
    for (const Line& line : lines) {
        const double ours = rate(line.ours);
        const double floor = rate(line.floor);
        // Drops a line when either side has no rate, which also keeps the division below from
        // dividing by zero.
        if (ours > 0 && floor > 0) {
            // Adding 3 skips the "BM_" of the floor's name. The ratio is floor over ours, so it
            // says how many times slower ours is: 40,000 against 32,000 per second prints 1.25.
            std::printf("%-20s %12.0f %-26s %12.0f %8.2f\n", line.what, ours, line.floor + 3, floor,
                        floor / ours);
        }
    }
    return 0;
}
