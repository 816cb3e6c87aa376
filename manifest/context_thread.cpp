/*
 * Runs a context builder on its own pthread and carries the outcome back to the caller.
 * run_context_thread shares a Job on its stack with the thread body, which stores either the
 * context or a failure text, and reads it after the join. context_or_exit adds the start-up policy
 * of printing the error and ending the process.
 */
#include "manifest/context_thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace varnex::manifest {
namespace {

constexpr std::size_t kStackSize = 8 * 1024 * 1024;

struct Job {
    const ContextBuilder* build;
    std::optional<AppContext> context;
    std::string failure;
};

std::string one_line(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

void* context_thread_body(void* arg) {
    auto* job = static_cast<Job*>(arg);
    pthread_setname_np(pthread_self(), "gen-context");
    // An exception that left the thread's start function would end the process through
    // std::terminate, so the handlers turn it into text for the waiting thread.
    try {
        job->context = (*job->build)();
    } catch (const std::exception& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown error";
    }
    return nullptr;
}

}  // namespace

std::expected<AppContext, ContextThreadError> run_context_thread(const ContextBuilder& build) {
    Job job{&build, std::nullopt, {}};
    pthread_attr_t attr;
    pthread_t thread;
    // pthread functions return their error code instead of setting errno, so code keeps the first
    // failure for strerror.
    int code = pthread_attr_init(&attr);
    if (code == 0) {
        code = pthread_attr_setstacksize(&attr, kStackSize);
        if (code == 0) code = pthread_create(&thread, &attr, context_thread_body, &job);
        pthread_attr_destroy(&attr);
    }
    if (code != 0)
        return std::unexpected(ContextThreadError{
            ContextThreadError::Kind::ThreadNotCreated,
            std::string("unable to create thread with 8MiB stack: ") + std::strerror(code)});
    // job lives in this frame, so the join must come before reading it and before returning.
    pthread_join(thread, nullptr);
    // The missing context marks the failure, not the text, as an exception may carry an empty
    // message.
    if (!job.context)
        return std::unexpected(
            ContextThreadError{ContextThreadError::Kind::Panicked,
                               one_line("the generated context panicked during creation: " + job.failure)});
    return std::move(*job.context);
}

AppContext context_or_exit(const ContextBuilder& build) {
    auto context = run_context_thread(build);
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().message.c_str());
        std::fflush(stderr);
        std::exit(101);
    }
    return std::move(*context);
}

}  // namespace varnex::manifest
