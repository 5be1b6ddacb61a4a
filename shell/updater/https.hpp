#pragma once

// HTTPS GET through libcurl for the updater: certificate and host name
// checked, TLS 1.2 or later, HTTPS only (redirects included, at most 5), one
// deadline for the whole transfer and a cap on the bytes accepted.

#include <chrono>
#include <cstdint>
#include <string>

#include "shell/updater/failure.hpp"

namespace vesk_shell::updater {

struct Transfer {
    // The certificate authorities to trust, as a PEM file; empty means the
    // system's store. Only tests set it, and then nothing else is trusted.
    std::string ca_file;
    std::chrono::milliseconds timeout{30'000};
    std::uint64_t limit = 0;  // most body bytes accepted
    std::string user_agent;
};

// The body of a 200 answer as text.
Outcome<std::string> fetch_text(const std::string& url, const Transfer& transfer);

// Writes the body of a 200 answer to the open file descriptor.
Outcome<void> fetch_to_file(const std::string& url, const Transfer& transfer, int fd);

}  // namespace vesk_shell::updater
