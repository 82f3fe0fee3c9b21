#pragma once

// Process file descriptors: each names one process for good, so that a signal sent
// through one never reaches a later process that reuses the pid.

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <poll.h>

// glibc 2.36 declares these functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace platform {

// Whether the process of `pidfd` has ended, waiting for it up to `timeout_ms`; an
// interrupted wait goes on only for what is left of it.
inline bool process_ended(int pidfd, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    pollfd ended{pidfd, POLLIN, 0};
    int ready;
    do {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        ready = ::poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace platform
