#include "platform/socket.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/os_error.h"
#include "platform/posix/socket_io.h"
#include "platform/posix/unique_fd.h"

namespace platform {

struct LoopbackConnection::Native {
    UniqueFd fd;
};

namespace {

using Clock = std::chrono::steady_clock;

base::Status make_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // Clears O_NONBLOCK alone and keeps the other flags. Left non-blocking, a receive with no data
    // yet would fail at once instead of waiting for its time-out.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

// Waits until a non-blocking connect of `fd` has finished, at most until `deadline`.
base::Status finish_connect(int fd, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew on each pass, so interruptions cannot stretch the total wait. Rounding
        // up turns 0.4 ms left into 1 ms; rounding down would give 0 and time out early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd waiting{fd, POLLOUT, 0};
        // A negative time-out makes poll wait without end, so a passed deadline becomes 0, which
        // still checks the socket once.
        const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return std::unexpected(last_os_error());
        }
        if (ready == 0) {
            return std::unexpected(os_error(ETIMEDOUT));
        }
        // Being writable only tells that the connect has ended. SO_ERROR tells how: 0 for success,
        // or a code such as ECONNREFUSED.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            return std::unexpected(last_os_error());
        }
        if (error != 0) {
            return std::unexpected(os_error(error));
        }
        return {};
    }
}

}  // namespace

LoopbackConnection::LoopbackConnection(std::unique_ptr<Native> native)
    : native_(std::move(native)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Native to delete
// it.
LoopbackConnection::LoopbackConnection(LoopbackConnection&&) noexcept = default;
LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&&) noexcept = default;
LoopbackConnection::~LoopbackConnection() = default;

base::Status LoopbackConnection::set_receive_timeout(std::chrono::milliseconds timeout) {
    return set_timeout_on(native_->fd.get(), SO_RCVTIMEO, timeout);
}

base::Status LoopbackConnection::send_all(std::string_view bytes) {
    return send_all_on(native_->fd.get(), bytes);
}

// Only the bytes are passed on, so the caller cannot tell a failed receive from a closed peer.
std::string LoopbackConnection::receive_until_closed(std::size_t limit) {
    return receive_up_to(native_->fd.get(), limit).bytes;
}

base::Result<LoopbackConnection> connect_loopback(std::uint16_t port,
                                                  std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return std::unexpected(last_os_error());
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // In both cases the connect goes on in the background, so its end is awaited instead of
        // calling connect again.
        if (errno != EINPROGRESS && errno != EINTR) {
            return std::unexpected(last_os_error());
        }
        if (auto finished = finish_connect(fd.get(), deadline); !finished) {
            return std::unexpected(finished.error());
        }
    }
    if (auto blocking = make_blocking(fd.get()); !blocking) {
        return std::unexpected(blocking.error());
    }
    return LoopbackConnection(std::make_unique<LoopbackConnection::Native>(std::move(fd)));
}

}  // namespace platform
