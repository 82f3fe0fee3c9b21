#include "updater/certificate_chain.h"

#include <chrono>
#include <cstdint>
#include <string>

#include <openssl/x509v3.h>

namespace updater {
namespace {

constexpr const char* kLifetimeSigning = "1.3.6.1.4.1.311.10.3.13";

struct UseTraits {
    const char* whose;
    const char* name;
    std::uint32_t extended_usage;
};

UseTraits traits(CertificateUse use) {
    switch (use) {
        case CertificateUse::code_signing:
            return {"the signer's", "code signing", XKU_CODE_SIGN};
        case CertificateUse::time_stamping:
            return {"the timestamp authority's", "time stamping", XKU_TIMESTAMP};
    }
    return {};
}

bool leaf_allows(X509& leaf, CertificateUse use) {
    if (use == CertificateUse::time_stamping) {
        return X509_check_purpose(&leaf, X509_PURPOSE_TIMESTAMP_SIGN, 0) == 1;
    }
    const std::uint32_t extensions = X509_get_extension_flags(&leaf);
    const bool signs = (extensions & EXFLAG_KUSAGE) == 0 ||
                       (X509_get_key_usage(&leaf) & KU_DIGITAL_SIGNATURE) != 0;
    return (extensions & EXFLAG_XKUSAGE) != 0 &&
           (X509_get_extended_key_usage(&leaf) & XKU_CODE_SIGN) != 0 && signs;
}

// The usage must be allowed by the leaf, which has to say so, and by every certificate
// above it that restricts its usages at all.
bool chain_allows(STACK_OF(X509) * chain, CertificateUse use) {
    if (!leaf_allows(*sk_X509_value(chain, 0), use)) {
        return false;
    }
    const std::uint32_t allowed = traits(use).extended_usage | XKU_ANYEKU;
    for (int index = 1; index < sk_X509_num(chain); ++index) {
        X509* certificate = sk_X509_value(chain, index);
        if ((X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) != 0 &&
            (X509_get_extended_key_usage(certificate) & allowed) == 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool signs_for_its_lifetime(X509& certificate) {
    const ExtendedKeyUsagePtr usages(static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(&certificate, NID_ext_key_usage, nullptr, nullptr)));
    for (int index = 0; index < sk_ASN1_OBJECT_num(usages.get()); ++index) {
        if (is_object(sk_ASN1_OBJECT_value(usages.get(), index), kLifetimeSigning)) {
            return true;
        }
    }
    return false;
}

base::Result<CertificatesPtr> verify_certificate_chain(X509& leaf, STACK_OF(X509) * untrusted,
                                                       X509_STORE& roots, base::Clock::WallTime at,
                                                       CertificateUse use) {
    const UseTraits names = traits(use);
    const X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), &roots, &leaf, untrusted) != 1) {
        return base::fail(std::string(names.whose) + " certificate chain cannot be checked");
    }
    X509_STORE_CTX_set_time(context.get(), 0, std::chrono::system_clock::to_time_t(at));
    if (X509_verify_cert(context.get()) != 1) {
        return base::fail(std::string(names.whose) + " certificate chain is not trusted: " +
                          X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));
    }
    CertificatesPtr chain(X509_STORE_CTX_get1_chain(context.get()));
    if (!chain || !chain_allows(chain.get(), use)) {
        return base::fail(std::string(names.whose) + " certificate is not valid for " + names.name);
    }
    return chain;
}

}  // namespace updater
