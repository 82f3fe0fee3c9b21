/*
 * Fills the caller's buffer from getrandom, shrinking the span as bytes arrive until none are
 * left; an empty span succeeds without a call.
 */
#include "platform/random.h"

#include <cerrno>

#include <sys/random.h>

#include "platform/os_error.h"

namespace platform {

base::Status fill_random(std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t got = ::getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes set no errno and would repeat the loop without progress, so they are reported
        // as EIO.
        if (got <= 0) {
            return std::unexpected(got < 0 ? last_os_error() : os_error(EIO));
        }
        // A call may give fewer bytes than asked: 256 of 300 leaves a span of the last 44.
        bytes = bytes.subspan(static_cast<std::size_t>(got));
    }
    return {};
}

}  // namespace platform
