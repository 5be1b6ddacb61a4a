#pragma once

// An application on the fake windowing layer, its loop on a thread of its own.

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_backend.hpp"
#include "shell/core/app.hpp"
#include "test_description.hpp"

namespace vesk_shell::testing {

class RunningApp {
  public:
    // Builds from the builder, attaches a fake backend and starts the loop;
    // returns once the loop is ready.
    explicit RunningApp(Builder builder, Description description = test_description()) {
        builder.runtime_options(vesk_client_core::runtime::RuntimeOptions{2, 8, {}});
        auto built = builder.build(std::move(description));
        if (!built) {
            build_failure = built.error().text;
            return;
        }
        app.emplace(std::move(built).value());
        backend = std::make_shared<FakeBackend>();
        app->attach(backend);
        std::promise<void> ready;
        auto ready_future = ready.get_future();
        loop = std::thread([this, &ready] {
            exit_code = app->run_until_exit([this, &ready](const AppHandle&, const RunEvent& e) {
                {
                    std::lock_guard lock(mutex);
                    events.push_back(e);
                }
                if (e.kind == RunEvent::Kind::Ready) {
                    ready.set_value();
                }
            });
        });
        ready_future.wait();
    }
    ~RunningApp() {
        stop();
        app.reset();
    }
    // Ends the loop (exit 0 unless already ending) and waits for it.
    void stop() {
        if (loop.joinable()) {
            app->handle().exit(0);
            loop.join();
        }
    }
    void join() {
        if (loop.joinable()) {
            loop.join();
        }
    }

    // One invocation from the page of the window "main" on our scheme.
    Answer call(const std::string& command, const std::string& args = "{}",
                Caller caller = Caller{"main", main_page}) {
        Answers answers;
        app->invoke(Invocation{command, args, std::move(caller), Resolver(answers.sink())});
        auto got = answers.wait_for(1);
        return got.empty() ? Answer{false, "<no answer>"} : got.front();
    }

    std::vector<RunEvent> run_events() {
        std::lock_guard lock(mutex);
        return events;
    }

    std::optional<std::string> build_failure;
    std::optional<App> app;
    std::shared_ptr<FakeBackend> backend;
    std::thread loop;
    int exit_code = -1;
    std::mutex mutex;
    std::vector<RunEvent> events;
};

}  // namespace vesk_shell::testing
