/*
 * Offers and installs updates in two calls joined by a handle. check fetches and reads the feed,
 * stores a found offer under a fresh handle and answers in JSON. download_and_install copies that
 * offer and runs install, which stages, downloads, verifies and compares before it replaces the
 * program. mutex_ covers only the stored offer and its handles, while install_mutex_ is held
 * through a whole install, so a check can go on during a download.
 */
#include "shell/updater/updater.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/value/json.hpp"
#include "shell/system/program_file.hpp"
#include "shell/updater/https.hpp"
#include "shell/updater/minisign.hpp"
#include "shell/updater/release_comment.hpp"
#include "shell/updater/staged_file.hpp"

namespace vesk_shell::updater {
namespace json = vesk_client_core::json;
namespace {

// Inner steps return bare texts; the two public calls put their prefix in front once, here.
Failure prefixed(std::string_view prefix, Failure failure) {
    return Failure{std::string(prefix) + failure.text};
}

constexpr std::string_view check_failed = "cannot check for updates: ";
constexpr std::string_view install_failed = "cannot install the update: ";

// The signed version and platform must be those of the offer, and the version
// newer than the running one: the feed itself is not signed, and an older
// signed package offered as a newer version would roll the program back.
Outcome<void> check_release(const SignedRelease& release, const Offer& offer,
                            std::string_view platform, const Version& running,
                            const std::string& running_text) {
    // The texts are compared exactly, so the signed version must be spelled as in the feed.
    if (release.version != offer.version) {
        return Failure{"the update is signed as version " + release.version +
                       ", not the offered version " + offer.version};
    }
    if (release.platform != platform) {
        return Failure{"the update is signed for " + release.platform + ", not for " +
                       std::string(platform)};
    }
    std::optional<Version> version = parse_version(release.version);
    // An equal version is refused too: with 0.4.0 running, a signed 0.4.0 fails and 0.4.1 passes.
    // The first test also keeps an unparsable version from being dereferenced.
    if (!version || !(*version > running)) {
        return Failure{"the update's signed version " + release.version +
                       " is not newer than the running version " + running_text};
    }
    return {};
}

json::Value optional_value(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

// running_ and target_ are initialized from settings_, which must therefore stay declared before
// them. A version that does not parse does not fail here; it leaves running_ empty, which check
// and install report.
Updater::Updater(Settings settings)
    : settings_(std::move(settings)),
      running_(parse_version(settings_.running_version)),
      target_(settings_.target.empty() ? system::program_file() : settings_.target) {}

Outcome<std::string> Updater::check() {
    if (!running_) {
        return Failure{std::string(check_failed) + "the running version \"" +
                       settings_.running_version + "\" is not a semantic version"};
    }
    Transfer transfer{settings_.ca_file, settings_.feed_timeout, settings_.feed_limit,
                      "Vesk Messenger/" + settings_.running_version};
    auto feed = fetch_text(settings_.feed_url, transfer);
    if (!feed) {
        return prefixed(check_failed, std::move(feed).error());
    }
    auto offer = read_feed(*feed, *running_, settings_.platform);
    if (!offer) {
        return prefixed(check_failed, std::move(offer).error());
    }
    // Returning here leaves latest_ alone, so the handle of an earlier offer still works.
    if (!*offer) {
        return std::string("null");
    }
    json::Object answer{{"version", (*offer)->version},
                        {"notes", optional_value((*offer)->notes)},
                        {"date", optional_value((*offer)->date)}};
    // Taken only after the network transfer, so a slow feed does not block other callers. The
    // offer and its handle change together under the lock; answer already holds its own texts when
    // the offer is moved away.
    std::lock_guard lock(mutex_);
    std::uint64_t handle = next_handle_++;
    latest_ = std::move(**offer);
    latest_handle_ = handle;
    answer.append("handle", json::Value(handle));
    auto text = json::write(json::Value(std::move(answer)));
    if (!text) {
        return Failure{"cannot check for updates: " + text.error().message};
    }
    return std::move(*text);
}

Outcome<std::string> Updater::download_and_install(std::uint64_t handle) {
    Offer offer;
    {
        std::lock_guard lock(mutex_);
        // Handles start at 1 and grow by one: after a second offer gets 2, a call with 1 is
        // refused.
        if (!latest_ || handle != latest_handle_) {
            return Failure{std::string(install_failed) + "no update has the handle " +
                           std::to_string(handle)};
        }
        // A copy, so a check that replaces latest_ during the download does not change what is
        // being installed.
        offer = *latest_;
    }
    std::lock_guard lock(install_mutex_);
    auto installed = install(offer);
    if (!installed) {
        return prefixed(install_failed, std::move(installed).error());
    }
    return std::string("null");
}

Outcome<void> Updater::install(const Offer& offer) {
    // The key and the signature are parsed first, so a malformed one fails before any file is
    // created or anything is downloaded.
    VESK_TRY_ASSIGN(PublicKey key, parse_public_key(settings_.public_key));
    VESK_TRY_ASSIGN(Signature signature, parse_signature(offer.signature));
    if (!running_) {
        return Failure{"the running version \"" + settings_.running_version +
                       "\" is not a semantic version"};
    }
    if (target_.empty()) {
        return Failure{"the running program cannot be found"};
    }
    std::error_code error;
    // Resolves symbolic links: the rename then replaces the program itself and not a link to it,
    // and the staged file lands in the real program's directory.
    std::filesystem::path target = std::filesystem::canonical(target_, error);
    if (error || !std::filesystem::is_regular_file(target, error)) {
        return Failure{"the installed program " + target_.string() + " cannot be found"};
    }

    // Created before the transfer, so an unwritable folder is reported without downloading the
    // package. From here on, a failing return destroys staged and with it the download.
    VESK_TRY_ASSIGN(StagedFile staged, StagedFile::beside(target));
    Transfer transfer{settings_.ca_file, settings_.package_timeout, settings_.package_limit,
                      "Vesk Messenger/" + settings_.running_version};
    VESK_TRY(fetch_to_file(offer.url, transfer, staged.fd()));
    {
        // Maps the very file that will be renamed, so the verified bytes are those that get
        // installed. The block ends the mapping before the install.
        VESK_TRY_ASSIGN(FileView package, FileView::of(staged.fd()));
        VESK_TRY(verify(key, signature, package.bytes()));
    }
    // Read only once the signature holds.
    VESK_TRY_ASSIGN(SignedRelease release, read_release_comment(signature.trusted_comment));
    VESK_TRY(
        check_release(release, offer, settings_.platform, *running_, settings_.running_version));
    return staged.install_over(target);
}

}  // namespace vesk_shell::updater
