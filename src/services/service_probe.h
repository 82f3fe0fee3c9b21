#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace services {

// The longest health reply read; a longer one is not healthy, so that no process on
// the port can hold the supervisor by talking on.
inline constexpr std::size_t kMaxHealthReply = 64 * 1024;

// Whether `reply` is a healthy answer: " 200" in its first line and "naps2_found"
// anywhere, in valid UTF-8 of at most kMaxHealthReply bytes.
bool is_healthy_reply(std::string_view reply);

// How long a health probe may wait.
struct ProbeBounds {
    // Each wait for more of the reply; the reply ends when it runs out.
    std::chrono::milliseconds each_receive = std::chrono::seconds(2);
    // The whole probe: connect, send and every receive. A reply still coming then is not
    // healthy, so that no process on the port can hold the supervisor by dripping bytes.
    std::chrono::milliseconds whole = std::chrono::seconds(10);
};

// Whether the service on 127.0.0.1 at `port` answers the health request healthy.
bool probe_service_health(std::uint16_t port, const ProbeBounds& bounds = {});

// Whether a connection to 127.0.0.1 at `port` succeeds within 300 ms; it is closed at
// once with nothing sent.
bool port_in_use(std::uint16_t port);

}  // namespace services
