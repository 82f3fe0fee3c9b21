#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <system_error>

#include "base/error.h"

namespace base {

// What a fatal error tells: where it was raised and, when it has one, its message.
struct PanicInfo {
    std::source_location location;
    std::optional<std::string> message;
};

// "panicked at file:line:column", then ":\n" and the message when there is one.
std::string describe(const PanicInfo& info);

// The host's unrecoverable failure. Thrown only by fatal(); caught by the thread
// wrappers below and at every callback boundary of the UI toolkit.
class FatalError {
  public:
    explicit FatalError(PanicInfo info) : info_(std::move(info)) {}
    const PanicInfo& info() const { return info_; }

  private:
    PanicInfo info_;
};

[[noreturn]] void fatal(std::string message,
                        std::source_location location = std::source_location::current());

// The process-wide panic hook; it replaces the default report on standard error.
using PanicHook = std::function<void(const PanicInfo&)>;
void set_panic_hook(PanicHook hook);

// Hands what `error` (a FatalError, any other exception) describes to the panic hook.
// Call it from a catch block.
void report_current_exception(std::source_location where = std::source_location::current());

// Runs `task`; a fatal error or any other exception it raises is reported to the panic
// hook instead of escaping. Tells whether the task ended normally.
bool run_guarded(const std::function<void()>& task,
                 std::source_location where = std::source_location::current());

// "failed to spawn thread: " and the system's reason, for a thread that std::thread
// could not create.
Error thread_spawn_error(const std::system_error& error);

// Starts a detached thread with the default stack that runs `task` guarded. A thread
// that cannot be created yields thread_spawn_error.
Status spawn_detached(std::function<void()> task);

// Installs std::terminate's handler: whatever escapes is reported, then the process
// ends with exit code 101.
void install_terminate_handler();

inline constexpr int kFatalExitCode = 101;

}  // namespace base
