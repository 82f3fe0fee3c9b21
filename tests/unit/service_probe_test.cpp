#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/posix/unique_fd.h"
#include "services/service_probe.h"

namespace {

using namespace std::chrono_literals;
using platform::UniqueFd;

// 22 bytes of request line, 17 of host line and 2 for the blank line make the 41 checked below.
constexpr std::string_view kHealthRequest = "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";

// The port stays 0, which lets the system choose a free one, so tests running side by side do not
// collide. The socket already listens on return, so a peer can connect before anyone calls accept.
UniqueFd listen_on_ephemeral_port() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd.get(), 4), 0);
    return fd;
}

std::uint16_t port_of(const UniqueFd& fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Sends `reply` at once, or one byte at a time `between_bytes` apart until the peer goes.
void send_reply(int fd, std::string_view reply, std::chrono::milliseconds between_bytes) {
    if (between_bytes == between_bytes.zero()) {
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        return;
    }
    for (const char byte : reply) {
        if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
            return;
        }
        std::this_thread::sleep_for(between_bytes);
    }
}

// A loopback listener whose one peer gets `reply` after its request.
class OneReplyServer {
  public:
    // What the server does after its reply: close, hold the connection until the peer
    // closes it, or go on sending blanks for as long as the peer takes them.
    enum class After { close, hold, talk_on };

    // With `between_bytes`, the reply goes out one byte at a time, this far apart.
    OneReplyServer(std::string reply, After after, std::chrono::milliseconds between_bytes = {})
        : listener_(listen_on_ephemeral_port()) {
        port_ = port_of(listener_);
        thread_ = std::thread([this, reply = std::move(reply), after, between_bytes] {
            serve(reply, after, between_bytes);
        });
    }
    ~OneReplyServer() { thread_.join(); }

    std::uint16_t port() const { return port_; }
    // What the peer sent; read after the peer is done.
    const std::string& request() const { return request_; }

  private:
    void serve(const std::string& reply, After after, std::chrono::milliseconds between_bytes) {
        UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        char buffer[4096];
        while (request_.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(peer.get(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            request_.append(buffer, static_cast<std::size_t>(got));
        }
        send_reply(peer.get(), reply, between_bytes);
        if (after == After::hold) {
            while (::recv(peer.get(), buffer, sizeof buffer, 0) > 0) {
            }
        }
        const std::string blanks(4096, ' ');
        while (after == After::talk_on &&
               ::send(peer.get(), blanks.data(), blanks.size(), MSG_NOSIGNAL) > 0) {
        }
    }

    UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::string request_;
    std::thread thread_;
};

struct ProbeCase {
    std::string name;
    std::string reply;
    OneReplyServer::After after;
    bool healthy;
};

// GoogleTest finds this by its name and argument type, and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const ProbeCase& probe, std::ostream* out) {
    *out << probe.name;
}

constexpr services::ProbeBounds kShortReceiveTimeout{.each_receive = 300ms};
const std::string kHealthy =
    "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n"
    "{\"status\":\"ok\",\"naps2_found\":false}";

// A healthy reply padded with blanks to `size` bytes.
std::string healthy_reply_of_size(std::size_t size) {
    // The size must not be less than that of kHealthy: the unsigned subtraction would wrap to a
    // huge count.
    return kHealthy + std::string(size - kHealthy.size(), ' ');
}

class HealthProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(HealthProbe, JudgesTheReply) {
    const ProbeCase& probe = GetParam();
    OneReplyServer server(probe.reply, probe.after);
    EXPECT_EQ(services::probe_service_health(server.port(), kShortReceiveTimeout), probe.healthy);
}

using After = OneReplyServer::After;

// A healthy reply has 200 in its first line and "naps2_found" anywhere, even in a header, is valid
// UTF-8 and has at most 65,536 bytes. One byte more fails. The connection need not close: a full
// reply on one held open still counts. The names use only letters, digits and underscores, as
// GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Replies, HealthProbe,
    testing::Values(
        ProbeCase{"healthy", kHealthy, After::close, true},
        ProbeCase{"naps2_found_in_a_header", "HTTP/1.1 200 OK\r\nX-naps2_found: 1\r\n\r\n",
                  After::close, true},
        ProbeCase{"a_reply_without_a_line_feed", "HTTP/1.0 200 naps2_found", After::close, true},
        ProbeCase{"an_error_status", "HTTP/1.0 503 Busy\r\n\r\n{\"naps2_found\":true}",
                  After::close, false},
        ProbeCase{"200_only_on_a_later_line",
                  "HTTP/1.0 404 Not Found\r\nX-Code: 200\r\n\r\nnaps2_found", After::close, false},
        ProbeCase{"no_naps2_found", "HTTP/1.0 200 OK\r\n\r\n{\"status\":\"ok\"}", After::close,
                  false},
        ProbeCase{"not_utf8", "HTTP/1.0 200 OK\r\n\r\n{\"naps2_found\":\"\xff\"}", After::close,
                  false},
        ProbeCase{"empty", "", After::close, false},
        ProbeCase{"exactly_64_KiB", healthy_reply_of_size(64 * 1024), After::close, true},
        ProbeCase{"over_64_KiB", healthy_reply_of_size(64 * 1024 + 1), After::close, false},
        ProbeCase{"a_listener_that_never_answers", "", After::hold, false},
        ProbeCase{"an_answer_on_a_connection_kept_open", kHealthy, After::hold, true},
        ProbeCase{"a_talker_that_never_stops", kHealthy, After::talk_on, false}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

TEST(HealthProbeBound, ATricklingListenerIsCutOffByTheWholeProbesBound) {
    // Every byte comes well within the receive time-out; only the whole reply takes long.
    constexpr auto kBetweenBytes = 5ms;
    OneReplyServer in_time(kHealthy, After::close, kBetweenBytes);
    EXPECT_TRUE(services::probe_service_health(in_time.port(), {.each_receive = 300ms}));

    OneReplyServer too_slow(kHealthy, After::close, kBetweenBytes);
    EXPECT_FALSE(
        services::probe_service_health(too_slow.port(), {.each_receive = 300ms, .whole = 100ms}));
}

TEST(HealthProbeRequest, IsTheExact41Bytes) {
    OneReplyServer server(kHealthy, After::close);
    // A healthy result means that the server had the whole request before it replied, so request()
    // is complete when it is read below.
    ASSERT_TRUE(services::probe_service_health(server.port(), kShortReceiveTimeout));
    EXPECT_EQ(server.request(), kHealthRequest);
    EXPECT_EQ(kHealthRequest.size(), 41u);
}

// A port nobody listens on: one the system just handed out and took back.
std::uint16_t unused_port() {
    // The port is read before the listener is destroyed at the end of the function; from then on
    // nobody listens there.
    const UniqueFd listener = listen_on_ephemeral_port();
    return port_of(listener);
}

TEST(HealthProbeRequest, NobodyListeningIsNotHealthy) {
    EXPECT_FALSE(services::probe_service_health(unused_port(), kShortReceiveTimeout));
}

TEST(PortInUse, TellsWhetherSomethingListensAndSendsNothing) {
    const UniqueFd listener = listen_on_ephemeral_port();
    EXPECT_TRUE(services::port_in_use(port_of(listener)));
    // The connection was waiting in the listener's queue, so it can be accepted after the check
    // has returned. Receiving 0 means that the peer closed without sending a byte; an error would
    // give -1.
    UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    char byte;
    EXPECT_EQ(::recv(peer.get(), &byte, 1, 0), 0) << "the test closes without sending";

    EXPECT_FALSE(services::port_in_use(unused_port()));
}

}  // namespace
