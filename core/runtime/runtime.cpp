/*
 * Runs coroutine tasks on worker threads that share one io context, and hands blocking jobs to a
 * separate pool. Each spawned task gets a new strand, so its steps never overlap although any
 * worker may run them. A blocking job runs on a pool thread and posts its outcome back to the
 * executor of the coroutine that waits. Worker and pool threads record their runtime in a
 * thread-local pointer, through which spawn and on_blocking_pool find it.
 */
#include "core/runtime/runtime.hpp"
#include "core/runtime/asio.hpp"

#include <cassert>
#include <exception>
#include <future>
#include <thread>
#include <vector>

#include "core/runtime/wakeup.hpp"

namespace vesk_client_core::runtime {

namespace asio = boost::asio;

namespace {

thread_local Runtime* current_runtime = nullptr;

std::size_t worker_count(std::size_t requested) {
    if (requested != 0) {
        return requested;
    }
    const unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; without the fallback no thread
    // would run the io context.
    return processors == 0 ? 1 : processors;
}

}  // namespace

struct Runtime::Impl {
    Impl(Runtime* owner, const RuntimeOptions& options)
        : work(asio::make_work_guard(io)),
          pool(options.max_blocking_threads, options.blocking_keep_alive,
               [owner] { current_runtime = owner; }) {}

    // Declared first so that it is destroyed last: pool jobs may post to it until the pool has
    // shut down.
    asio::io_context io;
    // Keeps run from returning while no task is pending, which would end the workers.
    asio::executor_work_guard<asio::io_context::executor_type> work;
    BlockingPool pool;
    std::vector<std::thread> workers;
};

Runtime::Runtime() : Runtime(RuntimeOptions{}) {}

Runtime::Runtime(const RuntimeOptions& options) : impl_(std::make_unique<Impl>(this, options)) {
    const std::size_t count = worker_count(options.workers);
    impl_->workers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        impl_->workers.emplace_back([this] {
            current_runtime = this;
            impl_->io.run();
        });
    }
}

Runtime::~Runtime() {
    impl_->work.reset();
    impl_->io.stop();
    for (std::thread& worker : impl_->workers) {
        worker.join();
    }
    // Blocking jobs may still post their completions; the io context takes
    // them and destroys them, with every unfinished task, when it goes.
    impl_->pool.shutdown();
}

Runtime* Runtime::current() noexcept {
    return current_runtime;
}

Executor Runtime::executor() const {
    return impl_->io.get_executor();
}

BlockingPool& Runtime::blocking_pool() noexcept {
    return impl_->pool;
}

void Runtime::spawn(awaitable<void> task) {
    asio::co_spawn(asio::make_strand(impl_->io), std::move(task),
                   [](std::exception_ptr failure) noexcept {
                       if (failure) {
                           std::rethrow_exception(failure);
                       }
                   });
}

void Runtime::block_on(awaitable<void> task) {
    // A blocked worker cannot run tasks: with a single worker, a task that has to wait would never
    // be resumed, and get would block forever.
    assert(current_runtime != this && "block_on from inside its own runtime");
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    asio::co_spawn(asio::make_strand(impl_->io), std::move(task),
                   [&done](std::exception_ptr failure) {
                       if (failure) {
                           done.set_exception(failure);
                       } else {
                           done.set_value();
                       }
                   });
    finished.get();
}

void spawn(awaitable<void> task) {
    Runtime* runtime = Runtime::current();
    assert(runtime != nullptr && "runtime::spawn outside a runtime");
    runtime->spawn(std::move(task));
}

awaitable<Result<void>> sleep_until(std::chrono::steady_clock::time_point instant) {
    asio::steady_timer timer(co_await asio::this_coro::executor, instant);
    // as_tuple returns the timer's error as a value instead of throwing it; whatever the error,
    // the answer is Cancelled.
    auto [failure] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (failure) {
        co_return Error::Cancelled;
    }
    co_return ok();
}

awaitable<Result<void>> sleep_for(std::chrono::steady_clock::duration duration) {
    // Saturates so that a huge duration, such as duration::max(), gives time_point::max() and not
    // an overflowed instant.
    co_return co_await sleep_until(saturating_add(std::chrono::steady_clock::now(), duration));
}

namespace detail {

namespace {

struct BlockingWait {
    explicit BlockingWait(const Executor& executor) : wakeup(executor) {}
    Wakeup wakeup;
    bool returned = false;
};

}  // namespace

awaitable<bool> on_blocking_pool(Job job) {
    Runtime* runtime = Runtime::current();
    assert(runtime != nullptr && "run_blocking outside a runtime");
    // The call outside the co_await: its argument is a temporary with a destructor.
    auto running = on_pool(runtime->blocking_pool(), std::move(job));
    co_return co_await std::move(running);
}

awaitable<bool> on_pool(BlockingPool& pool, Job job) {
    const Executor executor = co_await asio::this_coro::executor;
    auto wait = std::make_shared<BlockingWait>(executor);
    pool.submit(
        [job = std::move(job), weak = std::weak_ptr<BlockingWait>(wait), executor]() mutable {
            bool returned = false;
            try {
                job();
                returned = true;
            } catch (...) {
            }
            // Destroys the job and its captures here on the pool thread, before the waiting task
            // can learn that the job is over.
            job = Job();
            asio::post(executor, [weak, returned] {
                // Once a cancelled wait has dropped its BlockingWait, lock gives null and the
                // job's outcome is discarded.
                if (auto alive = weak.lock()) {
                    alive->returned = returned;
                    alive->wakeup.poke();
                }
            });
        });
    const bool poked = co_await wait->wakeup.wait();
    // A poke alone is not success: a job that threw also pokes, with returned still false.
    co_return poked && wait->returned;
}

}  // namespace detail

}  // namespace vesk_client_core::runtime
