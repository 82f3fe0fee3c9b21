#pragma once

// TCP connections to services on this machine's loopback address 127.0.0.1.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

class LoopbackConnection {
  public:
    struct Native;
    explicit LoopbackConnection(std::unique_ptr<Native> native);
    LoopbackConnection(LoopbackConnection&&) noexcept;
    LoopbackConnection& operator=(LoopbackConnection&&) noexcept;
    ~LoopbackConnection();

    // A later receive that waits longer than `timeout` for data fails.
    void set_receive_timeout(std::chrono::milliseconds timeout);
    // No later send or receive waits past `deadline`; one that would, fails.
    void set_deadline(std::chrono::steady_clock::time_point deadline);
    // Sends every byte; a closed peer is an error, never a signal.
    base::Status send_all(std::string_view bytes);
    // What arrives until the peer closes, a receive fails or times out, or more than
    // `limit` bytes have come (then limit + 1 of them). The bytes that came before a
    // failure are kept; nothing when the deadline passed before the peer closed.
    std::optional<std::string> receive_until_closed(std::size_t limit);

  private:
    std::unique_ptr<Native> native_;
};

// Connects to 127.0.0.1 at `port`; a refusal, `timeout` passing or any other failure
// is an error.
base::Result<LoopbackConnection> connect_loopback(std::uint16_t port,
                                                  std::chrono::milliseconds timeout);

}  // namespace platform
