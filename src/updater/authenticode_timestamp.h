#pragma once

#include <optional>

#include <openssl/pkcs7.h>
#include <openssl/x509_vfy.h>

#include "base/clock.h"
#include "base/error.h"

namespace updater {

// The time of the RFC 3161 timestamp that countersigns `signer`, once it has verified: the
// token's signature, its authority's chain to one of `roots` at that time with the
// time-stamping usage, and its imprint of the signer's signature value. Nothing when the
// signer carries no such timestamp.
base::Result<std::optional<base::Clock::WallTime>> verified_timestamp(
    const PKCS7_SIGNER_INFO& signer, X509_STORE& roots);

}  // namespace updater
