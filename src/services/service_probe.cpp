/*
 * Tests a local service over short-lived loopback connections. probe_service_health sends one
 * fixed request, reads until the peer closes and lets is_healthy_reply judge the text; port_in_use
 * only tries to connect.
 */
#include "services/service_probe.h"

#include <string>

#include "base/utf8.h"
#include "platform/socket.h"

namespace services {
using namespace std::chrono_literals;

namespace {

// HTTP/1.0 without keep-alive has the server close after its reply, which is the end that
// receive_until_closed waits for.
constexpr std::string_view kHealthRequest = "GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
constexpr auto kProbeConnectTimeout = 500ms;
constexpr auto kPortTestTimeout = 300ms;

std::string_view first_line(std::string_view reply) {
    std::string_view line = reply.substr(0, reply.find('\n'));
    // The '\r' is dropped only when a '\n' followed it; a reply without any line end is kept
    // whole.
    if (line.size() < reply.size() && line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    return line;
}

}  // namespace

bool is_healthy_reply(std::string_view reply) {
    // An overlong reply arrives as kMaxHealthReply + 1 bytes, so the size check sees it even
    // though reading stopped there.
    if (reply.empty() || reply.size() > kMaxHealthReply || !base::is_valid_utf8(reply)) {
        return false;
    }
    return first_line(reply).find(" 200") != std::string_view::npos &&
           reply.find("naps2_found") != std::string_view::npos;
}

bool probe_service_health(std::uint16_t port, std::chrono::milliseconds receive_timeout) {
    auto connection = platform::connect_loopback(port, kProbeConnectTimeout);
    if (!connection) {
        return false;
    }
    (void)connection->set_receive_timeout(receive_timeout);
    if (!connection->send_all(kHealthRequest)) {
        return false;
    }
    return is_healthy_reply(connection->receive_until_closed(kMaxHealthReply));
}

bool port_in_use(std::uint16_t port) {
    // The temporary connection closes its socket at the end of this statement.
    return platform::connect_loopback(port, kPortTestTimeout).has_value();
}

}  // namespace services
