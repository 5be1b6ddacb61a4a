// Runs tests/interop/interop.js, which checks this code's envelopes, signatures
// and key derivation with tweetnacl, and seals an envelope and signs relay
// answers that this code must accept (and refuse once altered).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/crypto/codec.hpp"
#include "core/crypto/envelope.hpp"
#include "core/crypto/signed_response.hpp"
#include "tests/core/crypto/helpers.hpp"

namespace vesk_client_core::crypto {
namespace {

namespace fs = std::filesystem;
using testing::bytes_of;
using testing::from_hex;

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string and
// no error.
std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Owns a fresh directory for the exchanged files and deletes it with its contents when the test
// ends, also when an assertion returns early.
class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        std::string pattern = (fs::temp_directory_path() / "vesk-interop-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
        // writable buffer. On failure path_ stays empty, which the test checks before using it.
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        // The overload with an error code reports failures without a filesystem exception, which
        // must not leave a destructor.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// The member must exist and be a string, because the result of find is used unchecked. The
// reference points into value and must not outlive it.
const std::string& text_member(const json::Value& value, std::string_view key) {
    return value.as_object().find(key)->as_string();
}

// The exchange runs in one round: write in.json, run the script once, then check what it wrote to
// out.json. A missing tool skips the test, while a script that fails makes it fail.
TEST(CryptoInterop, TweetnaclAgrees) {
    const fs::path interop = fs::path(VESK_SOURCE_DIR) / "tests" / "interop";
    if (!fs::exists(interop / "node_modules" / "tweetnacl")) {
        GTEST_SKIP() << "tests/interop/node_modules is missing (npm ci in tests/interop)";
    }
    // The shell's command -v exits with 0 only if it finds node, so nothing is started yet.
    if (std::system("command -v node >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "node is not installed";
    }
    const TemporaryDirectory directory;
    ASSERT_FALSE(directory.path().empty());

    const std::string seed_hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
    const Identity alice = Identity::from_seed(from_hex(seed_hex));
    const Identity bob = Identity::from_seed(bytes_of("bob"));
    const std::uint64_t now = 1700000000000;
    // Accented letters, a four-byte emoji, quotes and a line break show whether both sides agree
    // on UTF-8 and on JSON escaping.
    const std::string message = "Bonjour \xC3\xA9t\xC3\xA9 \xF0\x9F\x8C\x9E \"quoted\"\n";
    // The nonce is fixed so that the envelope does not vary between runs; the fifteen bytes not
    // listed are zero.
    const std::array<std::uint8_t, 24> nonce{9, 8, 7, 6, 5, 4, 3, 2, 1};
    const Envelope envelope =
        Envelope::encrypt(alice, bob.identity_public_key.view(), bob.encryption_public_key.view(),
                          bytes_of(message), now, "m-1", nonce)
            .value();
    // The values are ones on which JSON writers tend to differ. JavaScript prints -0 as 0, 1e-7
    // with an exponent and the huge number with its digits in full, and it lists the key 1 before
    // 3 whatever their order in the text. The hash comparison below fails if the two texts differ
    // in one byte.
    const json::Value request =
        json::parse(R"({"type":"pollEnvelopes","requestId":"0b7c2f1e-4b8a-4d6e-9f3a-2c1d0e9f8a7b",)"
                    R"("data":{"z":0.5,"tiny":1e-7,"huge":123456789012345680000.0,"zero":-0.0,)"
                    R"("3":"\u00e9\u2028","1":[1,-2,3.25],"text":"a\"b\\c\u0001"}})")
            .value();

    json::Object input;
    input.append("seed", json::Value(seed_hex));
    input.append("alice", testing::plain_object(alice));
    input.append("bob", testing::plain_object(bob));
    input.append("message", json::Value(message));
    input.append("envelope", json::to_value(envelope));
    input.append("pollData", alice.poll_data(now, "relay-key", "nonce-1").value());
    input.append("acknowledgement", alice.acknowledgement("m-0", now).value());
    input.append("request", request);
    input.append("now", json::Value(now));
    input.append("reply", json::Value(std::string("R\xC3\xA9ponse \xF0\x9F\x93\xAC")));
    const fs::path in = directory.path() / "in.json";
    const fs::path out = directory.path() / "out.json";
    const fs::path err = directory.path() / "err.txt";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before node reads it.
    std::ofstream(in, std::ios::binary) << json::write(json::Value(std::move(input))).value();

    // Single quotes keep paths with spaces together in the shell. The error output goes to a file,
    // so that a failed run can show it in the assertion message.
    const std::string command = "node '" + (interop / "interop.js").string() + "' '" + in.string() +
                                "' '" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, which must be unpacked before the exit code can be
    // compared.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(err);

    const json::Value output = json::parse(read_file(out)).value();
    // Both sides compute the same request hash (the same canonical text).
    EXPECT_EQ(text_member(output, "requestHash"), request_hash(request));

    // The envelope sealed by tweetnacl opens here.
    const auto reply = json::from_value<Envelope>(*output.as_object().find("envelope"));
    ASSERT_TRUE(reply);
    // Alice opens it with her own secret and Bob's public encryption key, so Bob is the sender.
    // The text must equal the reply passed in the input.
    EXPECT_EQ(reply->decrypt(alice, bob.encryption_public_key.view()).value(),
              "R\xC3\xA9ponse \xF0\x9F\x93\xAC");

    // The relay answer signed in Node passes; its envelope opens too.
    const std::string relay_key = text_member(output, "relayPublicKey");
    const auto answer = SignedResponse::from_text(text_member(output, "answer"));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->verify(request, relay_key, now));
    // An answer exactly one time window old is still accepted, so the limit is inclusive.
    EXPECT_TRUE(answer->verify(request, relay_key, now + SignedResponse::time_window_ms));
    const auto carried =
        json::from_value<Envelope>(answer->data.as_object().find("envelopes")->as_array().at(0));
    ASSERT_TRUE(carried);
    // The envelope inside the signed answer is the same one that was opened above.
    EXPECT_EQ(*carried, *reply);

    // One byte changed in any member fails.
    const auto& tampered = output.as_object().find("tampered")->as_array();
    // The fixed count keeps the loop below from passing on an empty or shortened list.
    EXPECT_EQ(tampered.size(), 7u);
    for (const json::Value& copy : tampered) {
        const auto read = SignedResponse::from_text(text_member(copy, "text"));
        // Altered copies must still parse, so that the refusal comes from the signature check and
        // not from the reader.
        ASSERT_TRUE(read) << text_member(copy, "member");
        EXPECT_EQ(read->verify(request, relay_key, now).error(), Error::InvalidSignature)
            << text_member(copy, "member");
    }
}

}  // namespace
}  // namespace vesk_client_core::crypto
