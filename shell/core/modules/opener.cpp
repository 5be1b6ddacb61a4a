/*
 * Checks an address against the access rules and hands it to the desktop through GIO. The page's
 * command runs the check and the launch together as a blocking job, then turns the outcome into a
 * null reply or a failure text.
 */
#include "shell/core/modules/opener.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>

namespace vesk_shell::modules {

namespace json = vesk_client_core::json;
using vesk_client_core::Result;

Result<void, Failure> open_url(const AccessRules& rules, std::string_view url) {
    if (!free_of_control_characters(url) || !rules.opener_admits(url)) {
        return Failure{refusal_text("opener", "open_url")};
    }
    // GIO needs a NUL-terminated string, which a string_view does not promise.
    const std::string address(url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        std::string text = "failed to open the address";
        if (error != nullptr) {
            text += ": ";
            text += error->message;
            g_error_free(error);
        }
        return Failure{std::move(text)};
    }
    return {};
}

Module opener() {
    Module module("opener");
    module.command("open_url", [](const Request& request) -> awaitable<Reply> {
        auto url = request.args.get<std::string>("url");
        if (!url) {
            co_return std::move(url).error();
        }
        // The job owns the address but only points to the rules, so the description must outlive
        // the job.
        const AccessRules* rules = &request.app.description().access;
        auto job = [rules, address = std::move(url).value()] { return open_url(*rules, address); };
        std::optional<Result<void, Failure>> opened =
            co_await vesk_client_core::runtime::run_blocking(std::move(job));
        // There are two layers: an empty optional means the job gave no result, while a filled one
        // may still hold the failure from open_url.
        if (!opened) {
            co_return Failure{std::string(dropped_answer_text)};
        }
        if (!*opened) {
            co_return std::move(*opened).error();
        }
        co_return Reply(json::Value());
    });
    return module;
}

}  // namespace vesk_shell::modules
