/*
 * Downloads over HTTPS with one blocking libcurl transfer per call. fetch sets up the handle and a
 * Receiver, libcurl passes each piece of the body to receive, and receive counts it against the
 * limit before giving it to the caller's Sink. fetch_text and fetch_to_file differ only in that
 * sink. Bytes reach the sink before the outcome is known, so after a failure the file may hold
 * part of a body.
 */
#include "shell/updater/https.hpp"

#include <curl/curl.h>
#include <errno.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

namespace vesk_shell::updater {
namespace {

// Takes bytes as they arrive; a failure text stops the transfer.
using Sink = std::function<std::string(const char* bytes, std::size_t size)>;

// Shared between fetch and the C callback. receive can only tell libcurl to stop, so it leaves the
// cause here for fetch to report.
struct Receiver {
    const Sink* sink;
    std::uint64_t limit;
    std::uint64_t received = 0;
    bool too_large = false;
    std::string sink_failure = {};
};

std::size_t receive(char* bytes, std::size_t size, std::size_t count, void* data) {
    auto* receiver = static_cast<Receiver*>(data);
    std::size_t length = size * count;
    // received never exceeds limit, so the subtraction cannot wrap. With a limit of 100 and 90
    // received, a piece of 16 is more than the 10 left and is refused whole.
    if (length > receiver->limit - receiver->received) {
        receiver->too_large = true;
        return 0;
    }
    receiver->received += length;
    receiver->sink_failure = (*receiver->sink)(bytes, length);
    // Returning a count other than the length given makes libcurl abort the transfer with a write
    // error.
    if (!receiver->sink_failure.empty()) {
        return 0;
    }
    return length;
}

void initialise_curl() {
    static std::once_flag once;
    // Concurrent first downloads wait here until the global set-up is done, and later ones skip
    // it.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};

Outcome<void> fetch(const std::string& url, const Transfer& transfer, const Sink& sink) {
    initialise_curl();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return Failure{"cannot start a download of " + url};
    }
    CURL* e = easy.get();
    Receiver receiver{&sink, transfer.limit};
    char error_text[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!transfer.ca_file.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, transfer.ca_file.c_str());
        // The default certificate directory would still be consulted.
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.timeout.count()));
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
    // a download runs on a secondary thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A status of 400 or above fails the transfer, so the body of an error page does not reach the
    // sink.
    curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
    // Refuses an answer whose announced size is over the limit before its body is read; receive
    // covers answers that announce none. libcurl takes 0 as no limit, but receive then still
    // refuses the first byte.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.limit));
    if (!transfer.user_agent.empty()) {
        curl_easy_setopt(e, CURLOPT_USERAGENT, transfer.user_agent.c_str());
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &receiver);

    CURLcode code = curl_easy_perform(e);
    // The two causes recorded by receive are tested before the general code, which would report
    // both as a mere write error.
    if (receiver.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        return Failure{url + " answered more than " + std::to_string(transfer.limit) + " bytes"};
    }
    if (!receiver.sink_failure.empty()) {
        return Failure{receiver.sink_failure};
    }
    if (code != CURLE_OK) {
        std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        return Failure{"cannot download " + url + ": " + detail};
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    // Catches what CURLOPT_FAILONERROR lets through, such as a 204.
    if (status != 200) {
        return Failure{url + " answered with status " + std::to_string(status)};
    }
    return {};
}

}  // namespace

Outcome<std::string> fetch_text(const std::string& url, const Transfer& transfer) {
    std::string body;
    VESK_TRY(fetch(url, transfer, [&body](const char* bytes, std::size_t size) {
        body.append(bytes, size);
        return std::string();
    }));
    return body;
}

Outcome<void> fetch_to_file(const std::string& url, const Transfer& transfer, int fd) {
    return fetch(url, transfer, [fd](const char* bytes, std::size_t size) {
        // write may take fewer bytes than asked, so the loop moves on by what was written and
        // retries when a signal interrupts it. A result of 0 sets no errno and is reported as EIO,
        // which also prevents an endless loop.
        while (size > 0) {
            ssize_t written = ::write(fd, bytes, size);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return std::string("cannot write the download: ") +
                       std::strerror(written < 0 ? errno : EIO);
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
        return std::string();
    });
}

}  // namespace vesk_shell::updater
