/*
 * Gives the effective user id, which decides access rights and can differ from the real one.
 */
#include "platform/user_id.h"

#include <unistd.h>

namespace platform {

std::uint32_t current_user_id() {
    return static_cast<std::uint32_t>(::geteuid());
}

}  // namespace platform
