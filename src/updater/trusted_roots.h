#pragma once

#include <string_view>

namespace updater {

// The root certificates (PEM) that HTTPS trusts, built into the program from the
// DUNEL_TRUSTED_ROOTS file; the system's store is never read at run time.
std::string_view builtin_trusted_roots_pem();

}  // namespace updater
