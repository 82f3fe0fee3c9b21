#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "base/error.h"
#include "platform/os_error.h"

namespace platform {

using SteadyClock = std::chrono::steady_clock;

// How long a socket's sends and receives may wait for its peer.
struct PeerWaits {
    // The longest one receive waits for data; running out is EAGAIN, as with SO_RCVTIMEO.
    // Unset: no limit of its own.
    std::optional<std::chrono::milliseconds> each_receive = {};
    // No wait of a send or a receive goes past it; running out is ETIMEDOUT. Unset: none.
    std::optional<SteadyClock::time_point> deadline = {};
};

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT) within `waits`: 0 when it
// is, else errno's value for what ended the wait.
inline int wait_for_peer(int fd, short events, const PeerWaits& waits) {
    while (true) {
        int timeout_ms = -1;
        int ran_out = 0;
        if (events == POLLIN && waits.each_receive) {
            timeout_ms = static_cast<int>(waits.each_receive->count());
            ran_out = EAGAIN;
        }
        if (waits.deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*waits.deadline - SteadyClock::now());
            if (left.count() <= 0) {
                return ETIMEDOUT;
            }
            if (timeout_ms < 0 || left.count() < timeout_ms) {
                timeout_ms = static_cast<int>(left.count());
                ran_out = ETIMEDOUT;
            }
        }
        pollfd waiting{fd, events, 0};
        const int ready = ::poll(&waiting, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        return ready == 0 ? ran_out : 0;
    }
}

// Sends every byte of `bytes` on the stream socket `fd`, repeating partial sends; a
// closed peer is an error, never SIGPIPE.
inline base::Status send_all_on(int fd, std::string_view bytes, const PeerWaits& waits) {
    while (!bytes.empty()) {
        if (const int error = wait_for_peer(fd, POLLOUT, waits); error != 0) {
            return std::unexpected(os_error(error));
        }
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (sent < 0) {
            return std::unexpected(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// What a stream socket gave until its peer closed, a receive failed or ran out of time
// (`error`, errno's value) or more than the caller's limit arrived.
struct Received {
    std::string bytes;  // at most limit + 1 of them, so that "too much" can be told
    std::optional<int> error;
};

inline Received receive_up_to(int fd, std::size_t limit, const PeerWaits& waits) {
    Received received;
    char buffer[16 * 1024];
    while (received.bytes.size() <= limit) {
        if (const int error = wait_for_peer(fd, POLLIN, waits); error != 0) {
            received.error = error;
            break;
        }
        const std::size_t wanted = std::min(sizeof buffer, limit + 1 - received.bytes.size());
        const ssize_t count = ::recv(fd, buffer, wanted, MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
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
