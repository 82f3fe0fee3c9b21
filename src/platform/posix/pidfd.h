#pragma once

// Process file descriptors: each names one process for good, so that a signal sent
// through one never reaches a later process that reuses the pid.

#include <cerrno>

#include <poll.h>

// glibc 2.36 declares these functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

namespace platform {

// Whether the process of `pidfd` has ended, waiting for it up to `timeout_ms` (-1: for
// as long as it takes).
inline bool process_ended(int pidfd, int timeout_ms) {
    pollfd ended{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&ended, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

}  // namespace platform
