#include "updater/pe_image.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "updater/authenticode_signed_data.h"
#include "updater/der_element.h"

namespace updater {
namespace {

constexpr std::string_view kNotPe = "the file is not a PE image";
constexpr std::string_view kMalformedTable = "the certificate table of the file is malformed";

constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kPeHeaderOffsetField = 0x3c;
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint64_t kOptionalHeaderSizeField = 16;  // within the COFF header
constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint64_t kChecksumField = 64;  // within the optional header
constexpr std::uint32_t kCertificateDirectory = 4;
constexpr std::uint64_t kDirectoryEntrySize = 8;
constexpr std::uint16_t kWinCertRevision2 = 0x0200;
constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;
constexpr std::uint64_t kWinCertHeaderSize = 8;
constexpr std::uint64_t kWinCertAlignment = 8;
// Real signatures take 10-30 KiB; a larger table is refused before it is read.
constexpr std::uint64_t kMaxCertificateTable = 1024 * 1024;
// The optional header up to the end of the certificate table's directory entry, PE32+.
constexpr std::size_t kOptionalHeaderRead = 112 + (kCertificateDirectory + 1) * 8;

// Little-endian: the bytes 0b 02 give 0x20b. The caller must have made sure that offset + 1 lies
// within the span.
std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Joins two 16-bit halves, the low one first. The high half is widened before the shift, as it
// would otherwise be shifted as a signed int and could overflow. Four bytes must be present at the
// offset.
std::uint32_t u32_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(u16_at(bytes, offset)) |
           static_cast<std::uint32_t>(u16_at(bytes, offset + 2)) << 16;
}

// Exactly `count` bytes at `offset`; a file that ends first gives `short_text`.
base::Result<std::vector<std::uint8_t>> read_exact(const platform::OwnFile& file,
                                                   std::uint64_t offset, std::size_t count,
                                                   std::string_view short_text) {
    std::vector<std::uint8_t> bytes(count);
    auto got = file.read_at(offset, std::as_writable_bytes(std::span(bytes)));
    if (!got) {
        return std::unexpected(std::move(got.error()));
    }
    if (*got != count) {
        return base::fail(std::string(short_text));
    }
    return bytes;
}

// The offsets of the data directories and their count field within the optional header.
struct DirectoryPlace {
    std::uint64_t count_field;
    std::uint64_t first_entry;
};

// Some fields ahead of the directories are wider in PE32+ than in PE32, so the entries begin at
// 112 instead of 96. In both forms the 4-byte count stands directly before them.
base::Result<DirectoryPlace> directory_place(std::uint16_t magic) {
    switch (magic) {
        case kPe32Magic:
            return DirectoryPlace{92, 96};
        case kPe32PlusMagic:
            return DirectoryPlace{108, 112};
        default:
            return base::fail(std::string(kNotPe));
    }
}

}  // namespace

base::Result<PeSignatureLayout> read_pe_signature_layout(const platform::OwnFile& file) {
    const auto file_size = file.size();
    if (!file_size) {
        return std::unexpected(file_size.error());
    }
    const auto dos = read_exact(file, 0, kDosHeaderSize, kNotPe);
    if (!dos) {
        return std::unexpected(dos.error());
    }
    if ((*dos)[0] != 'M' || (*dos)[1] != 'Z') {
        return base::fail(std::string(kNotPe));
    }
    const std::uint64_t pe_header = u32_at(*dos, kPeHeaderOffsetField);
    const auto headers = read_exact(file, pe_header, 4 + kCoffHeaderSize, kNotPe);
    if (!headers) {
        return std::unexpected(headers.error());
    }
    if (std::string_view(reinterpret_cast<const char*>(headers->data()), 4) !=
        std::string_view("PE\0\0", 4)) {
        return base::fail(std::string(kNotPe));
    }
    const std::uint64_t optional_header = pe_header + 4 + kCoffHeaderSize;
    const std::uint16_t optional_size = u16_at(*headers, 4 + kOptionalHeaderSizeField);
    // Only the part that the check reads, whatever size the header claims.
    const auto optional = read_exact(
        file, optional_header, std::min<std::size_t>(optional_size, kOptionalHeaderRead), kNotPe);
    if (!optional) {
        return std::unexpected(optional.error());
    }
    if (optional_size < 2) {
        return base::fail(std::string(kNotPe));
    }
    const auto place = directory_place(u16_at(*optional, 0));
    if (!place) {
        return std::unexpected(place.error());
    }
    if (optional_size < place->first_entry) {
        return base::fail(std::string(kNotPe));
    }
    const std::uint32_t directories = u32_at(*optional, place->count_field);
    const std::uint64_t entry = place->first_entry + kCertificateDirectory * kDirectoryEntrySize;
    if (directories <= kCertificateDirectory || optional_size < entry + kDirectoryEntrySize) {
        return base::fail("the file carries no Authenticode signature");
    }
    const PeSignatureLayout layout{
        .checksum_offset = optional_header + kChecksumField,
        .certificate_entry_offset = optional_header + entry,
        .certificate_table_offset = u32_at(*optional, entry),
        .certificate_table_size = u32_at(*optional, entry + 4),
    };
    if (layout.certificate_table_offset == 0 && layout.certificate_table_size == 0) {
        return base::fail("the file carries no Authenticode signature");
    }
    if (layout.certificate_table_size > kMaxCertificateTable) {
        return base::fail("the certificate table of the file is larger than 1 MiB");
    }
    // Bytes after the table would be covered by no digest.
    if (layout.certificate_table_offset < layout.certificate_entry_offset + kDirectoryEntrySize ||
        layout.certificate_table_offset + layout.certificate_table_size != *file_size) {
        return base::fail(std::string(kMalformedTable));
    }
    return layout;
}

base::Result<std::vector<std::uint8_t>> read_signed_data(const platform::OwnFile& file,
                                                         const PeSignatureLayout& layout) {
    const auto table = read_exact(file, layout.certificate_table_offset,
                                  layout.certificate_table_size, kMalformedTable);
    if (!table) {
        return std::unexpected(table.error());
    }
    if (table->size() < kWinCertHeaderSize) {
        return base::fail(std::string(kMalformedTable));
    }
    const std::uint32_t length = u32_at(*table, 0);
    if (length < kWinCertHeaderSize || length > table->size()) {
        return base::fail(std::string(kMalformedTable));
    }
    if (u16_at(*table, 4) != kWinCertRevision2 || u16_at(*table, 6) != kWinCertTypePkcsSignedData) {
        return base::fail("the certificate entry is no PKCS#7 SignedData of revision 2.0");
    }
    std::span<const std::uint8_t> entry =
        std::span(*table).first(length).subspan(kWinCertHeaderSize);
    const auto der = take_der_element(entry, kDerSequence);
    if (!der) {
        return base::fail(std::string(kNotAuthenticode));
    }
    // Only the SignedData and the zero bytes that pad it to the 8-byte boundary: any other
    // byte would be covered by no signature.
    const std::uint64_t signature_end = kWinCertHeaderSize + der->whole.size();
    const std::uint64_t padded_end =
        (signature_end + kWinCertAlignment - 1) / kWinCertAlignment * kWinCertAlignment;
    if (length > padded_end) {
        return base::fail("the certificate entry holds bytes after its signature");
    }
    if (table->size() >= padded_end + kWinCertHeaderSize) {
        return base::fail("the certificate table holds more than one entry");
    }
    if (table->size() > padded_end) {
        return base::fail("the certificate table holds bytes after its entry");
    }
    if (table->size() < padded_end) {
        return base::fail("the certificate table does not end on an 8-byte boundary");
    }
    if (std::ranges::any_of(std::span(*table).subspan(signature_end),
                            [](std::uint8_t byte) { return byte != 0; })) {
        return base::fail("the padding after the signature is not zero");
    }
    return std::vector<std::uint8_t>(der->whole.begin(), der->whole.end());
}

base::Result<std::vector<std::uint8_t>> pe_image_digest(const platform::OwnFile& file,
                                                        const PeSignatureLayout& layout,
                                                        const EVP_MD* algorithm) {
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;
    };
    const std::array<Range, 3> covered{{
        {0, layout.checksum_offset},
        {layout.checksum_offset + 4, layout.certificate_entry_offset},
        {layout.certificate_entry_offset + kDirectoryEntrySize, layout.certificate_table_offset},
    }};
    const DigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
        return base::fail("the image digest cannot be computed");
    }
    std::vector<std::byte> buffer(64 * 1024);
    for (const Range& range : covered) {
        for (std::uint64_t offset = range.begin; offset < range.end;) {
            const auto wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer.size(), range.end - offset));
            const auto got = file.read_at(offset, std::span(buffer).first(wanted));
            if (!got) {
                return std::unexpected(got.error());
            }
            if (*got != wanted) {
                return base::fail(std::string(kNotPe));
            }
            EVP_DigestUpdate(context.get(), buffer.data(), wanted);
            offset += wanted;
        }
    }
    std::vector<std::uint8_t> digest(static_cast<std::size_t>(EVP_MD_get_size(algorithm)));
    if (EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1) {
        return base::fail("the image digest cannot be computed");
    }
    return digest;
}

}  // namespace updater
