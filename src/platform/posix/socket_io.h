#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>

#include <sys/socket.h>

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

}  // namespace platform
