/*
 * Runs the shell's self-test inside the real GTK main loop, as a chain of steps in which each
 * callback starts the next. A first run checks the window, its events, the page and link clicks,
 * then shows a foreign page, returns home and asks for a restart; the run after it repeats the
 * page checks with another phase and ends. The member step_ decides what a finished load or a
 * ready page means, so it is set before the action that leads to the next signal. Results are
 * counted and printed, and the counts decide the exit code.
 */
#include "tests/shell/gtk/selftest/driver.hpp"

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include "core/value/json.hpp"
#include "tests/shell/gtk/selftest/clicks.hpp"
#include "tests/shell/gtk/selftest/selftest_commands.hpp"

// Xlib defines macros such as Bool and None: it comes after every other header.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vesk_shell::selftest {
namespace {

namespace json = vesk_client_core::json;

constexpr const char* home = "vesk://app/index.html";
// The name is under .invalid, which is reserved and does not resolve. The page's HTML is given
// directly, so the address just serves as its origin.
constexpr const char* off_scheme_page = "https://offscheme.invalid/";

using TextCallback = std::function<void(std::optional<std::string> text, std::string error)>;

// Runs the function body in the page (awaiting a returned promise) and hands
// its string result to the callback on the main thread.
void evaluate(WebKitWebView* view, const char* body, GVariant* arguments, TextCallback done) {
    // The callback travels through the C interface as a plain pointer, so it is moved to the heap
    // here and owned by the completion function from then on.
    webkit_web_view_call_async_javascript_function(
        view, body, -1, arguments, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Taking ownership first frees the callback on all three ways out of this function.
            std::unique_ptr<TextCallback> callback(static_cast<TextCallback*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                // The message is copied before the error that holds it is cleared.
                std::string message = error != nullptr ? error->message : "no value";
                g_clear_error(&error);
                (*callback)(std::nullopt, message);
                return;
            }
            // Conversion to a string would accept other kinds as well, so the kind is tested
            // first; a page function that returns an object or nothing is reported as an error.
            char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
            // The converted text is a separate allocation, so the value can be released before the
            // text is copied and freed.
            g_object_unref(value);
            if (text == nullptr) {
                (*callback)(std::nullopt, "not a string");
                return;
            }
            std::string out = text;
            g_free(text);
            (*callback)(std::move(out), "");
        },
        new TextCallback(std::move(done)));
}

std::string x_window_name(Display* display, ::Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string out;
    // The length 1024 counts units of four bytes, so up to 4096 bytes of the title are read. If
    // the window lacks the property, no data comes back and the name stays empty, which then fails
    // the comparison in check_window.
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        out.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return out;
}

}  // namespace

Driver::Driver(AppHandle app, std::filesystem::path state_dir)
    : app_(std::move(app)), state_dir_(std::move(state_dir)) {
    // The member is read here because the parameter state_dir has already been moved from.
    step_ = after_restart(state_dir_) ? Step::second_run : Step::first_page;
    // This limit covers the whole run, since a step whose signal does not arrive would otherwise
    // wait forever. It ends the process with 3, apart from the 0 and 1 of finish; _Exit does not
    // flush stdio, hence the fflush before it.
    g_timeout_add_seconds(
        60,
        [](gpointer) -> gboolean {
            std::puts("FAIL self-test: no end within 60 s");
            std::fflush(stdout);
            std::_Exit(3);
        },
        nullptr);
}

void Driver::watch(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
    // The handler receives this object as a bare pointer, so the driver has to outlive the view or
    // the connection. The window and view must be set before page_ready starts the checks that use
    // them.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
}

void Driver::opened(std::string uri) {
    // Addresses are kept in order of arrival, because links_clicked compares the whole sequence.
    opened_.push_back(std::move(uri));
}

void Driver::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // Finished loads of our own pages come through here too; off_scheme_loaded sorts them out by
    // step and address.
    if (event == WEBKIT_LOAD_FINISHED) {
        static_cast<Driver*>(self)->off_scheme_loaded();
    }
}

void Driver::check(const std::string& name, bool ok, const std::string& detail) {
    if (ok) {
        ++passed_;
        std::printf("PASS %s\n", name.c_str());
    } else {
        ++failed_;
        std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    // Flushing after each result keeps the lines already printed if the time limit ends the
    // process with _Exit.
    std::fflush(stdout);
}

void Driver::page_ready() {
    switch (step_) {
        case Step::first_page:
            // The step moves on before the checks begin, so a second ready signal from the same
            // page falls into the ignored cases and does not start them twice.
            step_ = Step::clicks;
            check_window();
            check_window_events();
            break;
        case Step::back_home:
            // The return home has done its part by loading the page again, whose script is needed
            // to ask for the restart.
            restart();
            break;
        case Step::second_run:
            run_page_checks(2, &Driver::finish);
            break;
        case Step::clicks:
        case Step::off_scheme:
        case Step::restarting:
            break;
    }
}

void Driver::off_scheme_loaded() {
    // Both tests are needed: the step excludes loads before and after this stage, and the address
    // excludes a late finish of the home page.
    if (step_ != Step::off_scheme ||
        g_strcmp0(webkit_web_view_get_uri(view_), off_scheme_page) != 0) {
        return;
    }
    // The page tries both ways in: the raw message handler and the bridge object, if it exists
    // there. The helper call turns a refusal into ordinary text, such as "rejected:" plus the
    // message, so one answer can report both attempts.
    evaluate(view_,
             "const call = (invoke) => invoke().then(() => 'resolved',"
             "  (e) => 'rejected:' + (typeof e === 'string' ? e : e && e.message));"
             "const raw = await call(() => window.webkit.messageHandlers.vesk"
             "  .postMessage({cmd: 'selftest_echo', args: '{}'}));"
             "const bridge = window.__veskShell"
             "  ? await call(() => window.__veskShell.invoke('selftest_echo')) : 'absent';"
             "return JSON.stringify({raw, bridge});",
             nullptr, [this](std::optional<std::string> text, std::string error) {
                 // An evaluation that fails gives a text that is not JSON, so the check in
                 // off_scheme_checked fails and shows it as the detail.
                 off_scheme_checked(text ? *text : "error: " + error);
             });
}

void Driver::check_window() {
    check("window title", g_strcmp0(gtk_window_get_title(window_), "Vesk Messenger") == 0,
          gtk_window_get_title(window_));
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    check("window size 800x600", width == 800 && height == 600,
          std::to_string(width) + "x" + std::to_string(height));

    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    const ::Window xid = GDK_WINDOW_XID(gdk);
    XWindowAttributes attributes{};
    // GTK reports the size it believes in; this asks the X server, which also tells whether the
    // window is really viewable.
    XGetWindowAttributes(display, xid, &attributes);
    check("X window 800x600 and mapped",
          attributes.width == 800 && attributes.height == 600 && attributes.map_state == IsViewable,
          std::to_string(attributes.width) + "x" + std::to_string(attributes.height));
    const std::string name = x_window_name(display, xid);
    check("X window named Vesk Messenger", name == "Vesk Messenger", name);

    auto main = app_.window("main");
    check("window main found by label", main.has_value());
    check("visible mirror", main && main->visible());
}

void Driver::window_event(WindowEvent& event) {
    if (auto* close = std::get_if<CloseRequested>(&event)) {
        ++close_requests_;
        // Close requests are refused until finish sets closing_, so the test's own request cannot
        // end the run early.
        if (!closing_) {
            close->request->prevent();
        }
    } else if (auto* focus = std::get_if<Focused>(&event)) {
        // Losses of focus are ignored; the wait in check_window_events needs a gain.
        focus_gained_ += focus->gained ? 1 : 0;
    }
}

void Driver::wait_until(std::function<bool()> condition, int ms, std::function<void(bool)> then) {
    struct Wait {
        std::function<bool()> condition;
        std::function<void(bool)> then;
        int left;
    };
    // Polling from a timer leaves the main loop free, which is needed because the awaited events
    // arrive through it. The condition is first tried after 20 ms.
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* wait = static_cast<Wait*>(data);
            const bool held = wait->condition();
            // With ms at 5000, each failed try takes off 20, so the 250th leaves 0 and ends the
            // wait with false. A condition that holds on that last try still counts as true.
            if (!held && (wait->left -= 20) > 0) {
                return G_SOURCE_CONTINUE;
            }
            // Until now the timer source alone kept the pointer; from here it is freed once the
            // continuation has run. The continuation may start a new wait, which gets its own
            // record.
            std::unique_ptr<Wait> done(wait);
            done->then(held);
            return G_SOURCE_REMOVE;
        },
        new Wait{std::move(condition), std::move(then), ms});
}

// A close request reaches the hook, which prevents it: the window stays. The
// window then takes the focus, which reaches the hook and the mirror.
void Driver::check_window_events() {
    // The request is handled later by the main loop, so its effect has to be awaited rather than
    // checked on the next line.
    gtk_window_close(window_);
    wait_until(
        [this] { return close_requests_ > 0; }, 5000,
        [this](bool requested) {
            check("close request reaches the window-event hook", requested);
            check("a prevented close keeps the window",
                  app_.window("main").has_value() && gtk_widget_get_visible(GTK_WIDGET(window_)));
            gtk_window_present(window_);
            // The hook's count and the mirror are awaited together, as seeing one does not show
            // that the other has been updated.
            wait_until([this] { return focus_gained_ > 0 && app_.window("main")->active(); }, 5000,
                       [this](bool focused) {
                           check("focus reaches the hook and the active mirror", focused);
                           // The chain goes on even if the focus check failed; the failure is
                           // already counted.
                           run_page_checks(1, &Driver::click_links);
                       });
        });
}

void Driver::evaluate_json(const char* what, const char* body, GVariant* arguments,
                           std::function<void(const json::Value&)> then) {
    // The name in what is captured as a pointer and used after this function returns, so callers
    // pass string literals.
    evaluate(
        view_, body, arguments,
        [this, what, then = std::move(then)](std::optional<std::string> text, std::string error) {
            // Without a text there is nothing to parse, and an empty value fills the place; the
            // test of text below then decides.
            auto value = text ? json::parse(*text) : json::Parsed<json::Value>(json::Value());
            if (!text || !value) {
                // A failed evaluation or broken JSON ends the run here, and the continuation is
                // not called, so later steps can rely on a parsed value.
                check(what, false, text ? *text : error);
                finish();
                return;
            }
            then(*value);
        });
}

void Driver::run_page_checks(int phase, void (Driver::*then)()) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    // The entry's key becomes a variable of the same name in the function body, which is how the
    // script sees phase as 1 or 2.
    g_variant_builder_add(&arguments, "{sv}", "phase", g_variant_new_int32(phase));
    evaluate_json("page self-test", "return JSON.stringify(await window.__veskSelfTest(phase));",
                  g_variant_builder_end(&arguments), [this, then](const json::Value& results) {
                      // Each item of the list becomes a check of its own, so the page's results
                      // share the counts and the output of the native ones.
                      if (!results.is_array()) {
                          check("page self-test answered a list", false);
                          finish();
                          return;
                      }
                      for (const json::Value& result : results.as_array()) {
                          const json::Object& item = result.as_object();
                          const json::Value* detail = item.find("detail");
                          check(item.find("name")->as_string(), item.find("ok")->as_bool(),
                                detail != nullptr ? detail->as_string() : "");
                      }
                      (this->*then)();
                  });
}

// The opener must receive exactly the four links marked below, in order; the
// last one is a sentinel: once it arrives, every earlier click was decided.
void Driver::click_links() {
    evaluate_json(
        "link boxes", "return JSON.stringify(window.__veskLinkBoxes());", nullptr,
        [this](const json::Value& boxes) {
            if (!boxes.is_object()) {
                check("link boxes are an object", false);
                finish();
                return;
            }
            struct Click {
                const char* id;
                guint button;
                guint modifiers;
            };
            // Links that must be refused stand between those that must open, and the middle click
            // comes just before the sentinel. A wrongly opened link therefore shows up as an extra
            // address in the sequence.
            const Click clicks[] = {
                {"plain-https", 1, 0},
                {"alt-https", 1, GDK_CONTROL_MASK | GDK_MOD1_MASK},
                {"blank-file", 1, 0},
                {"blank-https", 1, 0},
                {"ctrl-http", 1, GDK_CONTROL_MASK},
                {"shift-mailto", 1, GDK_SHIFT_MASK},
                {"middle-tel", 2, 0},
                {"sentinel", 1, 0},
            };
            for (const Click& c : clicks) {
                const json::Value* box = boxes.as_object().find(c.id);
                if (box == nullptr) {
                    // A missing link counts as a failure but does not stop the other clicks. If
                    // the sentinel itself is missing, the wait below runs out its time.
                    check(std::string("link ") + c.id, false, "not on the page");
                    continue;
                }
                click(GTK_WIDGET(view_), box->as_object().find("x")->number_as_double(),
                      box->as_object().find("y")->number_as_double(), c.button, c.modifiers);
            }
            wait_until(
                [this] {
                    return !opened_.empty() && opened_.back() == "https://example.org/sentinel";
                },
                5000, [this](bool) { links_clicked(); });
        });
}

void Driver::links_clicked() {
    const std::vector<std::string> expected = {
        "https://example.org/blank", "http://example.org/ctrl", "mailto:someone@example.org",
        "https://example.org/sentinel"};
    std::string seen;
    for (const std::string& uri : opened_) {
        seen += uri + " ";
    }
    check("links opened outside: _blank, Control, Shift; not plain, Alt, file:, middle button",
          opened_ == expected, seen);
    // A refused click must also not have moved the view itself, which the list of opened addresses
    // would not show.
    check("the view stayed on our page", g_strcmp0(webkit_web_view_get_uri(view_), home) == 0,
          webkit_web_view_get_uri(view_));
    leave_our_scheme();
}

// The shell pins navigation to our scheme; to show a page off it, the test
// blocks the view's navigation policy for one load.
void Driver::leave_our_scheme() {
    step_ = Step::off_scheme;
    const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    const auto match = static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
    // Searching for unblocked handlers makes the loop end: one that has just been blocked no
    // longer matches, so the search moves to the next and finally returns 0. The ids are kept so
    // that exactly these can be unblocked later.
    while (gulong id = g_signal_handler_find(view_, match, signal, 0, nullptr, nullptr, nullptr)) {
        g_signal_handler_block(view_, id);
        blocked_.push_back(id);
    }
    // If no handler was found, nothing held navigation to our scheme in the first place.
    check("navigation policy found", !blocked_.empty());
    // The HTML is handed over with the foreign address as its base, so nothing is fetched, yet the
    // view reports that address and off_scheme_loaded recognises it.
    webkit_web_view_load_html(view_, "<!doctype html><title>elsewhere</title><p>elsewhere</p>",
                              off_scheme_page);
}

void Driver::off_scheme_checked(const std::string& answer) {
    // The policy is restored before anything else, once for each block, so the load of the home
    // page below is decided by it again.
    for (gulong id : blocked_) {
        g_signal_handler_unblock(view_, id);
    }
    blocked_.clear();
    const std::string refused = "rejected:not allowed: calls from this page";
    auto parsed = json::parse(answer);
    // The raw call must have been refused with this very message. For the bridge, absence is as
    // good as refusal, since both leave the page without a way in.
    const bool ok = parsed && parsed->is_object() &&
                    parsed->as_object().find("raw")->as_string() == refused &&
                    (parsed->as_object().find("bridge")->as_string() == refused ||
                     parsed->as_object().find("bridge")->as_string() == "absent");
    check("a page off our scheme cannot call in", ok, answer);
    // The counts belong to this driver, and the run after the restart has its own. Going on would
    // let an earlier failure vanish from the final exit code, so the run ends here with 1.
    if (failed_ > 0) {
        finish();
        return;
    }
    // The step is set first, so that the ready signal of the home page leads to restart.
    step_ = Step::back_home;
    webkit_web_view_load_uri(view_, home);
}

void Driver::restart() {
    step_ = Step::restarting;
    // These counts are printed now, since they do not appear in the summary of the next run.
    std::printf("self-test: %d passed, %d failed before the restart\n", passed_, failed_);
    std::fflush(stdout);
    evaluate(view_, "return await window.__veskRestart();", nullptr,
             [this](std::optional<std::string> text, std::string error) {
                 // A request that succeeds needs nothing more here; one that fails is counted and
                 // ends the run.
                 if (!text) {
                     check("restart asked", false, error);
                     finish();
                 }
             });
}

void Driver::finish() {
    // This comes before the exit so that window_event lets a close request through while the
    // application shuts down.
    closing_ = true;
    std::printf("self-test: %d passed, %d failed\n", passed_, failed_);
    std::fflush(stdout);
    app_.exit(failed_ == 0 ? 0 : 1);
}

}  // namespace vesk_shell::selftest
