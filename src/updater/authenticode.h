#pragma once

#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "platform/own_file.h"

namespace updater {

// Whom a signed installer must come from.
struct CodeSigningPolicy {
    std::string_view trusted_roots_pem;    // the roots a signer's chain must reach
    std::string_view expected_publishers;  // RFC 4514 names separated by ";"
};

// The policy built into the program: DUNEL_CODESIGN_ROOTS and DUNEL_EXPECTED_PUBLISHER.
CodeSigningPolicy shipped_code_signing_policy();

// Checks the Authenticode signature of a PE file: its certificate table holds the one
// SignedData and nothing else; the SignedData's signature verifies; the signed image
// digest is the file's own; the signer's chain reaches a trusted root and
// allows code signing, at `now` or, when an RFC 3161 timestamp countersigns the
// signature, at the timestamp's verified time (unless the signer's certificate is for
// lifetime signing); and the signer's subject is one of the
// expected publishers, attribute by attribute. The error names the check that failed.
base::Status verify_authenticode(const platform::OwnFile& file, const CodeSigningPolicy& policy,
                                 base::Clock::WallTime now);

}  // namespace updater
