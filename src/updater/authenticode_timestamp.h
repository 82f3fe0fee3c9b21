#pragma once

#include <optional>

#include <openssl/cms.h>
#include <openssl/x509_vfy.h>

#include "base/clock.h"
#include "base/error.h"

namespace updater {

// The time of the RFC 3161 timestamp that countersigns `signer`, once it has verified: the
// token's signature; its authority's chain to one of `roots` at that time, with the
// time-stamping usage; the token's naming of its authority's certificate; and its
// imprint of the signer's signature value. Nothing when the signer carries no such
// timestamp. The token is read with OpenSSL's CMS parser, which takes the attribute
// certificates that real authorities put into its certificate set.
base::Result<std::optional<base::Clock::WallTime>> verified_timestamp(CMS_SignerInfo& signer,
                                                                      X509_STORE& roots);

}  // namespace updater
