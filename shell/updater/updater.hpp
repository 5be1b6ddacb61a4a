#pragma once

// The shell's updater module behind a narrow interface: check the update feed
// and install a verified update over the running program. Both calls block
// (they do the network transfers), so the module table runs them on worker
// threads; any number of threads may call them at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "shell/updater/failure.hpp"
#include "shell/updater/feed.hpp"
#include "shell/updater/version.hpp"

namespace vesk_shell::updater {

struct Settings {
    std::string feed_url;  // the one feed address, HTTPS
    // The key that signs every package: the base64 of a minisign public-key
    // file (as the application carries it), the file's text, or its key line.
    std::string public_key;
    // Tests only: the one certificate authority file to trust instead of the
    // system's store.
    std::string ca_file;
    // Tests only: the program to replace instead of the running executable.
    std::filesystem::path target;
    // The running program's version, a semantic version (the application's
    // package version); check refuses to run without one.
    std::string running_version;
    std::string platform = std::string(this_platform);
    std::chrono::milliseconds feed_timeout{30'000};
    std::uint64_t feed_limit = 1 << 20;
    std::chrono::milliseconds package_timeout{600'000};
    std::uint64_t package_limit = std::uint64_t{512} << 20;
};

class Updater {
  public:
    explicit Updater(Settings settings);

    // Fetches the feed. The answer is the JSON text "null" when there is no
    // newer version for this platform, otherwise
    // {"version":TEXT,"notes":TEXT|null,"date":TEXT|null,"handle":INTEGER},
    // the handle naming the update for download_and_install. Only the update
    // of the latest check that found one is kept: its handle replaces the
    // earlier ones; a check that finds none or fails keeps it.
    Outcome<std::string> check();

    // Downloads the package of the update named by the handle beside the
    // program, verifies its signature with the public key, checks that the
    // signed trusted comment names the offered version, newer than the running
    // one, and this platform (release_comment.hpp), and only then makes it
    // executable and renames it over the program. Answers "null" once
    // installed; on failure the installed program is untouched and the
    // download removed.
    Outcome<std::string> download_and_install(std::uint64_t handle);

    // The program an update replaces: the running executable as found at
    // construction (or the settings' target). A restart after an install
    // must start this path: /proc/self/exe then names the replaced file.
    const std::filesystem::path& program() const noexcept { return target_; }

  private:
    Outcome<void> install(const Offer& offer);

    Settings settings_;
    std::optional<Version> running_;
    std::filesystem::path target_;  // empty when the running program was not found

    std::mutex mutex_;  // guards latest_, latest_handle_ and next_handle_
    std::optional<Offer> latest_;
    std::uint64_t latest_handle_ = 0;
    std::uint64_t next_handle_ = 1;

    std::mutex install_mutex_;  // one install at a time
};

}  // namespace vesk_shell::updater
