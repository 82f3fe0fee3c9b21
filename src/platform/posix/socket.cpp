#include "platform/socket.h"

#include <cerrno>
#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/os_error.h"
#include "platform/posix/socket_io.h"
#include "platform/posix/unique_fd.h"

namespace platform {

struct LoopbackConnection::Native {
    UniqueFd fd;
    PeerWaits waits;
};

namespace {

// Waits until a non-blocking connect of `fd` has finished, at most until `deadline`.
base::Status finish_connect(int fd, SteadyClock::time_point deadline) {
    if (const int error = wait_for_peer(fd, POLLOUT, {.deadline = deadline}); error != 0) {
        return std::unexpected(os_error(error));
    }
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

}  // namespace

LoopbackConnection::LoopbackConnection(std::unique_ptr<Native> native)
    : native_(std::move(native)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete Native to delete
// it.
LoopbackConnection::LoopbackConnection(LoopbackConnection&&) noexcept = default;
LoopbackConnection& LoopbackConnection::operator=(LoopbackConnection&&) noexcept = default;
LoopbackConnection::~LoopbackConnection() = default;

void LoopbackConnection::set_receive_timeout(std::chrono::milliseconds timeout) {
    native_->waits.each_receive = timeout;
}

void LoopbackConnection::set_deadline(std::chrono::steady_clock::time_point deadline) {
    native_->waits.deadline = deadline;
}

base::Status LoopbackConnection::send_all(std::string_view bytes) {
    return send_all_on(native_->fd.get(), bytes, native_->waits);
}

std::optional<std::string> LoopbackConnection::receive_until_closed(std::size_t limit) {
    Received received = receive_up_to(native_->fd.get(), limit, native_->waits);
    if (received.error == ETIMEDOUT) {
        return std::nullopt;
    }
    return std::move(received.bytes);
}

base::Result<LoopbackConnection> connect_loopback(std::uint16_t port,
                                                  std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        return std::unexpected(last_os_error());
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            return std::unexpected(last_os_error());
        }
        if (auto finished = finish_connect(fd.get(), deadline); !finished) {
            return std::unexpected(finished.error());
        }
    }
    return LoopbackConnection(std::make_unique<LoopbackConnection::Native>(std::move(fd)));
}

}  // namespace platform
