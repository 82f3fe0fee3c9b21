/*
 * Runs one task on a new thread with a stack size of the caller's choosing and waits for that
 * thread to end.
 */
#include "platform/joined_thread.h"

#include <pthread.h>

#include "platform/os_error.h"

namespace platform {
namespace {

void* run_task(void* task) {
    (*static_cast<const std::function<void()>*>(task))();
    return nullptr;
}

}  // namespace

base::Status run_joined_thread(std::size_t stack_bytes, const std::function<void()>& task) {
    pthread_attr_t attributes;
    if (const int error = ::pthread_attr_init(&attributes); error != 0) {
        return std::unexpected(os_error(error));
    }
    int error = ::pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    if (error == 0) {
        // The task is passed by address, not copied; it outlives the thread because the join comes
        // before the return. pthread calls return their error number rather than set errno.
        error = ::pthread_create(&thread, &attributes, run_task,
                                 const_cast<std::function<void()>*>(&task));
    }
    ::pthread_attr_destroy(&attributes);
    if (error != 0) {
        return std::unexpected(os_error(error));
    }
    ::pthread_join(thread, nullptr);
    return {};
}

}  // namespace platform
