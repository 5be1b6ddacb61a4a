/*
 * Tests parse_public_key, parse_signature and verify against keys and signatures made by the real
 * minisign program. The fixture has a trusted and another key pair and one package file. Most
 * altered inputs come from taking a genuine signature apart into lines, changing one piece and
 * joining it again, so a refusal can be traced to that piece. The expected messages separate a
 * wrong key, a wrong package, a wrong trusted comment and a malformed text.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/shell/updater/minisign_key.hpp"
#include "tests/shell/updater/tools.hpp"

namespace vesk_shell::updater {
namespace {

using testing::MinisignKey;
using testing::SignatureForm;
using testing::TempDir;

// A final line feed does not add an empty line: "a\nb\n" and "a\nb" both give two lines. Without a
// further line feed, end is npos and substr stops at the end of the text.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Ends each line with a line feed, so it restores what split_lines took apart if the text ended
// with one.
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Decoded data is shorter than its base64, so a buffer of the text's size is enough and is cut to
// the real length afterwards. The null end pointer makes libsodium fail unless it consumed the
// whole text.
std::vector<unsigned char> from_base64(const std::string& text) {
    std::vector<unsigned char> bytes(text.size());
    std::size_t length = 0;
    EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr,
                                &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    bytes.resize(length);
    return bytes;
}

std::string to_base64(const std::vector<unsigned char>& bytes) {
    // The length counts the terminating zero that the return below relies on.
    std::vector<char> text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    return text.data();
}

// The signature with the key id of its second line replaced.
std::string with_key_id(const std::string& signature, const std::string& from_signature) {
    std::vector<std::string> lines = split_lines(signature);
    std::vector<unsigned char> head = from_base64(lines[1]);
    std::vector<unsigned char> source = from_base64(split_lines(from_signature)[1]);
    // The decoded line holds two algorithm bytes, eight bytes of key id and then the signature.
    // Only bytes 2 to 9 change, so the algorithm and the signature stay those of the original
    // signer.
    std::copy_n(source.begin() + 2, 8, head.begin() + 2);
    lines[1] = to_base64(head);
    return join_lines(lines);
}

class MinisignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::write_file(package_path, package);
        // The key goes in as base64 of the whole public-key file, the form in which the
        // application carries it.
        auto key = parse_public_key(trusted.public_key_base64());
        ASSERT_TRUE(key) << key.error().text;
        key_ = *key;
    }

    // Parsing and verifying report through the same Outcome, so a caller can compare one error
    // text without knowing which step refused.
    Outcome<void> check(const std::string& signature_text, const std::string& message) {
        auto signature = parse_signature(signature_text);
        if (!signature) {
            return std::move(signature).error();
        }
        return verify(key_, *signature,
                      {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
    }

    // The members below are initialised in this order: both key pairs and the package path need
    // the directory to exist.
    TempDir dir;
    MinisignKey trusted{dir.path(), "trusted"};
    MinisignKey other{dir.path(), "other"};
    std::filesystem::path package_path = dir.file("vesk-0.4.0");
    // The literal is split because E and F are hexadecimal digits and would otherwise be read as
    // part of the \x7f escape. The explicit count keeps the 3000 zero bytes, which a C string
    // would lose.
    std::string package = std::string(
                              "\x7f"
                              "ELF new program\n") +
                          std::string(3000, '\0') + "end";
    PublicKey key_;
};

TEST_F(MinisignTest, ReadsTheAlgorithmOfEachForm) {
    auto prehashed = parse_signature(trusted.sign(package_path, SignatureForm::Prehashed));
    auto legacy = parse_signature(trusted.sign(package_path, SignatureForm::Legacy));
    ASSERT_TRUE(prehashed && legacy);
    EXPECT_TRUE(prehashed->prehashed);
    EXPECT_FALSE(legacy->prehashed);
    EXPECT_EQ(prehashed->trusted_comment, "vesk test package");
}

TEST_F(MinisignTest, VerifiesAsTheTableSays) {
    const std::string does_not_match =
        "the update's signature does not match the downloaded package";
    // The signature's own key id comes first, the expected one second.
    const std::string other_key = "the update is signed by another key (key id " + other.key_id() +
                                  ", expected " + trusted.key_id() + ")";
    std::string flipped = package;
    // The package starts with 17 bytes of text followed by 3000 zeros, so this turns one zero in
    // the middle into 1 and keeps the length.
    flipped[1500] ^= 0x01;
    std::string extended = package + "\n";

    struct Case {
        const char* name;
        SignatureForm form;
        // A function, so the signature is made only when its case runs, with the form named in
        // that case.
        std::function<std::string(SignatureForm)> signature;
        std::string message;
        std::string failure;  // empty: verified
    };
    auto by_trusted = [&](SignatureForm form) { return trusted.sign(package_path, form); };
    auto by_other = [&](SignatureForm form) { return other.sign(package_path, form); };
    const std::vector<Case> cases{
        {"prehashed", SignatureForm::Prehashed, by_trusted, package, ""},
        {"legacy", SignatureForm::Legacy, by_trusted, package, ""},
        {"prehashed, a flipped byte", SignatureForm::Prehashed, by_trusted, flipped,
         does_not_match},
        {"legacy, a flipped byte", SignatureForm::Legacy, by_trusted, flipped, does_not_match},
        {"prehashed, a byte appended", SignatureForm::Prehashed, by_trusted, extended,
         does_not_match},
        {"prehashed, another key", SignatureForm::Prehashed, by_other, package, other_key},
        {"legacy, another key", SignatureForm::Legacy, by_other, package, other_key},
        {"another key under the trusted key id", SignatureForm::Prehashed,
         [&](SignatureForm form) {
             // The signature bytes are the other key's, but the id is the trusted one. The
             // comparison of ids therefore passes, and only the signature check can refuse it. The
             // next case is the reverse: a good signature is refused for its id.
             return with_key_id(other.sign(package_path, form), by_trusted(form));
         },
         package, does_not_match},
        {"a wrong key id", SignatureForm::Legacy,
         [&](SignatureForm form) { return with_key_id(by_trusted(form), by_other(form)); }, package,
         other_key},
        {"a tampered trusted comment", SignatureForm::Prehashed,
         [&](SignatureForm form) {
             std::vector<std::string> lines = split_lines(by_trusted(form));
             // The package signature in the second line is still right; the fourth line signs the
             // comment and no longer fits it.
             lines[2] = "trusted comment: vesk test package, version 9.9.9";
             return join_lines(lines);
         },
         package, "the update's trusted comment does not match its signature"},
        {"the trusted comment of another file's signature", SignatureForm::Legacy,
         [&](SignatureForm form) {
             std::filesystem::path other_file = dir.file("vesk-9.9.9");
             testing::write_file(other_file, "another package");
             std::vector<std::string> lines = split_lines(by_trusted(form));
             std::vector<std::string> second =
                 split_lines(trusted.sign(other_file, form, "vesk test package, version 9.9.9"));
             // Comment and comment signature move together, both made by the trusted key. They
             // still fail because the fourth line's signature also covers the package signature,
             // which here belongs to a different file.
             lines[2] = second[2];
             lines[3] = second[3];
             return join_lines(lines);
         },
         package, "the update's trusted comment does not match its signature"},
    };
    for (const Case& c : cases) {
        auto verified = check(c.signature(c.form), c.message);
        if (c.failure.empty()) {
            EXPECT_TRUE(verified) << c.name << ": " << verified.error().text;
        } else {
            ASSERT_FALSE(verified) << c.name;
            EXPECT_EQ(verified.error().text, c.failure) << c.name;
        }
    }
}

TEST_F(MinisignTest, RefusesMalformedSignatures) {
    std::vector<std::string> lines = split_lines(trusted.sign(package_path, SignatureForm::Legacy));
    std::vector<unsigned char> head = from_base64(lines[1]);
    // Works on a copy, so each case differs from the genuine signature in a single line.
    auto changed = [&](std::size_t index, std::string line) {
        std::vector<std::string> copy = lines;
        copy[index] = std::move(line);
        return join_lines(copy);
    };
    std::vector<unsigned char> unknown = head;
    // The second byte tells the two forms apart, 'd' for legacy and 'D' for prehashed, and 'x' is
    // neither.
    unknown[1] = 'x';
    // 73 bytes instead of 74: valid base64, but one byte short of a full signature.
    std::vector<unsigned char> short_head(head.begin(), head.end() - 1);
    // Too few and too many lines, wrong comment prefixes, broken base64 and wrong lengths all end
    // in the same message, so callers cannot tell them apart.
    const std::string cases[] = {
        "",
        join_lines({lines[0], lines[1], lines[2]}),
        join_lines({lines[0], lines[1], lines[2], lines[3], "extra"}),
        changed(0, "comment: " + lines[0]),
        changed(1, lines[1].substr(1)),
        changed(1, to_base64(unknown)),
        changed(1, to_base64(short_head)),
        changed(2, "comment: x"),
        changed(3, lines[3] + "AAAA"),
    };
    for (const std::string& text : cases) {
        auto signature = parse_signature(text);
        ASSERT_FALSE(signature) << text;
        EXPECT_EQ(signature.error().text, "the update's signature is not a minisign signature");
    }
    // Carriage returns before the line feeds are tolerated.
    std::string crlf;
    // The text is verified as well as parsed, so the carriage return must not stay in the trusted
    // comment, whose signature was made without it.
    for (const std::string& line : lines) {
        crlf += line + "\r\n";
    }
    EXPECT_TRUE(check(crlf, package));
}

TEST_F(MinisignTest, ReadsThePublicKeyInEachForm) {
    std::vector<std::string> file = split_lines(trusted.public_key_file());
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(trusted.public_key_base64().size(), 152u);
    // Accepted are the file in base64, the file itself, the key line alone, and the key line
    // between blank line ends.
    for (const std::string& text :
         {trusted.public_key_base64(), trusted.public_key_file(), file[1], "\n" + file[1] + "\n"}) {
        auto key = parse_public_key(text);
        ASSERT_TRUE(key) << text;
        EXPECT_EQ(key->key_id, key_.key_id);
        EXPECT_EQ(key->key, key_.key);
    }
    EXPECT_EQ(key_id_text(key_.key_id), trusted.key_id());

    std::vector<unsigned char> line = from_base64(file[1]);
    // A public key is marked "Ed". The "ED" made here is the mark of a prehashed signature and is
    // refused in a key.
    line[1] = 'D';
    // Cutting 4 or keeping 100 characters leaves whole base64 groups, so these texts still decode
    // and must be refused for what they contain. The last case repeats the key line, so a valid
    // key followed by more is refused too.
    const std::string malformed[] = {
        "",
        "not a key",
        file[0] + "\n",
        file[0] + "\n" + to_base64(line) + "\n",
        file[0] + "\n" + file[1].substr(4) + "\n",
        trusted.public_key_base64().substr(0, 100),
        file[0] + "\n" + file[1] + "\n" + file[1] + "\n",
    };
    for (const std::string& text : malformed) {
        auto key = parse_public_key(text);
        ASSERT_FALSE(key) << text;
        EXPECT_EQ(key.error().text, "the update public key is not a minisign public key");
    }
}

}  // namespace
}  // namespace vesk_shell::updater
