#include "updater/authenticode_timestamp.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "updater/certificate_chain.h"
#include "updater/cms_signer.h"
#include "updater/openssl_handles.h"

namespace updater {
namespace {

constexpr const char* kRfc3161Timestamp = "1.3.6.1.4.1.311.3.3.1";
constexpr std::string_view kMalformed = "the timestamp is malformed";

using Der = std::span<const std::uint8_t>;

// The token's DER in the first timestamp attribute of `signer`, if it has one.
base::Result<std::optional<Der>> timestamp_attribute(const CMS_SignerInfo& signer) {
    const AsnObjectPtr type(OBJ_txt2obj(kRfc3161Timestamp, 1));
    const int place = CMS_unsigned_get_attr_by_OBJ(&signer, type.get(), -1);
    if (place < 0) {
        return std::nullopt;
    }
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(&signer, place), 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
        return base::fail(std::string(kMalformed));
    }
    return Der(value->value.sequence->data,
               static_cast<std::size_t>(value->value.sequence->length));
}

base::Result<CmsPtr> timestamp_token(Der der) {
    const unsigned char* cursor = der.data();
    CmsPtr token(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size())));
    if (!token || OBJ_obj2nid(CMS_get0_type(token.get())) != NID_pkcs7_signed ||
        OBJ_obj2nid(CMS_get0_eContentType(token.get())) != NID_id_smime_ct_TSTInfo) {
        return base::fail(std::string(kMalformed));
    }
    return token;
}

base::Result<TstInfoPtr> token_info(CMS_ContentInfo& token) {
    ASN1_OCTET_STRING** content = CMS_get0_content(&token);
    if (content == nullptr || *content == nullptr) {
        return base::fail(std::string(kMalformed));
    }
    const unsigned char* cursor = (*content)->data;
    TstInfoPtr info(d2i_TS_TST_INFO(nullptr, &cursor, (*content)->length));
    if (!info || TS_TST_INFO_get_version(info.get()) != 1) {
        return base::fail(std::string(kMalformed));
    }
    return info;
}

// A token may name any year up to 9999; the clock's nanoseconds reach only the years
// 1678 to 2262, and a time beyond them would overflow.
base::Result<base::Clock::WallTime> generation_time(const TS_TST_INFO& info) {
    using Clock = std::chrono::system_clock;
    constexpr auto kEarliest = std::chrono::floor<std::chrono::seconds>(Clock::time_point::min());
    constexpr auto kLatest = std::chrono::floor<std::chrono::seconds>(Clock::time_point::max());
    std::tm parts{};
    if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(&info), &parts) != 1) {
        return base::fail(std::string(kMalformed));
    }
    const std::chrono::seconds since_epoch(::timegm(&parts));
    if (since_epoch <= kEarliest.time_since_epoch() || since_epoch >= kLatest.time_since_epoch()) {
        return base::fail("the timestamp's time is out of range");
    }
    return Clock::time_point(since_epoch);
}

// The token vouches for this very signature: its imprint is the digest of the signer's
// signature value.
bool imprints(TS_TST_INFO& info, CMS_SignerInfo& signer) {
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(&info);
    const EVP_MD* algorithm = EVP_get_digestbyobj(TS_MSG_IMPRINT_get_algo(imprint)->algorithm);
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(&signer);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (algorithm == nullptr || EVP_Digest(signature->data, signature->length, digest.data(),
                                           &length, algorithm, nullptr) != 1) {
        return false;
    }
    const ASN1_OCTET_STRING* expected = TS_MSG_IMPRINT_get_msg(imprint);
    return std::ranges::equal(
        std::span(digest).first(length),
        std::span(expected->data, static_cast<std::size_t>(expected->length)));
}

// The authority's signed ESS attribute, of either version, names the certificate that
// signed the token.
bool names_its_certificate(const CMS_SignerInfo& authority, STACK_OF(X509) * chain) {
    const auto* v1_der = static_cast<const ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(
        &authority, OBJ_nid2obj(NID_id_smime_aa_signingCertificate), -3, V_ASN1_SEQUENCE));
    const auto* v2_der = static_cast<const ASN1_STRING*>(CMS_signed_get0_data_by_OBJ(
        &authority, OBJ_nid2obj(NID_id_smime_aa_signingCertificateV2), -3, V_ASN1_SEQUENCE));
    EssSigningCertPtr v1;
    EssSigningCertV2Ptr v2;
    if (v1_der != nullptr) {
        const unsigned char* cursor = v1_der->data;
        v1.reset(d2i_ESS_SIGNING_CERT(nullptr, &cursor, v1_der->length));
    }
    if (v2_der != nullptr) {
        const unsigned char* cursor = v2_der->data;
        v2.reset(d2i_ESS_SIGNING_CERT_V2(nullptr, &cursor, v2_der->length));
    }
    return (v1_der == nullptr || v1) && (v2_der == nullptr || v2) &&
           OSSL_ESS_check_signing_certs(v1.get(), v2.get(), chain, 1) == 1;
}

}  // namespace

base::Result<std::optional<base::Clock::WallTime>> verified_timestamp(CMS_SignerInfo& signer,
                                                                      X509_STORE& roots) {
    const auto attribute = timestamp_attribute(signer);
    if (!attribute) {
        return std::unexpected(attribute.error());
    }
    if (!*attribute) {
        return std::nullopt;
    }
    auto token = timestamp_token(**attribute);
    if (!token) {
        return std::unexpected(std::move(token.error()));
    }
    auto authority = verify_cms_signer(**token, "the timestamp");
    if (!authority) {
        return std::unexpected(std::move(authority.error()));
    }
    const auto info = token_info(**token);
    if (!info) {
        return std::unexpected(info.error());
    }
    const auto time = generation_time(**info);
    if (!time) {
        return std::unexpected(time.error());
    }
    if (!imprints(**info, signer)) {
        return base::fail("the timestamp is not of this signature");
    }
    // The authority's chain counts at the time it vouches for.
    const auto chain =
        verify_certificate_chain(*authority->certificate, authority->certificates.get(), roots,
                                 *time, CertificateUse::time_stamping);
    if (!chain) {
        return std::unexpected(chain.error());
    }
    if (!names_its_certificate(*authority->info, chain->get())) {
        return base::fail("the timestamp does not name its authority's certificate");
    }
    return *time;
}

}  // namespace updater
