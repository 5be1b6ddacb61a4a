/*
 * Runs a description build on a pthread, where the stack size can be chosen, and passes the
 * outcome back through a job on the caller's stack. The caller joins the thread before it reads
 * the job, so the job outlives the thread and the two never touch it at once.
 */
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "host/lib/run.hpp"

namespace client_lib {

namespace {

struct DescriptionJob {
    const std::function<vesk_shell::Description()>* build;
    std::optional<vesk_shell::Description> result;
    bool failed = false;
};

void* build_description(void* argument) {
    auto* job = static_cast<DescriptionJob*>(argument);
    try {
        job->result.emplace((*job->build)());
    } catch (...) {
        // An exception leaving a thread's start function would end the process without the line
        // printed after the join, so it becomes a flag.
        job->failed = true;
    }
    return nullptr;
}

[[noreturn]] void end_with(const char* line, int status) {
    std::fputs(line, stderr);
    // std::_Exit need not flush open streams, so they are flushed here first.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

vesk_shell::Description run::on_description_thread(
    const std::function<vesk_shell::Description()>& build) {
    DescriptionJob job{&build, std::nullopt, false};
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, description_stack_size) != 0 ||
        pthread_create(&thread, &attributes, &build_description, &job) != 0) {
        end_with("unable to create thread with 8MiB stack\n", description_failure_status);
    }
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (job.failed || !job.result) {
        end_with("the application description failed during its creation\n",
                 description_failure_status);
    }
    return std::move(*job.result);
}

}  // namespace client_lib
