#pragma once

#include <cstdint>
#include <vector>

#include <openssl/evp.h>

#include "base/error.h"
#include "platform/own_file.h"

namespace updater {

// Where a PE file keeps what its Authenticode signature leaves out of the image digest.
struct PeSignatureLayout {
    std::uint64_t checksum_offset;           // the optional header's CheckSum, 4 bytes
    std::uint64_t certificate_entry_offset;  // the certificate table's directory entry, 8 bytes
    std::uint64_t certificate_table_offset;  // the certificate table, which ends the file
    std::uint64_t certificate_table_size;
};

// Reads the headers of a signed PE file. The error says what is wrong: not a PE file, no
// signature, a certificate table over 1 MiB or one that does not end the file.
base::Result<PeSignatureLayout> read_pe_signature_layout(const platform::OwnFile& file);

// The DER of the SignedData that fills the certificate table's one entry, a
// WIN_CERTIFICATE of revision 2.0 and type PKCS_SIGNED_DATA followed by at most 7 zero
// bytes up to the 8-byte boundary. The error says what else the table holds.
base::Result<std::vector<std::uint8_t>> read_signed_data(const platform::OwnFile& file,
                                                         const PeSignatureLayout& layout);

// The Authenticode image digest: every byte of the file but the CheckSum, the certificate
// table's directory entry and the certificate table itself.
base::Result<std::vector<std::uint8_t>> pe_image_digest(const platform::OwnFile& file,
                                                        const PeSignatureLayout& layout,
                                                        const EVP_MD* algorithm);

}  // namespace updater
