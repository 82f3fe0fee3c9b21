#include "platform/local_socket.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <thread>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>

#include "platform/os_error.h"
#include "platform/posix/socket_io.h"
#include "platform/posix/unique_fd.h"

namespace platform {

struct LocalStream::Native {
    UniqueFd fd;
    PeerWaits waits;
};

struct LocalListener::Native {
    UniqueFd fd;
    // Set by stop(): short of descriptors, an accept fails before it sees the shutdown.
    std::atomic<bool> stopped = false;
};

namespace {

// How soon an accept that found no descriptor or memory to spare tries again.
constexpr std::chrono::milliseconds kShortageRetry{100};

// An abstract-namespace address: a leading NUL, then the name's bytes, no terminator.
struct AbstractAddress {
    // Zeroed, so sun_path already starts with the NUL that marks an abstract name.
    sockaddr_un address{};
    socklen_t length = 0;
};

base::Result<AbstractAddress> abstract_address(std::string_view name) {
    // Checked before the copy below, which would otherwise run past the end of sun_path.
    if (name.size() > kMaxLocalSocketName) {
        return base::fail("local socket name is longer than " +
                          std::to_string(kMaxLocalSocketName) + " bytes: " + std::string(name));
    }
    AbstractAddress result;
    result.address.sun_family = AF_UNIX;
    name.copy(result.address.sun_path + 1, name.size());
    // The length, not a terminator, ends an abstract name, so it must be exact. On Linux sun_path
    // starts at offset 2, so a three-byte name gives 2 + 1 + 3 = 6.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

LocalSocketError socket_error(int code) {
    using Kind = LocalSocketError::Kind;
    // Only a taken name and an absent listener get kinds of their own; a caller tells the
    // remaining errors apart by their message.
    const Kind kind = code == EADDRINUSE     ? Kind::name_taken
                      : code == ECONNREFUSED ? Kind::nobody_listening
                                             : Kind::other;
    return LocalSocketError{kind, os_error(code)};
}

std::unexpected<LocalSocketError> unexpected_other(base::Error error) {
    return std::unexpected(LocalSocketError{LocalSocketError::Kind::other, std::move(error)});
}

// A new socket, and the address of `name` for it.
struct Endpoint {
    UniqueFd fd;
    AbstractAddress address;

    const sockaddr* raw_address() const {
        return reinterpret_cast<const sockaddr*>(&address.address);
    }
};

std::expected<Endpoint, LocalSocketError> new_endpoint(std::string_view name) {
    auto address = abstract_address(name);
    if (!address) {
        return unexpected_other(address.error());
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return unexpected_other(last_os_error());
    }
    return Endpoint{std::move(fd), *address};
}

}  // namespace

LocalStream::LocalStream(std::unique_ptr<Native> native) : native_(std::move(native)) {}
LocalStream::LocalStream(LocalStream&&) noexcept = default;
LocalStream& LocalStream::operator=(LocalStream&&) noexcept = default;
LocalStream::~LocalStream() = default;

base::Result<std::uint32_t> LocalStream::peer_user_id() const {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel supplies the user it recorded when the connection was set up, not one the peer
    // states in its data.
    if (::getsockopt(native_->fd.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
        return std::unexpected(last_os_error());
    }
    return static_cast<std::uint32_t>(credentials.uid);
}

void LocalStream::set_deadline(std::chrono::steady_clock::time_point deadline) {
    native_->waits.deadline = deadline;
}

base::Status LocalStream::send_all(std::string_view bytes) {
    return send_all_on(native_->fd.get(), bytes, native_->waits);
}

base::Status LocalStream::finish_sending() {
    // Ends only this side's sending: the peer reads the end of the stream, while receiving here
    // still works.
    if (::shutdown(native_->fd.get(), SHUT_WR) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

base::Result<std::string> LocalStream::receive_all(std::size_t limit) {
    Received received = receive_up_to(native_->fd.get(), limit, native_->waits);
    if (received.error) {
        return std::unexpected(os_error(*received.error));
    }
    if (received.bytes.size() > limit) {
        return base::fail("the peer sent more than " + std::to_string(limit) + " bytes");
    }
    return std::move(received.bytes);
}

LocalListener::LocalListener(std::unique_ptr<Native> native) : native_(std::move(native)) {}
LocalListener::LocalListener(LocalListener&&) noexcept = default;
LocalListener& LocalListener::operator=(LocalListener&&) noexcept = default;
LocalListener::~LocalListener() = default;

base::Result<LocalStream> LocalListener::accept() {
    while (true) {
        UniqueFd peer(::accept4(native_->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (peer) {
            return LocalStream(std::make_unique<LocalStream::Native>(std::move(peer)));
        }
        // A peer that gave up before it was taken leaves ECONNABORTED; wait for the next.
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        // Out of descriptors or memory for now: the peer stays queued until there are some.
        if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
            !native_->stopped) {
            std::this_thread::sleep_for(kShortageRetry);
            continue;
        }
        return std::unexpected(last_os_error());
    }
}

void LocalListener::stop() {
    native_->stopped = true;
    // Shutting a listening socket down wakes a blocked accept, which then fails.
    ::shutdown(native_->fd.get(), SHUT_RDWR);
}

std::expected<LocalListener, LocalSocketError> listen_local(std::string_view name) {
    auto endpoint = new_endpoint(name);
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    // Borrowed only: the endpoint owns the descriptor until the move at the end, so the early
    // returns close it.
    const int fd = endpoint->fd.get();
    // bind claims the name, and a second listener on it gets EADDRINUSE, reported as name_taken.
    // An abstract name leaves no file behind and is free again once the socket is closed.
    if (::bind(fd, endpoint->raw_address(), endpoint->address.length) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        return std::unexpected(socket_error(errno));
    }
    return LocalListener(std::make_unique<LocalListener::Native>(std::move(endpoint->fd)));
}

std::expected<LocalStream, LocalSocketError> connect_local(std::string_view name,
                                                           std::chrono::milliseconds timeout) {
    auto endpoint = new_endpoint(name);
    if (!endpoint) {
        return std::unexpected(endpoint.error());
    }
    const auto deadline = SteadyClock::now() + timeout;
    const int fd = endpoint->fd.get();
    // The send time-out bounds the wait of a connect to a full backlog.
    if (auto bounded = set_timeout_on(fd, SO_SNDTIMEO, timeout); !bounded) {
        return unexpected_other(bounded.error());
    }
    int result;
    do {
        result = ::connect(fd, endpoint->raw_address(), endpoint->address.length);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        return std::unexpected(socket_error(errno));
    }
    return LocalStream(std::make_unique<LocalStream::Native>(std::move(endpoint->fd),
                                                             PeerWaits{.deadline = deadline}));
}

}  // namespace platform
