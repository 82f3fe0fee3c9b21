#pragma once

#include <cstdint>
#include <vector>

#include <openssl/cms.h>
#include <openssl/evp.h>

#include "base/error.h"

namespace updater {

// What an Authenticode signature states about the PE image it signs: the content of its
// SpcIndirectDataContent.
struct SignedImageDigest {
    const EVP_MD* algorithm;  // SHA-256, SHA-384 or SHA-512
    std::vector<std::uint8_t> digest;
};

// Reads it from a SignedData (parse_authenticode_signed_data) whose content is an
// SpcIndirectDataContent of a PE image.
base::Result<SignedImageDigest> read_signed_image_digest(CMS_ContentInfo& signed_data);

}  // namespace updater
