#include "updater/cms_signer.h"

#include <string>

namespace updater {

base::Result<CmsSigner> verify_cms_signer(CMS_ContentInfo& signed_data, std::string_view what) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(&signed_data);
    if (sk_CMS_SignerInfo_num(signers) != 1) {
        return base::fail(std::string(what) + " does not have exactly one signer");
    }
    if (CMS_verify(&signed_data, nullptr, nullptr, nullptr, nullptr,
                   CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
        return base::fail(std::string(what) + " does not verify: " + last_openssl_error());
    }
    CMS_SignerInfo* info = sk_CMS_SignerInfo_value(signers, 0);
    X509* certificate = nullptr;
    CMS_SignerInfo_get0_algs(info, nullptr, &certificate, nullptr, nullptr);
    if (certificate == nullptr) {
        return base::fail(std::string(what) + " does not verify: its signer is unknown");
    }
    return CmsSigner{info, certificate, CertificatesPtr(CMS_get1_certs(&signed_data))};
}

}  // namespace updater
