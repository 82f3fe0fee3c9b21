/*
 * Finds the RFC 3161 token among a signer's unsigned attributes, verifies it and returns its time.
 * A signer without a token gives an empty optional, while a token that is malformed or does not
 * verify is an error. The token's time is read before the token is verified, because its
 * authority's chain is checked at that very time; it is returned only once the check has passed.
 * The time set on `roots` stays there afterwards.
 */
#include "updater/authenticode_timestamp.h"

#include <ctime>
#include <string>

#include "updater/openssl_handles.h"

namespace updater {
namespace {

constexpr const char* kRfc3161Timestamp = "1.3.6.1.4.1.311.3.3.1";

// A missing attribute list counts as -1 entries, so the loop is skipped. The first match wins.
const X509_ATTRIBUTE* timestamp_attribute(const PKCS7_SIGNER_INFO& signer) {
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(signer.unauth_attr); ++i) {
        const X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(signer.unauth_attr, i);
        if (is_object(X509_ATTRIBUTE_get0_object(const_cast<X509_ATTRIBUTE*>(attribute)),
                      kRfc3161Timestamp)) {
            return attribute;
        }
    }
    return nullptr;
}

// The type must be checked before the union's `sequence` is read. That string holds the complete
// DER encoding, header included, so it can be parsed as it is.
base::Result<Pkcs7Ptr> timestamp_token(const X509_ATTRIBUTE& attribute) {
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(const_cast<X509_ATTRIBUTE*>(&attribute), 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) {
        return base::fail("the timestamp is malformed");
    }
    const unsigned char* cursor = value->value.sequence->data;
    Pkcs7Ptr token(d2i_PKCS7(nullptr, &cursor, value->value.sequence->length));
    if (!token) {
        return base::fail("the timestamp is malformed");
    }
    return token;
}

base::Result<std::time_t> generation_time(PKCS7& token) {
    const TstInfoPtr info(PKCS7_to_TS_TST_INFO(&token));
    std::tm parts{};
    if (!info || ASN1_TIME_to_tm(TS_TST_INFO_get_time(info.get()), &parts) != 1) {
        return base::fail("the timestamp is malformed");
    }
    // The token's time is UTC; mktime would shift it by the local time zone.
    return ::timegm(&parts);
}

}  // namespace

base::Result<std::optional<base::Clock::WallTime>> verified_timestamp(
    const PKCS7_SIGNER_INFO& signer, X509_STORE& roots) {
    const X509_ATTRIBUTE* attribute = timestamp_attribute(signer);
    if (attribute == nullptr) {
        return std::nullopt;
    }
    auto token = timestamp_token(*attribute);
    if (!token) {
        return std::unexpected(std::move(token.error()));
    }
    const auto time = generation_time(**token);
    if (!time) {
        return std::unexpected(time.error());
    }
    // The authority's chain counts at the time it vouches for.
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(&roots), *time);
    const TsVerifyCtxPtr context(TS_VERIFY_CTX_new());
    BioPtr signature(BIO_new_mem_buf(signer.enc_digest->data, signer.enc_digest->length));
    // The context releases its store when it is freed, so it needs a reference of its own beside
    // the caller's. It comes last so that none is taken when an allocation failed.
    if (!context || !signature || X509_STORE_up_ref(&roots) != 1) {
        return base::fail("the timestamp cannot be checked");
    }
    TS_VERIFY_CTX_set_store(context.get(), &roots);
    // The context frees this BIO too, hence release().
    TS_VERIFY_CTX_set_data(context.get(), signature.release());
    // TS_VFY_DATA hashes the signature value and compares it with the token's imprint, so a token
    // made for another signature fails.
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    if (TS_RESP_verify_token(context.get(), token->get()) != 1) {
        return base::fail("the timestamp does not verify: " + last_openssl_error());
    }
    return std::chrono::system_clock::from_time_t(*time);
}

}  // namespace updater
