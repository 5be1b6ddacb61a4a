#include "host/lib/updater_service.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/runtime/runtime.hpp"
#include "core/value/json.hpp"
#include "host/lib/updater_settings.hpp"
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
    // Two layers are unwrapped in turn: the outer optional is empty when the blocking task gave no
    // outcome, and the inner Outcome holds either JSON text or the library's error. Testing the
    // inner one first would dereference an empty optional.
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

class LibraryUpdater final : public vesk_shell::modules::UpdaterService {
  public:
    explicit LibraryUpdater(UpdaterSettingsEdit edit) : edit_(std::move(edit)) {}

    vesk_shell::awaitable<Reply> check(const vesk_shell::AppHandle& app) override {
        auto updater = updater_for(app);
        if (!updater) {
            co_return Failure{updater.error().text};
        }
        // The job and the call named, never temporaries inside the co_await:
        // g++ 12 destroys such a lambda twice, which releases the updater.
        auto job = [updater = *updater] { return updater->check(); };
        auto running = runtime::run_blocking(std::move(job));
        std::optional<Outcome<std::string>> outcome = co_await std::move(running);
        co_return reply_of(std::move(outcome));
    }

    vesk_shell::awaitable<Reply> download_and_install(const vesk_shell::AppHandle& app,
                                                      std::uint64_t handle) override {
        auto updater = updater_for(app);
        if (!updater) {
            co_return Failure{updater.error().text};
        }
        auto job = [updater = *updater, handle] { return updater->download_and_install(handle); };
        auto running = runtime::run_blocking(std::move(job));
        std::optional<Outcome<std::string>> outcome = co_await std::move(running);
        co_return reply_of(std::move(outcome));
    }

  private:
    // The updater, made at the first call from the application description's
    // settings (the shell owns the description from then on, unchanged).
    Outcome<std::shared_ptr<Updater>> updater_for(const vesk_shell::AppHandle& app) {
        std::lock_guard lock(mutex_);
        if (!updater_) {
            auto settings = updater_settings(app.description());
            if (!settings) {
                return std::move(settings).error();
            }
            if (edit_) {
                edit_(*settings);
            }
            updater_ = std::make_shared<Updater>(std::move(*settings));
        }
        return updater_;
    }

    UpdaterSettingsEdit edit_;
    std::mutex mutex_;  // guards updater_
    std::shared_ptr<Updater> updater_;
};

}  // namespace

std::shared_ptr<vesk_shell::modules::UpdaterService> updater_service(UpdaterSettingsEdit edit) {
    return std::make_shared<LibraryUpdater>(std::move(edit));
}

}  // namespace client_lib
