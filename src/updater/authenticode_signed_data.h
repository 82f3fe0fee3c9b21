#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <openssl/cms.h>

#include "base/error.h"
#include "updater/openssl_handles.h"

namespace updater {

// The refusal of a certificate entry that holds no Authenticode SignedData.
inline constexpr std::string_view kNotAuthenticode = "the signature is not Authenticode SignedData";

// Reads the Authenticode SignedData of a PE file with OpenSSL's CMS parser, which takes
// every kind of element of a certificate set (real signatures carry attribute
// certificates there). Authenticode puts its SpcIndirectDataContent into the content
// field as a SEQUENCE where CMS has an OCTET STRING; the signature covers the same value
// bytes in both, so that one tag is read as CMS's.
base::Result<CmsPtr> parse_authenticode_signed_data(std::vector<std::uint8_t> der);

}  // namespace updater
