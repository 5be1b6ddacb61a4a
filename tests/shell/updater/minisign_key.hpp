#pragma once

// A minisign key pair made by the minisign program for one test, and
// signatures made with it.

#include <filesystem>
#include <string>

namespace vesk_shell::updater::testing {

enum class SignatureForm { Prehashed, Legacy };

class MinisignKey {
  public:
    // Generates a key pair without a password into files NAME.pub and
    // NAME.key of the directory.
    MinisignKey(const std::filesystem::path& directory, const std::string& name);

    // The public-key file's text.
    const std::string& public_key_file() const noexcept { return public_key_file_; }
    // The standard base64 of that text, as the application carries the key.
    std::string public_key_base64() const;
    // The key id as minisign's public-key comment prints it.
    std::string key_id() const;

    // The text of the signature file minisign makes for the file.
    std::string sign(const std::filesystem::path& file, SignatureForm form,
                     const std::string& trusted_comment = "vesk test package") const;

  private:
    std::filesystem::path secret_key_;
    std::string public_key_file_;
};

}  // namespace vesk_shell::updater::testing
