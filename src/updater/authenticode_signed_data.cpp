#include "updater/authenticode_signed_data.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "updater/der_element.h"

namespace updater {
namespace {

constexpr std::uint8_t kDerInteger = 0x02;
constexpr std::uint8_t kDerSet = 0x31;
constexpr std::uint8_t kDerExplicit0 = 0xa0;

// Where the SEQUENCE of the encapsulated content starts in `der`: ContentInfo, [0],
// SignedData, past its version and digest algorithms, EncapsulatedContentInfo, [0].
std::optional<std::size_t> content_tag_offset(std::span<const std::uint8_t> der) {
    std::span<const std::uint8_t> rest = der;
    const auto content_info = take_der_element(rest, kDerSequence);
    if (!content_info || !rest.empty()) {
        return std::nullopt;
    }
    std::span<const std::uint8_t> fields = content_info->content;
    std::optional<DerElement> signed_data;
    if (!take_der_element(fields, kDerObjectIdentifier) ||
        !(signed_data = take_der_element(fields, kDerExplicit0))) {
        return std::nullopt;
    }
    fields = signed_data->content;
    const auto sequence = take_der_element(fields, kDerSequence);
    if (!sequence) {
        return std::nullopt;
    }
    fields = sequence->content;
    std::optional<DerElement> encapsulated;
    if (!take_der_element(fields, kDerInteger) || !take_der_element(fields, kDerSet) ||
        !(encapsulated = take_der_element(fields, kDerSequence))) {
        return std::nullopt;
    }
    fields = encapsulated->content;
    std::optional<DerElement> explicit_content;
    if (!take_der_element(fields, kDerObjectIdentifier) ||
        !(explicit_content = take_der_element(fields, kDerExplicit0)) || !fields.empty()) {
        return std::nullopt;
    }
    fields = explicit_content->content;
    const auto content = take_der_element(fields, kDerSequence);
    if (!content || !fields.empty()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(content->whole.data() - der.data());
}

}  // namespace

base::Result<CmsPtr> parse_authenticode_signed_data(std::vector<std::uint8_t> der) {
    const auto tag = content_tag_offset(der);
    if (!tag) {
        return base::fail(std::string(kNotAuthenticode));
    }
    der[*tag] = kDerOctetString;
    const unsigned char* cursor = der.data();
    CmsPtr signed_data(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
    if (!signed_data || OBJ_obj2nid(CMS_get0_type(signed_data.get())) != NID_pkcs7_signed) {
        return base::fail(std::string(kNotAuthenticode));
    }
    return signed_data;
}

}  // namespace updater
