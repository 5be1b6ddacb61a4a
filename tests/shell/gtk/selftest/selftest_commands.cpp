/*
 * Handlers for a command table that let a test page drive and observe the shell. They are plain
 * functions without captures, so commands() stores the state directory and the ready callback in
 * function-local statics first, and the handlers read them from there. The files "remembered" and
 * "exit-seen" in that directory carry facts from one run of the process to the next. Work for GTK
 * is posted to the main thread, and the two deferred commands answer through a Resolver instead of
 * a returned Reply.
 */
#include "tests/shell/gtk/selftest/selftest_commands.hpp"

#include <gtk/gtk.h>

#include "tests/shell/gtk/selftest/fake_portal.hpp"

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vesk_shell::selftest {
namespace {

namespace json = vesk_client_core::json;

// The directory and the ready callback, for the capture-less command
// coroutines.
std::filesystem::path& state() {
    static std::filesystem::path dir;
    return dir;
}

std::function<void()>& ready_callback() {
    static std::function<void()> callback;
    return callback;
}

// A file that cannot be opened gives nullopt while an empty one gives "", so phase() can tell a
// value never stored from an empty one.
std::optional<std::string> read_text(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

awaitable<Reply> echo(const Request& request) {
    co_return json::Value(request.args.object());
}

// Both paths answer with a failure: the given text, or the argument error when "text" cannot be
// read.
awaitable<Reply> fail(const Request& request) {
    auto text = request.args.get<std::string>("text");
    if (!text) {
        co_return std::move(text).error();
    }
    co_return Failure{std::move(text).value()};
}

awaitable<Reply> emit(const Request& request) {
    auto event = request.args.get<std::string>("event");
    if (!event) {
        co_return std::move(event).error();
    }
    // An absent payload is sent as JSON null, so the event goes out either way.
    const json::Value* payload = request.args.object().find("payload");
    request.app.emit(*event, payload != nullptr ? *payload : json::Value(nullptr));
    co_return json::Value(nullptr);
}

awaitable<Reply> remember(const Request& request) {
    auto value = request.args.get<std::string>("value");
    if (!value) {
        co_return std::move(value).error();
    }
    // The temporary stream is closed at the end of this statement, so the file is closed before
    // the reply is given.
    std::ofstream(state() / "remembered") << *value;
    co_return json::Value(nullptr);
}

awaitable<Reply> phase(const Request&) {
    json::Object out;
    const auto remembered = read_text(state() / "remembered");
    out.set("remembered", remembered ? json::Value(*remembered) : json::Value(nullptr));
    out.set("exitSeen", std::filesystem::exists(state() / "exit-seen"));
    co_return json::Value(std::move(out));
}

awaitable<Reply> announce_ready(const Request& request) {
    request.app.run_on_main_thread(ready_callback());
    co_return json::Value(nullptr);
}

awaitable<Reply> color_scheme(const Request& request) {
    auto value = request.args.get<std::uint16_t>("value");
    if (!value) {
        co_return std::move(value).error();
    }
    // Copied into the lambda by value, because the request's arguments need not outlive this
    // coroutine.
    const std::uint32_t scheme = *value;
    request.app.run_on_main_thread([scheme] { change_color_scheme(scheme); });
    co_return json::Value(nullptr);
}

// The clipboard belongs to the main thread; the answer comes from GTK's
// callback there.
awaitable<void> clipboard(const Request& request, Resolver resolver) {
    // The coroutine ends before GTK answers, so the resolver moves to shared heap storage. The raw
    // pointer given to GTK owns one more reference, which the callback's unique_ptr takes back and
    // frees.
    auto held = std::make_shared<Resolver>(std::move(resolver));
    request.app.run_on_main_thread([held] {
        gtk_clipboard_request_text(
            gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
            [](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<Resolver>> owner(
                    static_cast<std::shared_ptr<Resolver>*>(data));
                (*owner)->resolve(text != nullptr ? json::Value(text) : json::Value(nullptr));
            },
            new std::shared_ptr<Resolver>(held));
    });
    co_return;
}

// The JSON text of a string whose text is `size` bytes long: whole copies of
// `pattern` (bytes the JSON text holds as they are, with two escapes), then
// 'x' up to the size. The page builds the same text to compare.
std::string sized_text(std::size_t size, bool ascii) {
    static const std::string mixed = "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 \xE2\x80\xA8 \\\"q\\\" ";
    static const std::string plain = "plain text, \\\"q\\\" ";
    const std::string& pattern = ascii ? plain : mixed;
    std::string out;
    out.reserve(size);
    out += '"';
    while (out.size() + pattern.size() + 1 <= size) {
        out += pattern;
    }
    while (out.size() + 1 < size) {
        out += 'x';
    }
    out += '"';
    return out;
}

// Kept by size, so that a timed round trip does not time the building.
awaitable<void> sized(const Request& request, Resolver resolver) {
    static std::mutex lock;
    static std::map<std::pair<std::size_t, bool>, std::string> kept;
    auto size = request.args.get<std::uint32_t>("size");
    if (!size || *size < 2) {
        resolver.reject("selftest_sized needs a size of at least 2");
        co_return;
    }
    // Only the presence of the key counts; its value is not read.
    const bool ascii = request.args.object().find("ascii") != nullptr;
    std::string text;
    {
        // The lock covers the lookup, the first build and the copy, so that no caller sees an
        // entry still empty. Resolving happens after it is released.
        std::lock_guard guard(lock);
        auto [at, made] = kept.try_emplace({*size, ascii});
        if (made) {
            at->second = sized_text(*size, ascii);
        }
        text = at->second;
    }
    resolver.resolve_json(std::move(text));
    co_return;
}

}  // namespace

// A later call replaces the directory and callback for tables made earlier too, since the handlers
// share them.
CommandTable commands(const std::filesystem::path& state_dir, std::function<void()> ready) {
    state() = state_dir;
    ready_callback() = std::move(ready);
    CommandTable table;
    table.add("selftest_echo", echo);
    table.add("selftest_fail", fail);
    table.add("selftest_emit", emit);
    table.add("selftest_remember", remember);
    table.add("selftest_phase", phase);
    table.add_deferred("selftest_clipboard", clipboard);
    table.add("selftest_ready", announce_ready);
    table.add("selftest_color_scheme", color_scheme);
    table.add_deferred("selftest_sized", sized);
    return table;
}

// Only the file's existence is tested by phase(); its content is not read.
void remember_exit(const std::filesystem::path& state_dir) {
    std::ofstream(state_dir / "exit-seen") << "yes";
}

bool after_restart(const std::filesystem::path& state_dir) {
    return std::filesystem::exists(state_dir / "remembered");
}

}  // namespace vesk_shell::selftest
