#include "base/fatal.h"

#include <exception>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace base {
namespace {

// The lock and the hook are never destroyed, because detached threads may still report while the
// process exits.
std::mutex& hook_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

PanicHook& current_hook() {
    static auto* hook = new PanicHook;
    return *hook;
}

void call_hook(const PanicInfo& info) {
    // The hook is copied and called after the lock is released; a hook that itself called
    // set_panic_hook would otherwise deadlock on this non-recursive mutex.
    PanicHook hook;
    {
        std::lock_guard guard(hook_lock());
        hook = current_hook();
    }
    if (hook) {
        hook(info);
    }
}

}  // namespace

std::string describe(const PanicInfo& info) {
    std::string text = "panicked at ";
    text += info.location.file_name();
    text += ':';
    text += std::to_string(info.location.line());
    text += ':';
    text += std::to_string(info.location.column());
    if (info.message) {
        text += ":\n";
        text += *info.message;
    }
    return text;
}

void fatal(std::string message, std::source_location location) {
    throw FatalError(PanicInfo{location, std::move(message)});
}

void set_panic_hook(PanicHook hook) {
    std::lock_guard guard(hook_lock());
    current_hook() = std::move(hook);
}

void report_current_exception(std::source_location where) {
    try {
        // Rethrows the exception being handled to learn its type; with none active, this would end
        // in std::terminate.
        throw;
    } catch (const FatalError& error) {
        // A FatalError keeps the location where it was raised; other exceptions carry none, so the
        // caller's location stands in.
        call_hook(error.info());
    } catch (const std::exception& error) {
        call_hook(PanicInfo{where, std::string(error.what())});
    } catch (...) {
        call_hook(PanicInfo{where, std::nullopt});
    }
}

bool run_guarded(const std::function<void()>& task, std::source_location where) {
    try {
        task();
        return true;
    } catch (...) {
        report_current_exception(where);
        return false;
    }
}

Error thread_spawn_error(const std::system_error& error) {
    return Error{"failed to spawn thread: " +
                 os_error_text(error.code().message(), error.code().value()).text};
}

Status spawn_detached(std::function<void()> task) {
    try {
        std::thread([task = std::move(task)] { run_guarded(task); }).detach();
        return {};
    } catch (const std::system_error& error) {
        return std::unexpected(thread_spawn_error(error));
    }
}

void install_terminate_handler() {
    std::set_terminate([] {
        // std::terminate can also be called with no exception active, and then there is nothing to
        // rethrow.
        if (std::current_exception()) {
            report_current_exception();
        }
        // Ends at once, without running static destructors or atexit handlers.
        _exit(kFatalExitCode);
    });
}

}  // namespace base
