/*
 * Builds the application context on a separate thread and brings the result, or the exception,
 * back to the caller. A start record on the caller's stack carries the entry function and assets
 * in and the outcome out; the join orders the two sides, so the record needs no lock.
 */
#include "bootstrap/run/context_thread.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "platform/shell/fatal.hpp"

namespace ozmira_halvo::bootstrap::run {

namespace {

struct ContextThreadStart {
    ContextEntry entry = nullptr;
    lib::app_context::FrontendAssetTable store;
    ContextOutcome outcome;
};

void* run_context_entry(void* data) {
    pthread_setname_np(pthread_self(), "app-context");
    auto* start = static_cast<ContextThreadStart*>(data);
    try {
        start->outcome.context =
            std::make_shared<const lib::app_context::AppContext>(start->entry(start->store));
    } catch (const std::bad_alloc&) {
        // Out of memory: the process ends here, before anything else can fail half-way.
        std::abort();
    } catch (...) {
        // An exception leaving a thread's start function would end the process, so it is kept here
        // and raised again on the other side.
        start->outcome.failure = std::current_exception();
    }
    return nullptr;
}

// Needs a non-null failure, as rethrow_exception does; the caller comes here only without a
// context, when the thread has stored one.
std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

}  // namespace

ContextOutcome run_on_context_thread(ContextEntry entry,
                                     lib::app_context::FrontendAssetTable store) {
    ContextThreadStart start{entry, store, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_t thread{};
    // The && stops at the first failure: if the stack size is refused, pthread_create is not
    // called and nothing runs on a default-sized stack.
    const bool created = pthread_attr_setstacksize(&attributes, kContextStackBytes) == 0 &&
                         pthread_create(&thread, &attributes, &run_context_entry, &start) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) platform::shell::fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    return std::move(start.outcome);
}

std::shared_ptr<const lib::app_context::AppContext> context_or_exit(
    ContextEntry entry, lib::app_context::FrontendAssetTable store) {
    ContextOutcome outcome = run_on_context_thread(entry, store);
    if (outcome.context) return std::move(outcome.context);
    const std::string line =
        "the application context failed during creation: " + failure_text(outcome.failure) + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    // Runs no atexit handlers or static destructors and flushes no stdio, which is why the line
    // goes out through write first.
    std::_Exit(101);
}

}  // namespace ozmira_halvo::bootstrap::run
