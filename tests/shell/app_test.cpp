/*
 * Runs an App on the fake windowing layer and checks what comes out: answers to invocations, run
 * events, emitted events and the exit code. Most tests fill a Builder and hand it to RunningApp,
 * whose constructor returns once the loop thread has reported Ready; from then on the test thread
 * calls in and the loop and runtime threads work behind it. Where a test must show that no further
 * answer follows, it stops the loop and resets the app before it counts. Variables that builder
 * hooks capture by reference are declared before RunningApp, so they outlive the loop thread.
 */
#include "shell/core/app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "shell/core/app_core.hpp"
#include "shell/core/modules/opener.hpp"
#include "shell/core/modules/process.hpp"
#include "shell/core/modules/store.hpp"
#include "shell/core/modules/updater.hpp"

namespace vesk_shell {
namespace {

namespace json = vesk_client_core::json;
using testing::RunningApp;

// Atomic because several threads raise the one managed instance at once. The type itself is what
// managed state is looked up by, so it also serves to provoke a duplicate registration.
struct Counter {
    std::atomic<int> value{0};
};

// One handler for each way a call can end: a value, a failure, an exception, and a deferred
// handler that gives no answer. The tests compare the exact texts, so changing a string here
// breaks them.
CommandTable sample_commands() {
    CommandTable table;
    table.add("native_send", [](const Request& request) -> awaitable<Reply> {
        auto peer = request.args.get<std::string>("peer");
        // A missing or unreadable argument ends the handler here; the error becomes the reply and
        // its text is what the caller is rejected with.
        if (!peer) {
            co_return std::move(peer).error();
        }
        // The reply is a JSON value, so the answer's text keeps the quotes: peer abc arrives as
        // "sent to abc" including both quote marks.
        co_return Reply(json::Value("sent to " + *peer));
    });
    table.add("native_sync",
              [](const Request&) -> awaitable<Reply> { co_return Failure{"identity changed"}; });
    table.add("on_runtime", [](const Request& request) -> awaitable<Reply> {
        // Comparing addresses asks for this application's own runtime; a thread of another
        // runtime, or of none, gives false.
        const bool on_worker =
            vesk_client_core::runtime::Runtime::current() == &request.app.runtime();
        co_return Reply(json::Value(on_worker && !request.app.on_main_thread()));
    });
    table.add("throws", [](const Request&) -> awaitable<Reply> {
        throw std::runtime_error("handler failed");
        // Not reached, but it makes the lambda a coroutine. Without it the lambda would be an
        // ordinary function and the exception would leave the call itself instead of the running
        // coroutine.
        co_return Reply(json::Value());
    });
    // The resolver is a by-value parameter that is destroyed with the coroutine without having
    // been used; the caller is still owed an answer, which is the failure text expected below.
    table.add_deferred("drops", [](const Request&, Resolver) -> awaitable<void> { co_return; });
    return table;
}

Builder sample_builder() {
    Builder builder;
    builder.commands(sample_commands());
    return builder;
}

TEST(Dispatcher, CommandsAreFoundByTheirWholeExactName) {
    RunningApp running(sample_builder());
    const Answer sent = running.call("native_send", R"({"peer":"abc"})");
    EXPECT_TRUE(sent.ok);
    EXPECT_EQ(sent.text, R"("sent to abc")");
    // Near misses of registered names: other case, added space or newline, a mere prefix, nothing
    // at all. The last one has the plugin prefix but no bar, so it is reported as an unknown
    // command and not as a refused module call.
    for (const std::string name : {"Native_send", "native_sync ", " native_sync", "native_",
                                   "native_send\n", "", "plugin:native_send"}) {
        const Answer answer = running.call(name);
        EXPECT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.text, "Command " + name + " not found");
    }
}

TEST(Dispatcher, FailuresAndArgumentErrorsRejectWithTheirText) {
    RunningApp running(sample_builder());
    const Answer refused = running.call("native_sync");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "identity changed");
    // Keys are matched by case, so Peer does not stand in for peer.
    const Answer missing = running.call("native_send", R"({"Peer":"abc"})");
    EXPECT_EQ(missing.text,
              "invalid args `peer` for command `native_send`: command native_send missing "
              "required key peer");
    // Valid JSON, but an array has no keys to look up; only the refusal is checked, not its text.
    const Answer not_object = running.call("native_send", "[]");
    EXPECT_FALSE(not_object.ok);
}

TEST(Dispatcher, HandlersRunOnTheRuntimeNotTheMainLoop) {
    RunningApp running(sample_builder());
    const Answer answer = running.call("on_runtime");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "true");
}

TEST(Dispatcher, EveryInvocationIsAnsweredExactlyOnce) {
    RunningApp running(sample_builder());
    EXPECT_EQ(running.call("throws").text, "native-worker-failed");
    EXPECT_EQ(running.call("drops").text, "native-worker-failed");

    testing::Answers answers;
    constexpr int calls = 64;
    // The calls are sent without waiting for one another, so many can be in flight together. Odd
    // numbers succeed and even ones fail, 32 of each, which covers both ways of answering under
    // load.
    for (int i = 0; i < calls; ++i) {
        running.app->invoke(Invocation{
            i % 2 ? "native_send" : "native_sync", R"({"peer":")" + std::to_string(i) + "\"}",
            Caller{"main", testing::main_page}, Resolver(answers.sink())});
    }
    EXPECT_EQ(answers.wait_for(calls).size(), static_cast<std::size_t>(calls));
    // Counting again after the app is gone catches a late second answer: a call answered twice
    // would make the total exceed 64.
    running.stop();
    running.app.reset();
    EXPECT_EQ(answers.now().size(), static_cast<std::size_t>(calls));
}

TEST(Dispatcher, CallsStillRunningWhenTheAppEndsAreAnsweredAsDropped) {
    Builder builder = sample_builder();
    CommandTable table = sample_commands();
    table.add("waits", [](const Request&) -> awaitable<Reply> {
        // Far longer than the test lasts, so the call can only be ended by the app going away.
        auto slept = co_await vesk_client_core::runtime::sleep_for(std::chrono::hours(1));
        (void)slept;
        co_return Reply(json::Value());
    });
    builder.commands(std::move(table));
    RunningApp running(std::move(builder));
    testing::Answers answers;
    running.app->invoke(
        Invocation{"waits", "{}", Caller{"main", testing::main_page}, Resolver(answers.sink())});
    running.stop();
    // Destroying the app must settle the sleeping call before reset returns, since the answers are
    // then read without waiting.
    running.app.reset();
    auto got = answers.now();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "native-worker-failed");
}

TEST(Dispatcher, ModuleCallsNeedAGrantForTheWindowAndThePage) {
    Builder builder = sample_builder();
    builder.module(modules::process());
    RunningApp running(std::move(builder));
    EXPECT_EQ(running.call("plugin:app|version").text, R"("0.3.0")");

    // The module is registered, yet that alone allows nothing: without a grant for the operation
    // the call is refused and the loop keeps running for the calls below.
    const Answer exit = running.call("plugin:process|exit", R"({"code":3})");
    EXPECT_FALSE(exit.ok);
    EXPECT_EQ(exit.text, "not allowed: process.exit");

    // This caller differs from the granted one only in its window, the next one only in its page,
    // so each refusal has a single cause.
    const Caller other_window{"settings", testing::main_page};
    EXPECT_EQ(running.call("plugin:app|version", "{}", other_window).text,
              "not allowed: app.version");
    const Caller remote_page{"main", "https://example.org/"};
    EXPECT_EQ(running.call("plugin:app|version", "{}", remote_page).text,
              "not allowed: app.version");
    // The program's own commands are not governed by the rules.
    EXPECT_TRUE(running.call("native_send", R"({"peer":"x"})", other_window).ok);
    // An operation no module has.
    EXPECT_EQ(running.call("plugin:unknown|op").text, "not allowed: unknown.op");
}

TEST(Dispatcher, EventListenHandsOutIdsAndUnlistenForgetsThem) {
    RunningApp running(sample_builder());
    const Answer first = running.call("plugin:event|listen", R"({"event":"vesk-reception"})");
    const Answer second = running.call("plugin:event|listen", R"({"event":"vesk-reception"})");
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    EXPECT_NE(first.text, second.text);
    // The id is spliced in as the JSON text it was answered with, so it needs no quoting of its
    // own.
    EXPECT_EQ(
        running
            .call("plugin:event|unlisten", R"({"event":"vesk-reception","id":)" + first.text + "}")
            .text,
        "null");
    EXPECT_EQ(running.call("plugin:event|listen", "{}").text,
              "invalid args `event` for command `plugin:event|listen`: command "
              "plugin:event|listen missing required key event");
}

TEST(Dispatcher, ANewLoadOfAWindowsPageForgetsItsListenersAndNoOthers) {
    RunningApp running(sample_builder());
    const auto& listeners = *running.app->handle().core()->listeners;
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        const Answer id = running.call("plugin:event|listen", R"({"event":"vesk-reception"})");
        ASSERT_TRUE(id.ok) << id.text;
        ids.push_back(id.text);
    }
    // Three listeners less this one leaves two, so the counts below also show that unlisten
    // removed just one.
    running.call("plugin:event|unlisten", R"({"event":"vesk-reception","id":)" + ids[0] + "}");
    EXPECT_EQ(listeners.size(), 2u);

    auto page_loaded = [&](const char* label) {
        std::promise<void> done;
        // The load is reported on the loop thread, and waiting for the promise makes the helper
        // synchronous. That wait also keeps the captured references valid while the posted work
        // runs.
        running.app->handle().run_on_main_thread([&] {
            running.app->page_loaded(label);
            done.set_value();
        });
        done.get_future().wait();
    };
    // A window without listeners: its load must leave the two of main in place.
    page_loaded("elsewhere");
    EXPECT_EQ(listeners.size(), 2u);
    page_loaded("main");
    EXPECT_EQ(listeners.size(), 0u);
    // The new page listens afresh; its ids are new ones.
    const Answer fresh = running.call("plugin:event|listen", R"({"event":"vesk-reception"})");
    EXPECT_EQ(listeners.size(), 1u);
    // The search covers the id given back by unlisten too, so no earlier id may be handed out
    // again.
    EXPECT_EQ(std::find(ids.begin(), ids.end(), fresh.text), ids.end());
}

TEST(Dispatcher, TheUpdaterFailsWithAClearTextUntilAServiceIsPlugged) {
    Builder builder = sample_builder();
    builder.module(modules::updater());
    RunningApp running(std::move(builder));
    // The text differs from the one for a missing grant, so the call has passed the access rules
    // and the module itself refuses.
    const Answer check = running.call("plugin:updater|check");
    EXPECT_FALSE(check.ok);
    EXPECT_EQ(check.text, "the updater is not available in this build");
    EXPECT_EQ(running.call("plugin:updater|download_and_install", R"({"handle":1})").text,
              "the updater is not available in this build");
}

TEST(Builder, ASecondValueOfARegisteredTypeStopsStartUp) {
    Builder builder;
    builder.manage<Counter>();
    builder.manage<std::string>("first");
    // Collides with the first Counter although a string was registered in between; the error is
    // kept until build reports it.
    builder.manage<Counter>();
    auto built = builder.build(testing::test_description());
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().text.starts_with("state registered twice")) << built.error().text;
}

TEST(Builder, ModulesAreUniqueAndWindowPatternsValid) {
    Builder twice;
    twice.module(modules::store()).module(modules::store());
    EXPECT_FALSE(twice.build(testing::test_description()));

    Description bad = testing::test_description();
    // The description is otherwise the one that builds in the other tests, so this grant alone
    // must make the build fail.
    bad.access.grants.push_back(Grant{"app", "version", ""});
    EXPECT_FALSE(Builder().build(std::move(bad)));
}

TEST(App, ManagedStateIsSharedByEveryHandle) {
    Builder builder = sample_builder();
    builder.manage<Counter>();
    RunningApp running(std::move(builder));
    AppHandle handle = running.app->handle();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // Each thread holds its own copy of the handle. Four threads adding 1000 each reach 4000
        // only if the copies all lead to the same Counter.
        threads.emplace_back([handle] {
            for (int j = 0; j < 1000; ++j) {
                handle.state<Counter>().value++;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(running.app->handle().state<Counter>().value.load(), 4000);
    EXPECT_EQ(handle.try_state<std::string>(), nullptr);
}

TEST(App, SetupRunsOnceAfterTheWindowsThenReady) {
    std::vector<std::string> order;
    Builder builder;
    Module first("first");
    first.on_setup([&](const AppHandle&) { order.push_back("first module"); });
    builder.module(std::move(first));
    builder.setup([&](const AppHandle& app) {
        // The fake backend creates its windows before it calls loop_ready, which is why main can
        // already be found here.
        order.push_back(app.window("main") ? "setup with main" : "setup without main");
    });
    RunningApp running(std::move(builder));
    running.app->loop_ready();  // a second call does nothing
    EXPECT_EQ(order, (std::vector<std::string>{"first module", "setup with main"}));
    auto events = running.run_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RunEvent::Kind::Ready);
}

TEST(App, ExitDeliversExitRequestedThenExitAndEndsWithTheCode) {
    RunningApp running(sample_builder());
    running.app->handle().exit(7);
    // Only joins: stop() would send an exit with code 0 of its own while the loop is still
    // running. After the join the exit code can be read without a lock.
    running.join();
    EXPECT_EQ(running.exit_code, 7);
    auto events = running.run_events();
    // Index 0 holds Ready from start-up, so the exit events begin at index 1.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].kind, RunEvent::Kind::ExitRequested);
    EXPECT_EQ(events[1].code, 7);
    EXPECT_EQ(events[2].kind, RunEvent::Kind::Exit);
    // The loop has ended: posting is refused, and nothing is left to run.
    EXPECT_FALSE(running.app->handle().run_on_main_thread([] {}));
    EXPECT_FALSE(running.app->handle().restart_requested());
}

TEST(App, LastWindowClosedAsksForExitWithoutACode) {
    RunningApp running(sample_builder());
    // Posted so that the request is made on the loop thread. Without a code the event carries
    // none, and the loop ends with 0.
    ASSERT_TRUE(
        running.app->handle().run_on_main_thread([&] { running.app->request_exit(std::nullopt); }));
    running.join();
    EXPECT_EQ(running.exit_code, 0);
    auto events = running.run_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].kind, RunEvent::Kind::ExitRequested);
    EXPECT_FALSE(events[1].code);
}

TEST(App, RestartIsNeverAnsweredAndEndsTheLoopMarkedForRestart) {
    Builder builder = sample_builder();
    builder.module(modules::process());
    RunningApp running(std::move(builder));
    testing::Answers answers;
    running.app->invoke(Invocation{"plugin:process|restart", "{}",
                                   Caller{"main", testing::main_page}, Resolver(answers.sink())});
    // Returns only because the command ends the loop, so the test description has to grant restart
    // to main; if the call were refused, this would wait forever.
    running.join();
    EXPECT_EQ(running.exit_code, 0);
    EXPECT_TRUE(running.app->handle().restart_requested());
    EXPECT_TRUE(answers.now().empty());
}

TEST(App, WindowsAndEventsGoThroughTheBackend) {
    RunningApp running(sample_builder());
    AppHandle handle = running.app->handle();
    auto main = handle.window("main");
    ASSERT_TRUE(main);
    EXPECT_FALSE(handle.window("Main"));
    EXPECT_TRUE(main->visible());
    EXPECT_TRUE(main->hide());
    EXPECT_FALSE(main->visible());
    // Hiding clears the active mirror as well as the visible one.
    EXPECT_FALSE(main->active());
    handle.emit("vesk-reception-event", json::Value(json::Object{{"generation", 1}}));
    handle.emit("vesk-notification-activation", json::Value());
    // Read without waiting, as emit records the event in the fake backend before it returns.
    auto emitted = running.backend->emitted();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].event, "vesk-reception-event");
    EXPECT_EQ(emitted[0].payload, R"({"generation":1})");
    EXPECT_EQ(emitted[1].payload, "null");
}

TEST(App, WindowEventsReachTheHook) {
    std::vector<std::string> seen;
    Builder builder;
    builder.on_window_event([&](const Window& window, WindowEvent& event) {
        if (auto* close = std::get_if<CloseRequested>(&event)) {
            close->request->prevent();
            seen.push_back(window.label() + " close");
        } else if (auto* focus = std::get_if<Focused>(&event)) {
            seen.push_back(window.label() + (focus->gained ? " focus" : " blur"));
        }
    });
    RunningApp running(std::move(builder));
    auto main = running.app->handle().window("main");
    ASSERT_TRUE(main);
    // The event holds only a pointer to this request, so it must outlive the call; the hook's veto
    // is read from it afterwards.
    CloseRequest request;
    WindowEvent close = CloseRequested{&request};
    WindowEvent blur = Focused{false};
    running.app->window_event(*main, close);
    running.app->window_event(*main, blur);
    EXPECT_TRUE(request.prevented());
    EXPECT_EQ(seen, (std::vector<std::string>{"main close", "main blur"}));
}

}  // namespace
}  // namespace vesk_shell
