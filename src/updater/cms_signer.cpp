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
    // OpenSSL leaves this to its caller: a signature made over content of another type
    // must not pass for one over this SignedData's content.
    const auto* signed_type = static_cast<const ASN1_OBJECT*>(
        CMS_signed_get0_data_by_OBJ(info, OBJ_nid2obj(NID_pkcs9_contentType), -3, V_ASN1_OBJECT));
    if (signed_type == nullptr || OBJ_cmp(signed_type, CMS_get0_eContentType(&signed_data)) != 0) {
        return base::fail(std::string(what) + " does not sign the type of its content");
    }
    X509* certificate = nullptr;
    CMS_SignerInfo_get0_algs(info, nullptr, &certificate, nullptr, nullptr);
    if (certificate == nullptr) {
        return base::fail(std::string(what) + " does not verify: its signer is unknown");
    }
    return CmsSigner{info, certificate, CertificatesPtr(CMS_get1_certs(&signed_data))};
}

}  // namespace updater
