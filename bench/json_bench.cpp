// Reading and canonical writing of large JSON texts, against Node.js's
// JSON.parse and JSON.stringify on the same texts in the same run: relay
// answers of 1, 8 and 32 MiB written by our own writer, the same sizes of an
// answer that Node.js writes as a relay of its own would (chat-sized messages,
// members in another order), objects of 125,000 and 1,000,000 members, and one
// of 1,000,000 members in which every key appears twice.
// Prints the best time of several rounds, Node's time, the ratio, and the time
// per MiB, whose constancy from the small to the large text shows linear growth;
// the whole comparison runs several times (the argument, 5 by default) and the
// median of the ratios is the figure. Then each relay answer is read once in a
// fresh process by each reader, alternating (the cold read: nothing of the
// process's memory is in place yet). Last, a hostile 32 MiB answer whose data
// is an array of zeros goes through SignedResponse::from_text and through
// Node's JSON.parse, each in a process of its own: time and peak RSS.
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/crypto/signed_response.hpp"
#include "core/value/json.hpp"

namespace json = vesk_client_core::json;
namespace crypto = vesk_client_core::crypto;

namespace {

struct Document {
    std::string name;
    std::string text;
    int rounds;
};

class TextSource {
  public:
    explicit TextSource(std::uint64_t seed) : rng_(seed) {}

    std::string base64url(std::size_t length) {
        static constexpr char alphabet[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
        std::string out(length, 'A');
        for (char& c : out) {
            c = alphabet[rng_() & 63];
        }
        return out;
    }

    std::string uuid() {
        static constexpr char hex[] = "0123456789abcdef";
        std::string out = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";
        for (char& c : out) {
            if (c == 'x') {
                c = hex[rng_() & 15];
            } else if (c == 'y') {
                c = hex[8 + (rng_() & 3)];
            }
        }
        return out;
    }

    std::uint64_t below(std::uint64_t n) { return rng_() % n; }

  private:
    std::mt19937_64 rng_;
};

// {"type":"pollEnvelopesResponse","data":{"envelopes":[...]},"auth":{...}} of
// about `size` bytes.
std::string relay_answer(std::size_t size) {
    TextSource source(size);
    json::Array envelopes;
    std::size_t estimate = 0;
    while (estimate < size) {
        json::Object envelope;
        envelope.append("to", json::Value(source.base64url(43)));
        envelope.append("from", json::Value(source.base64url(43)));
        envelope.append("ciphertext", json::Value(source.base64url(200 + source.below(800))));
        envelope.append("nonce", json::Value(source.base64url(32)));
        envelope.append("timestamp", json::Value(1'700'000'000'000 + source.below(100'000'000)));
        envelope.append("messageId", json::Value(source.uuid()));
        envelope.append("signature", json::Value(source.base64url(86)));
        estimate += json::write(json::Value(envelope)).value().size() + 1;
        envelopes.push_back(json::Value(std::move(envelope)));
    }
    json::Object data;
    data.append("envelopes", json::Value(std::move(envelopes)));
    json::Object auth;
    auth.append("relay", json::Value(source.base64url(43)));
    auth.append("requestHash", json::Value(source.base64url(43)));
    auth.append("timestamp", json::Value(1'700'000'000'000u));
    auth.append("signature", json::Value(source.base64url(86)));
    json::Object answer;
    answer.append("type", json::Value("pollEnvelopesResponse"));
    answer.append("data", json::Value(std::move(data)));
    answer.append("auth", json::Value(std::move(auth)));
    return json::write(json::Value(std::move(answer))).value();
}

// One object with `count` members, keys that are no array indices. With
// `repeated`, the text gives every key twice (count / 2 distinct keys).
std::string wide_object(std::size_t count, bool repeated = false) {
    TextSource source(count);
    json::Object object;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) {
        json::Value value = i % 2 == 0 ? json::Value(source.below(1'000'000'000))
                                       : json::Value(source.base64url(8));
        if (repeated && i >= count / 2) {
            // append() keeps the repetition, so the text holds it.
            object.append(keys[(i * 7) % keys.size()], std::move(value));
        } else {
            keys.push_back(source.base64url(6) + std::to_string(i));
            object.append(keys.back(), std::move(value));
        }
    }
    return json::write(json::Value(std::move(object))).value();
}

using Clock = std::chrono::steady_clock;

std::int64_t nanoseconds_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

struct Timing {
    std::int64_t parse_ns = 0;
    std::int64_t stringify_ns = 0;
    std::string digest;
};

std::string sha256_hex(const std::string& text) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : hash) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

Timing time_ours(const Document& doc) {
    Timing best{INT64_MAX, INT64_MAX, {}};
    json::Value value;
    for (int i = 0; i < doc.rounds; ++i) {
        value = json::Value();
        const auto start = Clock::now();
        auto parsed = json::parse(doc.text);
        best.parse_ns = std::min(best.parse_ns, nanoseconds_since(start));
        if (!parsed) {
            std::fprintf(stderr, "%s does not read: %s\n", doc.name.c_str(),
                         parsed.error().message.c_str());
            std::exit(1);
        }
        value = std::move(parsed).value();
    }
    for (int i = 0; i < doc.rounds; ++i) {
        const auto start = Clock::now();
        const std::string written = json::stringify(value);
        best.stringify_ns = std::min(best.stringify_ns, nanoseconds_since(start));
        if (i + 1 == doc.rounds) {
            best.digest = sha256_hex(written);
        }
    }
    return best;
}

std::vector<Timing> time_node(const std::vector<Document>& docs) {
    std::vector<Timing> timings;
    if (std::system("command -v node >/dev/null 2>&1") != 0) {
        return timings;
    }
    const auto dir =
        std::filesystem::temp_directory_path() / ("vesk-json-node-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string command = "node " VESK_SOURCE_DIR "/bench/json_bench_node.mjs";
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const auto path = dir / (std::to_string(i) + ".json");
        std::ofstream(path, std::ios::binary) << docs[i].text;
        command += " " + std::to_string(docs[i].rounds) + " '" + path.string() + "'";
    }
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char digest[65];
        long long parse_ns = 0;
        long long stringify_ns = 0;
        while (std::fscanf(pipe, "%lld %lld %64s", &parse_ns, &stringify_ns, digest) == 3) {
            timings.push_back(Timing{parse_ns, stringify_ns, digest});
        }
        ::pclose(pipe);
    }
    std::filesystem::remove_all(dir);
    return timings;
}

double mib(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}
double ms(std::int64_t ns) {
    return static_cast<double>(ns) / 1e6;
}

// A hostile answer: a signed answer whose "data" is an array of zeros, about
// `size` bytes in all.
std::string zeros_answer(std::size_t size) {
    const std::string head = R"({"type":"pollEnvelopesResponse","data":[)";
    const std::string tail = R"(],"auth":{"publicKey":"k","requestId":"r","requestHash":"h",)"
                             R"("timestamp":1700000000000,"signature":"s"}})";
    std::string text = head;
    text.reserve(size + json::read_padding);
    while (text.size() + tail.size() + 2 < size) {
        text.append("0,");
    }
    text.append("0");
    text.append(tail);
    return text;
}

long peak_rss_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss * 1024L;
}

// The text of the file, with the reader's padding to spare.
std::string read_answer(const char* path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(file.tellg());
    file.seekg(0);
    std::string text;
    text.reserve(size + json::read_padding);
    text.resize(size);
    file.read(text.data(), static_cast<std::streamsize>(size));
    return text;
}

// `json_bench --peak FILE`: reads the answer in FILE as the transport holds it
// (with the reader's padding to spare) and reads it as a signed answer; prints
// "<ns> <peak RSS bytes>".
int peak_mode(const char* path) {
    const std::string text = read_answer(path);
    const auto start = Clock::now();
    auto answer = crypto::SignedResponse::from_text(text);
    const std::int64_t ns = nanoseconds_since(start);
    if (!answer || !answer->data.is_array()) {
        std::fprintf(stderr, "the hostile answer does not read\n");
        return 1;
    }
    std::printf("%lld %ld %zu\n", static_cast<long long>(ns), peak_rss_bytes(),
                answer->data.as_array().size());
    return 0;
}

// `json_bench --cold FILE`: reads the text in FILE as the transport holds it
// and parses it once in this fresh process; prints "<ns>".
int cold_mode(const char* path) {
    const std::string text = read_answer(path);
    const auto start = Clock::now();
    auto value = json::parse(text);
    const std::int64_t ns = nanoseconds_since(start);
    if (!value) {
        std::fprintf(stderr, "%s does not read\n", path);
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(ns));
    std::fflush(stdout);
    // As Node's process.exit: the value is not taken apart.
    ::_exit(0);
}

struct Peak {
    double ms = 0;
    double mib = 0;
};

// Runs the command and reads "<ns> <bytes>" from it.
std::optional<Peak> run_peak(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    long long ns = 0;
    long bytes = 0;
    const int read = std::fscanf(pipe, "%lld %ld", &ns, &bytes);
    ::pclose(pipe);
    if (read != 2) {
        return std::nullopt;
    }
    return Peak{static_cast<double>(ns) / 1e6, static_cast<double>(bytes) / (1024.0 * 1024.0)};
}

// Runs the command and reads "<ns>" from it, in milliseconds.
std::optional<double> run_cold(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    long long ns = 0;
    const int read = std::fscanf(pipe, "%lld", &ns);
    ::pclose(pipe);
    if (read != 1) {
        return std::nullopt;
    }
    return static_cast<double>(ns) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        return 1;
    }
    if (argc == 3 && std::string_view(argv[1]) == "--peak") {
        return peak_mode(argv[2]);
    }
    if (argc == 3 && std::string_view(argv[1]) == "--cold") {
        return cold_mode(argv[2]);
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool has_node = std::system("command -v node >/dev/null 2>&1") == 0;
    const auto dir =
        std::filesystem::temp_directory_path() / ("vesk-json-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::printf("building documents...\n");
    std::vector<Document> docs;
    docs.push_back({"own answer 1 MiB", relay_answer(1u << 20), 15});
    docs.push_back({"own answer 8 MiB", relay_answer(8u << 20), 5});
    docs.push_back({"own answer 32 MiB", relay_answer(32u << 20), 3});
    if (has_node) {
        for (const auto& [size, rounds] : {std::pair{1u, 15}, {8u, 5}, {32u, 3}}) {
            const auto path = dir / ("node-" + std::to_string(size) + ".json");
            const std::string command = "node " VESK_SOURCE_DIR
                                        "/bench/json_bench_node.mjs --relay-answer " +
                                        std::to_string(size << 20) + " '" + path.string() + "'";
            if (std::system(command.c_str()) != 0) {
                std::fprintf(stderr, "node does not write the relay answer\n");
                return 1;
            }
            docs.push_back({"node answer " + std::to_string(size) + " MiB",
                            read_answer(path.c_str()), rounds});
        }
    }
    const std::size_t answers = docs.size();
    docs.push_back({"object 125k members", wide_object(125'000), 5});
    docs.push_back({"object 1M members", wide_object(1'000'000), 3});
    docs.push_back({"1M members, keys twice", wide_object(1'000'000, true), 3});
    // As the transport holds an answer: with the reader's padding to spare.
    for (Document& doc : docs) {
        doc.text.reserve(doc.text.size() + json::read_padding);
    }

    // Each run times ours and then Node's on every document; the ratios are
    // taken within a run, and their medians over the runs are the figures.
    std::vector<std::vector<double>> parse_ratios(docs.size()), write_ratios(docs.size());
    std::vector<Timing> ours;
    std::vector<Timing> node;
    for (int run = 0; run < runs; ++run) {
        ours.clear();
        for (const Document& doc : docs) {
            ours.push_back(time_ours(doc));
        }
        node = time_node(docs);
        if (node.size() != docs.size()) {
            std::printf("node.js not available: our figures only\n");
            break;
        }
        for (std::size_t i = 0; i < docs.size(); ++i) {
            parse_ratios[i].push_back(static_cast<double>(ours[i].parse_ns) /
                                      static_cast<double>(node[i].parse_ns));
            write_ratios[i].push_back(static_cast<double>(ours[i].stringify_ns) /
                                      static_cast<double>(node[i].stringify_ns));
        }
    }

    std::printf(
        "\nlast run, and the median ratio of %d runs (the machine is shared: single times "
        "vary, ratios within a run less)\n",
        runs);
    std::printf("\n%-22s %8s | %10s %10s %7s %7s | %10s %10s %7s %7s | %s\n", "document", "MiB",
                "parse ms", "node ms", "ratio", "median", "write ms", "node ms", "ratio", "median",
                "same text");
    for (std::size_t i = 0; i < docs.size(); ++i) {
        const double size = mib(docs[i].text.size());
        const Timing& o = ours[i];
        const bool timed_by_node = i < node.size();
        const Timing n = timed_by_node ? node[i] : Timing{};
        auto ratio = [&](std::int64_t a, std::int64_t b) {
            return timed_by_node && b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0.0;
        };
        std::printf("%-22s %8.2f | %10.2f %10.2f %7.2f %7.2f | %10.2f %10.2f %7.2f %7.2f | %s\n",
                    docs[i].name.c_str(), size, ms(o.parse_ns), ms(n.parse_ns),
                    ratio(o.parse_ns, n.parse_ns), median(parse_ratios[i]), ms(o.stringify_ns),
                    ms(n.stringify_ns), ratio(o.stringify_ns, n.stringify_ns),
                    median(write_ratios[i]),
                    timed_by_node ? (o.digest == n.digest ? "yes" : "NO") : "-");
    }

    // Growth of the time per MiB from the small to the large document; Node's
    // own growth beside it shows what the memory system adds (a large text
    // lands in fresh pages and out of the caches).
    auto growth = [&](std::size_t small, std::size_t large, const char* what) {
        auto per_mib = [&](std::int64_t ns, std::size_t doc) {
            return ms(ns) / mib(docs[doc].text.size());
        };
        std::printf(
            "%s: time per MiB, large / small: parse %.2f, canonical write %.2f", what,
            per_mib(ours[large].parse_ns, large) / per_mib(ours[small].parse_ns, small),
            per_mib(ours[large].stringify_ns, large) / per_mib(ours[small].stringify_ns, small));
        if (node.size() == docs.size()) {
            std::printf(" (node: parse %.2f, write %.2f)",
                        per_mib(node[large].parse_ns, large) / per_mib(node[small].parse_ns, small),
                        per_mib(node[large].stringify_ns, large) /
                            per_mib(node[small].stringify_ns, small));
        }
        std::printf("\n");
    };
    std::printf("\n");
    growth(0, 2, "own answer 32 MiB vs 1 MiB");
    if (answers == 6) {
        growth(3, 5, "node answer 32 MiB vs 1 MiB");
    }
    growth(answers, answers + 1, "object 1M vs 125k members");
    if (!has_node) {
        std::filesystem::remove_all(dir);
        return 0;
    }

    // One cold parse of each relay answer, each reader in a fresh process of
    // its own, alternating.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf(
        "\none parse in a fresh process (medians of %d runs, ours and node's alternating)\n"
        "\n%-22s %8s | %10s %10s %7s\n",
        runs, "document", "MiB", "parse ms", "node ms", "ratio");
    for (std::size_t i = 0; i < answers; ++i) {
        const auto path = dir / ("cold-" + std::to_string(i) + ".json");
        std::ofstream(path, std::ios::binary) << docs[i].text;
        const std::string ours_cold = "'" + self + "' --cold '" + path.string() + "'";
        const std::string node_cold =
            "node " VESK_SOURCE_DIR "/bench/json_bench_node.mjs --cold '" + path.string() + "'";
        std::vector<double> our_cold_ms, node_cold_ms, cold_ratio;
        for (int run = 0; run < runs; ++run) {
            const std::optional<double> o = run_cold(ours_cold);
            const std::optional<double> n = run_cold(node_cold);
            if (!o || !n) {
                std::printf("%s: a reader failed\n", docs[i].name.c_str());
                break;
            }
            our_cold_ms.push_back(*o);
            node_cold_ms.push_back(*n);
            cold_ratio.push_back(*o / *n);
        }
        std::printf("%-22s %8.2f | %10.2f %10.2f %7.2f\n", docs[i].name.c_str(),
                    mib(docs[i].text.size()), median(our_cold_ms), median(node_cold_ms),
                    median(cold_ratio));
        std::filesystem::remove(path);
    }

    // The hostile answer, each reader in a process of its own, alternating.
    const auto path = dir / "zeros.json";
    std::ofstream(path, std::ios::binary) << zeros_answer(32u << 20);
    const std::string ours_command = "'" + self + "' --peak '" + path.string() + "'";
    const std::string node_command =
        "node " VESK_SOURCE_DIR "/bench/json_bench_node.mjs --peak '" + path.string() + "'";
    std::vector<double> our_ms, our_mib, node_ms, node_mib, time_ratio, peak_ratio;
    for (int run = 0; run < runs; ++run) {
        const std::optional<Peak> o = run_peak(ours_command);
        const std::optional<Peak> n = run_peak(node_command);
        if (!o || !n) {
            std::printf("the hostile answer: a reader failed\n");
            break;
        }
        our_ms.push_back(o->ms);
        our_mib.push_back(o->mib);
        node_ms.push_back(n->ms);
        node_mib.push_back(n->mib);
        time_ratio.push_back(o->ms / n->ms);
        peak_ratio.push_back(o->mib / n->mib);
    }
    std::filesystem::remove_all(dir);
    std::printf(
        "\nhostile 32 MiB answer, \"data\" an array of zeros, through SignedResponse::from_text "
        "against Node's JSON.parse (medians of %d runs, one process each):\n"
        "  time %.0f ms, node %.0f ms, ratio %.2f (goal: at most 1.5)\n"
        "  peak RSS %.0f MiB, node %.0f MiB, ratio %.2f (goal: at most 1.0)\n",
        runs, median(our_ms), median(node_ms), median(time_ratio), median(our_mib),
        median(node_mib), median(peak_ratio));
    return 0;
}
