#pragma once

// A certificate authority made with openssl for one test, and an HTTPS server
// on 127.0.0.1 (https_server.py) with a certificate it issued.

#include <filesystem>
#include <memory>
#include <string>

#include "tests/shell/updater/tools.hpp"

namespace vesk_shell::updater::testing {

struct ServerCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

class TestAuthority {
  public:
    // A new authority with its files in the directory, named by `name`.
    TestAuthority(const std::filesystem::path& directory, const std::string& name);

    // The authority's certificate: the CA file a client trusts.
    const std::filesystem::path& ca_file() const noexcept { return certificate_; }

    // A server certificate for the subject alternative names (openssl's
    // form, e.g. "IP:127.0.0.1,DNS:localhost").
    ServerCertificate issue(const std::string& name, const std::string& alternative_names) const;

  private:
    std::filesystem::path directory_;
    std::filesystem::path certificate_;
    std::filesystem::path key_;
};

class HttpsServer {
  public:
    // Serves the files of `root`; returns once the server listens.
    HttpsServer(const std::filesystem::path& root, const ServerCertificate& certificate);

    // "https://127.0.0.1:PORT" followed by the path (which starts with "/").
    std::string url(const std::string& path) const;

  private:
    std::unique_ptr<Child> process_;
    std::string origin_;
};

}  // namespace vesk_shell::updater::testing
