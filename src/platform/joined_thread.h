#pragma once

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace platform {

// Runs `task` on a new thread with a stack of `stack_bytes` and waits for that thread to
// end. Fails only when the thread cannot be created, with the system's reason. `task`
// must not throw.
base::Status run_joined_thread(std::size_t stack_bytes, const std::function<void()>& task);

}  // namespace platform
