#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>
#include <sys/time.h>

#include "base/error.h"
#include "platform/os_error.h"

namespace platform {

// Sends every byte of `bytes` on the stream socket `fd`, repeating partial sends; a
// closed peer is an error, never SIGPIPE.
inline base::Status send_all_on(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0) {
            return std::unexpected(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// What a stream socket gave until its peer closed, a receive failed (`error`, errno's
// value) or more than the caller's limit arrived.
struct Received {
    std::string bytes;  // at most limit + 1 of them, so that "too much" can be told
    std::optional<int> error;
};

inline Received receive_up_to(int fd, std::size_t limit) {
    Received received;
    char buffer[16 * 1024];
    while (received.bytes.size() <= limit) {
        const std::size_t wanted = std::min(sizeof buffer, limit + 1 - received.bytes.size());
        const ssize_t count = ::recv(fd, buffer, wanted, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            received.error = errno;
            break;
        }
        if (count == 0) {
            break;
        }
        received.bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return received;
}

// Sets the socket time-out `option` (SO_RCVTIMEO or SO_SNDTIMEO) of `fd`; a zero
// `timeout`, which would mean waiting for ever, counts as one millisecond.
inline base::Status set_timeout_on(int fd, int option, std::chrono::milliseconds timeout) {
    const auto bounded = std::max(timeout, std::chrono::milliseconds(1));
    const timeval value{static_cast<time_t>(bounded.count() / 1000),
                        static_cast<suseconds_t>(bounded.count() % 1000 * 1000)};
    if (::setsockopt(fd, SOL_SOCKET, option, &value, sizeof value) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

}  // namespace platform
