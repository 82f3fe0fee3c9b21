#include "updater/signed_image_digest.h"

#include <optional>
#include <span>
#include <string>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include "updater/authenticode_signed_data.h"
#include "updater/der_element.h"
#include "updater/openssl_handles.h"

namespace updater {
namespace {

constexpr const char* kSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kSpcPeImageData = "1.3.6.1.4.1.311.2.1.15";

constexpr std::string_view kNotPeDigest = "the signed content is not a PE image digest";

// SpcAttributeTypeAndOptionalValue: its type must name a PE image.
bool names_pe_image(std::span<const std::uint8_t> data) {
    const auto type = take_der_element(data, kDerObjectIdentifier);
    if (!type) {
        return false;
    }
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

base::Result<SignedImageDigest> read_signed_image_digest(CMS_ContentInfo& signed_data) {
    ASN1_OCTET_STRING** content = CMS_get0_content(&signed_data);
    if (!is_object(CMS_get0_eContentType(&signed_data), kSpcIndirectData) || content == nullptr ||
        *content == nullptr) {
        return base::fail(std::string(kNotAuthenticode));
    }
    // The SpcIndirectDataContent's fields.
    std::span<const std::uint8_t> fields((*content)->data,
                                         static_cast<std::size_t>((*content)->length));
    const auto data = take_der_element(fields, kDerSequence);
    const auto digest_info = take_der_element(fields, kDerSequence);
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
    X509_SIG_get0(digest.get(), &algorithm, &value);
    const ASN1_OBJECT* algorithm_object = nullptr;
    X509_ALGOR_get0(&algorithm_object, nullptr, nullptr, algorithm);
    const EVP_MD* md = supported_digest(algorithm_object);
    if (md == nullptr) {
        return base::fail("the signed image digest uses an unsupported algorithm");
    }
    return SignedImageDigest{
        .algorithm = md,
        .digest = {value->data, value->data + value->length},
    };
}

}  // namespace updater
