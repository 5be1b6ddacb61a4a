/*
 * Drives the minisign program to create a key pair and to sign files for the tests. The
 * constructor keeps the public key's text in memory, while the secret key stays on disk and is
 * passed to sign() by path.
 */
#include "tests/shell/updater/minisign_key.hpp"

#include <sodium.h>

#include <gtest/gtest.h>

#include <vector>

#include "tests/shell/updater/tools.hpp"

namespace vesk_shell::updater::testing {

MinisignKey::MinisignKey(const std::filesystem::path& directory, const std::string& name)
    : secret_key_(directory / (name + ".key")) {
    std::filesystem::path public_key = directory / (name + ".pub");
    // -W creates the key without a password, so neither this call nor a later signing waits for
    // input.
    run({VESK_MINISIGN, "-G", "-W", "-p", public_key.string(), "-s", secret_key_.string()});
    public_key_file_ = read_file(public_key);
}

std::string MinisignKey::public_key_base64() const {
    // The length includes the terminating zero, which lets the buffer be returned as a C string.
    std::vector<char> text(
        sodium_base64_encoded_len(public_key_file_.size(), sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(),
                      reinterpret_cast<const unsigned char*>(public_key_file_.data()),
                      public_key_file_.size(), sodium_base64_VARIANT_ORIGINAL);
    return text.data();
}

std::string MinisignKey::key_id() const {
    std::string_view comment = "untrusted comment: minisign public key ";
    std::string first_line = public_key_file_.substr(0, public_key_file_.find('\n'));
    // A mismatch is only recorded; substr would still throw if the line were shorter than the
    // prefix.
    EXPECT_TRUE(first_line.starts_with(comment)) << first_line;
    return first_line.substr(comment.size());
}

std::string MinisignKey::sign(const std::filesystem::path& file, SignatureForm form,
                              const std::string& trusted_comment) const {
    std::filesystem::path signature = file.string() + ".minisig";
    std::vector<std::string> command{VESK_MINISIGN, "-S",           "-s", secret_key_.string(),
                                     "-m",          file.string(),  "-x", signature.string(),
                                     "-t",          trusted_comment};
    if (form == SignatureForm::Legacy) {
        command.push_back("-l");
    }
    run(command);
    std::string text = read_file(signature);
    // Removed once read, so signing the same file again in another form or with another key starts
    // without an old signature.
    std::filesystem::remove(signature);
    return text;
}

}  // namespace vesk_shell::updater::testing
