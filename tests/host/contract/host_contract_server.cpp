// The real host for the web interface's contract test: reads one JSON line at
// a time on stdin and writes one JSON line per line read on stdout.
//
//   {"cmd":NAME,"args":VALUE}  the page's call, through the real dispatcher
//                              with the arguments as JSON text, as the page
//                              bridge sends them ("args" absent: {}); answers
//                              {"ok":true,"value":ANSWER} with the answer's
//                              text unchanged, or {"ok":false,"error":TEXT}
//   {"control":...}            what the page cannot do, answered the same way:
//     "window"  {visible, focused}   the main window's mirrors, and a focus
//                                     change reported as the toolkit does
//     "permission" {value}           the notification service's answer:
//                                     "not-requested", "granted", "denied" or
//                                     "unavailable"
//     "settle" {loopState}           waits until the poll loop has published
//                                     that state and no run holds the run
//                                     lock; answers {loopState, history}
//     "receive" {message}            a received message {id, content, from,
//                                     timestamp} to the stored identity, stored
//                                     as reception stores it (nobody looking)
//     "activate" {id}                a click on the notification with the id
//
// The host is the headless one of the host tests: a temporary application
// data directory, the real store and runtime, a memory vault, the fake
// platform layer and a fake tray; nothing reaches beyond this machine.

#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "core/notifications/notification_activation.hpp"
#include "core/reception/run_lock.hpp"
#include "core/value/json.hpp"
#include "core/value/model.hpp"
#include "core/value/reception_status.hpp"
#include "core/value/record.hpp"
#include "host/native/bridge.hpp"
#include "host/native/runner.hpp"
#include "tests/host/support/host_app.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/relay_fixture.hpp"

namespace {

namespace json = vesk_client_core::json;
using client_lib::testing::HostApp;
using vesk_client_core::reception_status::ReceptionState;

struct Answer {
    bool ok = false;
    std::string text;  // the value's JSON text, or the failure text
};

Answer success(std::string value_json) {
    return Answer{true, std::move(value_json)};
}

Answer failure(std::string text) {
    return Answer{false, std::move(text)};
}

std::string line_of(const Answer& answer) {
    std::string line = answer.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
    if (answer.ok) {
        line += answer.text;
    } else {
        json::write_string(answer.text, line);
    }
    line += "}";
    return line;
}

const json::Value* member(const json::Value& object, std::string_view key) {
    return object.is_object() ? object.as_object().find(key) : nullptr;
}

std::optional<bool> flag(const json::Value& object, std::string_view key) {
    const json::Value* value = member(object, key);
    return value != nullptr && value->is_bool() ? std::optional(value->as_bool()) : std::nullopt;
}

std::optional<std::string> text(const json::Value& object, std::string_view key) {
    const json::Value* value = member(object, key);
    return value != nullptr && value->is_string() ? std::optional(value->as_string())
                                                  : std::nullopt;
}

class Controls {
  public:
    explicit Controls(HostApp& host) : host_(host) {}

    Answer run(const std::string& name, const json::Value& line) {
        if (name == "window") {
            return window(line);
        }
        if (name == "permission") {
            return permission(line);
        }
        if (name == "settle") {
            return settle(line);
        }
        if (name == "receive") {
            return receive(line);
        }
        if (name == "activate") {
            return activate(line);
        }
        return failure("unknown control " + name);
    }

  private:
    Answer window(const json::Value& line) {
        const std::optional<bool> visible = flag(line, "visible");
        const std::optional<bool> focused = flag(line, "focused");
        auto main = host_.main_window();
        if (!visible || !focused || main == nullptr) {
            return failure("window: visible and focused, with the main window");
        }
        main->mirror_visible(*visible);
        main->mirror_active(*focused);
        host_.window_event(vesk_shell::Focused{*focused});
        // The host refreshes the poll loop's trigger on the blocking pool after
        // a focus change; refreshing it here as well puts the new trigger in
        // place before the control answers.
        if (const auto bridge = client_lib::native::existing_bridge(host_.handle())) {
            client_lib::native::runner::refresh(*bridge, false);
        }
        return success("null");
    }

    Answer permission(const json::Value& line) {
        const std::optional<std::string> value = text(line, "value");
        std::int32_t code = -1;
        if (value == "not-requested") {
            code = 0;
        } else if (value == "granted") {
            code = 1;
        } else if (value == "denied") {
            code = 2;
        } else if (value != "unavailable") {
            return failure("permission: an unknown value");
        }
        vesk_client_core::testing::fake_platform().set_permission(code);
        return success("null");
    }

    Answer settle(const json::Value& line) {
        const json::Value* wanted = member(line, "loopState");
        if (wanted == nullptr) {
            return failure("settle: loopState");
        }
        auto expected = json::Codec<ReceptionState>::read(*wanted);
        if (!expected) {
            return failure("settle: " + expected.error().message);
        }
        const auto bridge = client_lib::native::existing_bridge(host_.handle());
        if (bridge == nullptr || bridge->poll.get() == nullptr) {
            return failure("settle: no poll loop");
        }
        const std::string path = host_.db_path();
        const bool settled = vesk_client_core::test_support::eventually(
            [&] {
                if (bridge->poll.get()->status() != *expected) {
                    return false;
                }
                auto running = vesk_client_core::run_lock::RunLock::is_running(path);
                return running && !*running;
            },
            std::chrono::seconds(20));
        if (!settled) {
            return failure("settle: the loop stayed " +
                           json::write(json::to_value(bridge->poll.get()->status())).value());
        }
        auto session = bridge->database.session();
        if (!session || !*session) {
            return failure("settle: no session");
        }
        auto history = bridge->database.reception_history(**session);
        if (!history) {
            return failure("settle: no reception history");
        }
        json::Object out;
        out.append("loopState", json::to_value(*expected));
        out.append("history", json::to_value(*history));
        return success(json::write(json::Value(std::move(out))).value());
    }

    Answer receive(const json::Value& line) {
        const json::Value* message = member(line, "message");
        if (message == nullptr) {
            return failure("receive: message");
        }
        const auto bridge = client_lib::native::existing_bridge(host_.handle());
        if (bridge == nullptr) {
            return failure("receive: no bridge");
        }
        auto session = bridge->database.session();
        if (!session || !*session) {
            return failure("receive: no session");
        }
        // Addressed to the stored identity, as reception files it.
        json::Object received = message->is_object() ? message->as_object() : json::Object();
        received.append("to", json::Value((*session)->identity));
        received.append("sent", json::Value(false));
        auto read = json::Codec<vesk_client_core::model::Message>::read(json::Value(received));
        if (!read) {
            return failure("receive: " + read.error().message);
        }
        auto stored = bridge->database.receive(**session, *read, std::nullopt);
        if (!stored) {
            return failure(std::string(vesk_client_core::error::display(stored.error())));
        }
        return success(*stored ? "true" : "false");
    }

    Answer activate(const json::Value& line) {
        const std::optional<std::string> id = text(line, "id");
        if (!id) {
            return failure("activate: id");
        }
        namespace activation = vesk_client_core::notification_activation;
        if (!activation::activations().queue(*id)) {
            return failure("activate: an id the queue refuses");
        }
        return success("null");
    }

    HostApp& host_;
};

Answer call(HostApp& host, const json::Value& line, const std::string& command) {
    const json::Value* args = member(line, "args");
    const std::string args_text = args != nullptr ? json::write(*args).value() : "{}";
    const std::string answer = host.call(command, args_text);
    constexpr std::string_view refused = "error: ";
    if (answer.starts_with(refused)) {
        return failure(answer.substr(refused.size()));
    }
    if (answer == "<no answer>") {
        return failure("no answer within 30 s");
    }
    return success(answer);
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    HostApp host;
    Controls controls(host);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        Answer answer;
        auto parsed = json::parse(line);
        if (!parsed) {
            answer = failure("not a JSON line: " + parsed.error().message);
        } else if (const auto command = text(*parsed, "cmd")) {
            answer = call(host, *parsed, *command);
        } else if (const auto control = text(*parsed, "control")) {
            answer = controls.run(*control, *parsed);
        } else {
            answer = failure("neither cmd nor control");
        }
        std::cout << line_of(answer) << '\n' << std::flush;
    }
    return 0;
}
