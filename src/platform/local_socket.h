#pragma once

// Stream sockets in the machine's local namespace, found by a name and backed by no file:
// a name is free again as soon as its holder closes it or ends, crash included, so a dead
// holder never leaves a stale name behind. Every socket is closed in child processes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

// Names are at most this many bytes.
inline constexpr std::size_t kMaxLocalSocketName = 107;

class LocalStream {
  public:
    struct Native;
    explicit LocalStream(std::unique_ptr<Native> native);
    LocalStream(LocalStream&&) noexcept;
    LocalStream& operator=(LocalStream&&) noexcept;
    ~LocalStream();

    // The user the peer ran as when it connected or, for a listener, began to listen.
    base::Result<std::uint32_t> peer_user_id() const;
    // Every later send and receive, all of them together, gives up at `deadline`.
    void set_deadline(std::chrono::steady_clock::time_point deadline);
    // Sends every byte; a closed peer is an error, never a signal.
    base::Status send_all(std::string_view bytes);
    // Tells the peer that nothing more is coming.
    base::Status finish_sending();
    // What the peer sends until it finishes; more than `limit` bytes is an error.
    base::Result<std::string> receive_all(std::size_t limit);

  private:
    std::unique_ptr<Native> native_;
};

class LocalListener {
  public:
    struct Native;
    explicit LocalListener(std::unique_ptr<Native> native);
    LocalListener(LocalListener&&) noexcept;
    LocalListener& operator=(LocalListener&&) noexcept;
    ~LocalListener();

    // Waits for the next peer, also through a shortage of descriptors or memory; fails for
    // good once stop() was called.
    base::Result<LocalStream> accept();
    // Safe from any thread: ends a waiting accept and refuses new peers. The name stays
    // taken until the listener goes.
    void stop();

  private:
    std::unique_ptr<Native> native_;
};

struct LocalSocketError {
    enum class Kind { name_taken, nobody_listening, other };
    Kind kind;
    base::Error error;
};

// Takes `name` and listens on it; `name_taken` while another socket holds it.
std::expected<LocalListener, LocalSocketError> listen_local(std::string_view name);

// Connects to the listener of `name`; the connect and every later send and receive
// together end within `timeout`. `nobody_listening` when no socket listens on the name.
std::expected<LocalStream, LocalSocketError> connect_local(std::string_view name,
                                                           std::chrono::milliseconds timeout);

}  // namespace platform
