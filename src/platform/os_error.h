#pragma once

#include "base/error.h"

namespace platform {

// "message (os error N)": the system's message for `code`, then the code.
base::Error os_error(int code);

// The same for the calling thread's last system error (errno).
base::Error last_os_error();

}  // namespace platform
