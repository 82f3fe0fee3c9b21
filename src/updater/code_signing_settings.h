#pragma once

#include <string_view>

namespace updater {

// The build's code-signing settings, built into the program and never read at run time.

// The roots (PEM) that an installer's signer must chain to: DUNEL_CODESIGN_ROOTS.
std::string_view builtin_codesign_roots_pem();

// The publishers an installer may come from, RFC 4514 names separated by ";":
// DUNEL_EXPECTED_PUBLISHER.
std::string_view builtin_expected_publishers();

}  // namespace updater
