/*
 * Runs the openssl program to make a short-lived certificate authority and server certificates,
 * and starts a Python script that serves a directory over HTTPS with one of them. A test creates a
 * TestAuthority, calls issue() and hands the result to an HttpsServer, while the client under test
 * gets the authority's certificate as its CA file.
 */
#include "tests/shell/updater/https_server.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace vesk_shell::updater::testing {
namespace {

// Arguments that make "req" create a P-256 key along with its output. -nodes leaves the key
// unencrypted, so openssl does not ask for a passphrase.
std::vector<std::string> new_key(const std::filesystem::path& key) {
    return {"-newkey", "ec",      "-pkeyopt",  "ec_paramgen_curve:prime256v1",
            "-nodes",  "-keyout", key.string()};
}

}  // namespace

// With -x509, "req" writes a self-signed certificate instead of a request. The files are called
// after the name, so names used in one directory must differ.
TestAuthority::TestAuthority(const std::filesystem::path& directory, const std::string& name)
    : directory_(directory),
      certificate_(directory / (name + ".pem")),
      key_(directory / (name + ".key")) {
    std::vector<std::string> command{VESK_OPENSSL, "req", "-x509"};
    for (std::string& part : new_key(key_)) {
        command.push_back(std::move(part));
    }
    command.insert(command.end(), {"-out", certificate_.string(), "-days", "2", "-subj",
                                   "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
                                   "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run(command);
}

ServerCertificate TestAuthority::issue(const std::string& name,
                                       const std::string& alternative_names) const {
    ServerCertificate issued{directory_ / (name + ".pem"), directory_ / (name + ".key")};
    std::filesystem::path request = directory_ / (name + ".csr");
    std::filesystem::path extensions = directory_ / (name + ".ext");
    // The extensions go into a file for the signing step, since "x509 -req" does not take them
    // over from the request by default. Clients check the host against subjectAltName, not the
    // common name.
    write_file(extensions, "subjectAltName=" + alternative_names +
                               "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    std::vector<std::string> command{VESK_OPENSSL, "req"};
    for (std::string& part : new_key(issued.key)) {
        command.push_back(std::move(part));
    }
    command.insert(command.end(), {"-out", request.string(), "-subj", "/CN=" + name});
    run(command);
    run({VESK_OPENSSL, "x509", "-req", "-in", request.string(), "-CA", certificate_.string(),
         "-CAkey", key_.string(), "-set_serial", "2", "-days", "2", "-extfile", extensions.string(),
         "-out", issued.certificate.string()});
    return issued;
}

HttpsServer::HttpsServer(const std::filesystem::path& root, const ServerCertificate& certificate) {
    // The test talks to loopback only; a proxy from the environment must not
    // stand in between.
    for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(variable);
    }
    process_ = std::make_unique<Child>(
        std::vector<std::string>{VESK_PYTHON3, VESK_HTTPS_SERVER_SCRIPT, root.string(),
                                 certificate.certificate.string(), certificate.key.string()});
    // The script reports its port as its first line of output, so this waits until that line
    // arrives. A constructor cannot use the ASSERT macros, so after a failed start it carries on
    // with an origin that has no port.
    std::string port = process_->read_line();
    EXPECT_FALSE(port.empty()) << "the HTTPS test server did not start";
    origin_ = "https://127.0.0.1:" + port;
}

std::string HttpsServer::url(const std::string& path) const {
    return origin_ + path;
}

}  // namespace vesk_shell::updater::testing
