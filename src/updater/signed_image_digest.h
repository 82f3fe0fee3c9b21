#pragma once

#include <cstdint>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include "base/error.h"

namespace updater {

// What an Authenticode signature states about the PE image it signs: the content of its
// SpcIndirectDataContent.
struct SignedImageDigest {
    // The encoding that the PKCS#7 signature covers: the SpcIndirectDataContent's value,
    // without its own tag and length.
    std::vector<std::uint8_t> signed_content;
    const EVP_MD* algorithm;  // SHA-256, SHA-384 or SHA-512
    std::vector<std::uint8_t> digest;
};

// Reads it from a SignedData whose content is an SpcIndirectDataContent of a PE image.
base::Result<SignedImageDigest> read_signed_image_digest(const PKCS7& signed_data);

}  // namespace updater
