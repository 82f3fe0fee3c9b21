#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

base::Error os_error(int code) {
    char buffer[256];
    // The GNU strerror_r returns the message, which may not be in `buffer`.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return base::os_error_text(message, code);
}

base::Error last_os_error() {
    return os_error(errno);
}

}  // namespace platform
