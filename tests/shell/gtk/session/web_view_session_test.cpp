// The real window and web view under a private X server, one test per
// headless session (tests/shell/gtk/CMakeLists.txt): what follows the end of
// the web process, and the event module's listeners across a new load of the
// page. The page is the self-test's.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/app_core.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "tests/shell/gtk/selftest/test_description.hpp"

namespace vesk_shell {
namespace {

// The processes below this one whose name is WebKit's web process's.
std::vector<pid_t> web_processes() {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid_text = entry.path().filename().string();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        const pid_t pid = std::stoi(pid_text);
        parent[pid] = ppid;
        name[pid] = stat.substr(open + 1, close - open - 1);
    }
    std::vector<pid_t> out;
    for (const auto& [pid, process_name] : name) {
        if (process_name.rfind("WebKitWebProces", 0) != 0) {
            continue;
        }
        for (pid_t up = parent[pid]; up > 1; up = parent[up]) {
            if (up == getpid()) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

// The application with the test page in the real window; on_load(n) runs on
// the main thread after the n-th finished load of the page (from 1).
class WindowSession {
  public:
    std::function<void(int load)> on_load;

    // Runs until finish() or the bound; answers the loads seen.
    int run(int bound_ms = 60000) {
        current = this;
        Builder builder;
        auto app = builder.build(selftest::test_description());
        if (!app) {
            ADD_FAILURE() << app.error().text;
            return 0;
        }
        gtk::Hooks hooks;
        hooks.on_window = [](GtkWindow*, WebKitWebView* view) {
            current->view = view;
            g_signal_connect(view, "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                                 if (event == WEBKIT_LOAD_FINISHED) {
                                     current->loaded();
                                 }
                             }),
                             nullptr);
        };
        auto backend = gtk::open_backend(std::move(hooks));
        if (!backend) {
            ADD_FAILURE() << backend.error().text;
            return 0;
        }
        app->attach(std::move(*backend));
        handle.emplace(app->handle());
        after(bound_ms, [this] {
            ADD_FAILURE() << "the session did not end within its bound";
            finish();
        });
        app->run_until_exit([](const AppHandle&, const RunEvent&) {});
        handle.reset();
        return loads;
    }

    // Main thread: runs the work after `ms`.
    static void after(int ms, std::function<void()> work) {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(ms),
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void finish() {
        if (handle) {
            handle->exit(0);
        }
    }

    // Kills every web process of the view with SIGKILL: a crash to WebKit.
    static bool crash_web_process() {
        const auto pids = web_processes();
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
        }
        return !pids.empty();
    }

    // Main thread: the value of the function body, awaited when it is a
    // promise, as text ("<failed>" when it failed).
    void evaluate(const char* body, std::function<void(std::string)> then) {
        webkit_web_view_call_async_javascript_function(
            view, body, -1, nullptr, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* then = static_cast<std::function<void(std::string)>*>(data);
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr);
                std::string text = "<failed>";
                if (value != nullptr) {
                    char* chars = jsc_value_to_string(value);
                    text = chars;
                    g_free(chars);
                    g_object_unref(value);
                }
                (*then)(std::move(text));
                delete then;
            },
            new std::function<void(std::string)>(std::move(then)));
    }

    WebKitWebView* view = nullptr;
    std::optional<AppHandle> handle;
    std::string note;

  private:
    void loaded() {
        ++loads;
        if (on_load) {
            on_load(loads);
        }
    }

    static inline WindowSession* current = nullptr;
    int loads = 0;
};

// Standard error of the process, from its construction until text().
class CapturedStderr {
  public:
    CapturedStderr() : path_(std::filesystem::temp_directory_path() / "vesk-stderr.txt") {
        std::fflush(stderr);
        saved_ = dup(2);
        std::FILE* file = std::fopen(path_.c_str(), "w");
        dup2(fileno(file), 2);
        std::fclose(file);
    }
    std::string text() {
        std::fflush(stderr);
        dup2(saved_, 2);
        std::ifstream in(path_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

  private:
    std::filesystem::path path_;
    int saved_ = -1;
};

std::size_t count_of(const std::string& text, const std::string& line) {
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++n;
    }
    return n;
}

TEST(WebProcessSession, ACrashedWebProcessIsFollowedByTheLoadedPageAgain) {
    WindowSession session;
    session.on_load = [&](int load) {
        if (load == 1) {
            EXPECT_TRUE(WindowSession::crash_web_process()) << "no web process found";
            return;
        }
        // A new web process runs the page, bridge included.
        session.evaluate("return typeof window.__veskShell.invoke;", [&](std::string answer) {
            session.note = std::move(answer);
            session.finish();
        });
    };
    EXPECT_EQ(session.run(), 2);
    EXPECT_EQ(session.note, "function");
}

TEST(WebProcessSession, AfterThreeReloadsInAMinuteTheWindowIsLeftAsItIs) {
    CapturedStderr captured;
    WindowSession session;
    session.on_load = [&](int load) {
        EXPECT_TRUE(WindowSession::crash_web_process()) << "no web process at load " << load;
        if (load == 4) {
            // The fourth crash: no fifth load comes.
            WindowSession::after(4000, [&] { session.finish(); });
        }
    };
    const int loads = session.run();
    const std::string err = captured.text();
    EXPECT_EQ(loads, 4);
    EXPECT_EQ(count_of(err, "vesk: the web process ended (crashed)"), 4u) << err;
    EXPECT_EQ(count_of(err, "vesk: the web process keeps ending; the window is no longer reloaded"),
              1u)
        << err;
}

TEST(WebProcessSession, AWebProcessEndedThroughTheApiIsNotReloaded) {
    WindowSession session;
    session.on_load = [&](int load) {
        if (load == 1) {
            webkit_web_view_terminate_web_process(session.view);
            WindowSession::after(3000, [&] { session.finish(); });
        }
    };
    EXPECT_EQ(session.run(), 1);
}

// The event module keeps no listener of a page that is gone.
TEST(PageLoadSession, ANewLoadOfThePageForgetsTheListenersOfTheOldOne) {
    WindowSession session;
    std::size_t before_reload = 0;
    session.on_load = [&](int load) {
        const auto& listeners = *session.handle->core()->listeners;
        if (load == 2) {
            session.note = std::to_string(listeners.size());
            session.finish();
            return;
        }
        session.evaluate(
            "await Promise.all([1, 2, 3].map(() => window.__veskShell.listen('vesk-reception',"
            " () => {}))); return 'listening';",
            [&](std::string answer) {
                EXPECT_EQ(answer, "listening");
                before_reload = listeners.size();
                webkit_web_view_reload(session.view);
            });
    };
    EXPECT_EQ(session.run(), 2);
    EXPECT_EQ(before_reload, 3u);
    EXPECT_EQ(session.note, "0");
}

}  // namespace
}  // namespace vesk_shell
