#include "host/lib/updater_service.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/runtime/runtime.hpp"
#include "core/value/json.hpp"
#include "host/lib/build_settings.hpp"
#include "shell/updater/updater.hpp"

namespace client_lib {
namespace {

namespace json = vesk_client_core::json;
namespace runtime = vesk_client_core::runtime;
using vesk_shell::Failure;
using vesk_shell::Reply;
using vesk_shell::updater::Outcome;
using vesk_shell::updater::Updater;

// The page's answer for an updater outcome: its JSON text read back as a
// value, or the English failure text as it stands.
Reply reply_of(std::optional<Outcome<std::string>> outcome) {
    if (!outcome) {
        return Failure{"the updater stopped unexpectedly"};
    }
    if (!*outcome) {
        return Failure{outcome->error().text};
    }
    auto value = json::parse(**outcome);
    if (!value) {
        return Failure{"the updater gave an unreadable answer"};
    }
    return std::move(*value);
}

// The feed of the description's updater settings and the package key.
vesk_shell::updater::Settings feed_settings() {
    vesk_shell::updater::Settings result;
    result.feed_url = "https://" + std::string(settings::update_host) +
                      "/channels/client/stable/update.json";
    result.public_key = std::string(settings::update_public_key);
    return result;
}

vesk_shell::updater::Settings edited(vesk_shell::updater::Settings settings,
                                     const UpdaterSettingsEdit& edit) {
    if (edit) {
        edit(settings);
    }
    return settings;
}

class LibraryUpdater final : public vesk_shell::modules::UpdaterService {
  public:
    explicit LibraryUpdater(const UpdaterSettingsEdit& edit)
        : updater_(std::make_shared<Updater>(edited(feed_settings(), edit))) {}

    vesk_shell::awaitable<Reply> check(const vesk_shell::AppHandle&) override {
        // The job and the call named, never temporaries inside the co_await:
        // g++ 12 destroys such a lambda twice, which releases the updater.
        auto job = [updater = updater_] { return updater->check(); };
        auto running = runtime::run_blocking(std::move(job));
        std::optional<Outcome<std::string>> outcome = co_await std::move(running);
        co_return reply_of(std::move(outcome));
    }

    vesk_shell::awaitable<Reply> download_and_install(const vesk_shell::AppHandle&,
                                                      std::uint64_t handle) override {
        auto job = [updater = updater_, handle] { return updater->download_and_install(handle); };
        auto running = runtime::run_blocking(std::move(job));
        std::optional<Outcome<std::string>> outcome = co_await std::move(running);
        co_return reply_of(std::move(outcome));
    }

  private:
    std::shared_ptr<Updater> updater_;
};

}  // namespace

std::shared_ptr<vesk_shell::modules::UpdaterService> updater_service(UpdaterSettingsEdit edit) {
    return std::make_shared<LibraryUpdater>(edit);
}

}  // namespace client_lib
