/*
 * Takes the PE image digest out of a parsed PKCS#7 signature. It checks the outer types through
 * OpenSSL's structures, then walks the SpcIndirectDataContent's DER by hand with take_element(),
 * which cuts one element after another off a view. The digest part goes back to OpenSSL for
 * decoding. Views and borrowed pointers are used on the way, and the result gets its own copies of
 * the bytes. Nothing here verifies the signature or compares the digest with a file.
 */
#include "updater/signed_image_digest.h"

#include <optional>
#include <span>
#include <string>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include "updater/openssl_handles.h"

namespace updater {
namespace {

constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kSpcPeImageData = "1.3.6.1.4.1.311.2.1.15";
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagObjectIdentifier = 0x06;

constexpr std::string_view kNotAuthenticode = "the signature is not Authenticode SignedData";
constexpr std::string_view kNotPeDigest = "the signed content is not a PE image digest";

using Bytes = std::span<const std::uint8_t>;

struct DerElement {
    std::uint8_t tag;
    Bytes content;
    Bytes whole;  // tag, length and content
};

// Takes the element at the start of `bytes` off it: one-byte tags, definite lengths.
std::optional<DerElement> take_element(Bytes& bytes) {
    // The low five bits all set announce a tag number that goes on in further bytes. On every
    // refusal `bytes` stays as it was.
    if (bytes.size() < 2 || (bytes[0] & 0x1f) == 0x1f) {
        return std::nullopt;
    }
    std::size_t length = bytes[1];
    std::size_t header = 2;
    // The high bit means that the low seven give the count of length bytes: 82 01 0A has two, so
    // the length is 0x010A = 266 and the header 4 bytes. A count of 0 would be the indefinite
    // form; the limit of 4 keeps the value within 32 bits.
    if (length & 0x80) {
        const std::size_t count = length & 0x7f;
        if (count == 0 || count > 4 || bytes.size() < header + count) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            length = length << 8 | bytes[header + i];
        }
        header += count;
    }
    // Compares by subtraction, which cannot wrap because the header is known to fit, whereas
    // header + length might where size_t is narrow.
    if (bytes.size() - header < length) {
        return std::nullopt;
    }
    const DerElement element{bytes[0], bytes.subspan(header, length), bytes.first(header + length)};
    bytes = bytes.subspan(header + length);
    return element;
}

// An element with another tag has already been taken off `bytes` when this returns nothing, so
// callers give up then and do not try a second tag.
std::optional<DerElement> take_element(Bytes& bytes, std::uint8_t tag) {
    auto element = take_element(bytes);
    return element && element->tag == tag ? element : std::nullopt;
}

// SpcAttributeTypeAndOptionalValue: its type must name a PE image.
bool names_pe_image(Bytes data) {
    // Only the type is looked at; the optional value after it is left unread.
    const auto type = take_element(data, kTagObjectIdentifier);
    if (!type) {
        return false;
    }
    // The decoder expects tag and length too, hence `whole`, and it moves the pointer it is given,
    // hence a separate variable.
    const unsigned char* cursor = type->whole.data();
    const AsnObjectPtr object(
        d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(type->whole.size())));
    return is_object(object.get(), kSpcPeImageData);
}

// Any other algorithm, SHA-1 for instance, gives null. The returned digest belongs to OpenSSL and
// is not freed.
const EVP_MD* supported_digest(const ASN1_OBJECT* algorithm) {
    switch (OBJ_obj2nid(algorithm)) {
        case NID_sha256:
        case NID_sha384:
        case NID_sha512:
            return EVP_get_digestbyobj(algorithm);
        default:
            return nullptr;
    }
}

}  // namespace

base::Result<SignedImageDigest> read_signed_image_digest(const PKCS7& signed_data) {
    // The type is tested first because `d` is a union, and `sign` is its valid member only for
    // SignedData.
    if (!PKCS7_type_is_signed(&signed_data) || signed_data.d.sign == nullptr) {
        return base::fail(std::string(kNotAuthenticode));
    }
    const PKCS7* content = signed_data.d.sign->contents;
    if (content == nullptr || !is_object(content->type, kSpcIndirectData) ||
        content->d.other == nullptr || content->d.other->type != V_ASN1_SEQUENCE) {
        return base::fail(std::string(kNotAuthenticode));
    }
    // For a SEQUENCE this string holds the complete encoding with tag and length, so the outer
    // element is taken off first and must leave nothing behind.
    const ASN1_STRING* encoding = content->d.other->value.sequence;
    Bytes whole(encoding->data, static_cast<std::size_t>(encoding->length));
    const auto indirect = take_element(whole, kTagSequence);
    if (!indirect || !whole.empty()) {
        return base::fail(std::string(kNotPeDigest));
    }
    Bytes fields = indirect->content;
    // Exactly two elements are allowed, the data description and then the digest; a failed first
    // take is caught by the joint test below.
    const auto data = take_element(fields, kTagSequence);
    const auto digest_info = take_element(fields, kTagSequence);
    if (!data || !digest_info || !fields.empty() || !names_pe_image(data->content)) {
        return base::fail(std::string(kNotPeDigest));
    }
    const unsigned char* cursor = digest_info->whole.data();
    const X509SigPtr digest(
        d2i_X509_SIG(nullptr, &cursor, static_cast<long>(digest_info->whole.size())));
    if (!digest) {
        return base::fail(std::string(kNotPeDigest));
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* value = nullptr;
    // The get0 calls lend pointers into `digest`, which must therefore live until the bytes are
    // copied into the result.
    X509_SIG_get0(digest.get(), &algorithm, &value);
    const ASN1_OBJECT* algorithm_object = nullptr;
    X509_ALGOR_get0(&algorithm_object, nullptr, nullptr, algorithm);
    const EVP_MD* md = supported_digest(algorithm_object);
    if (md == nullptr) {
        return base::fail("the signed image digest uses an unsupported algorithm");
    }
    return SignedImageDigest{
        .signed_content = {indirect->content.begin(), indirect->content.end()},
        .algorithm = md,
        .digest = {value->data, value->data + value->length},
    };
}

}  // namespace updater
