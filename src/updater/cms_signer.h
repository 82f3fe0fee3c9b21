#pragma once

#include <string_view>

#include <openssl/cms.h>

#include "base/error.h"
#include "updater/openssl_handles.h"

namespace updater {

// The one signer of a CMS SignedData and the X.509 certificates that it carries.
struct CmsSigner {
    CMS_SignerInfo* info;  // owned by the SignedData
    X509* certificate;     // owned by the SignedData
    CertificatesPtr certificates;
};

// Checks the signature of the one signer of `signed_data` over its content and signed
// attributes with the signer's own key, and that those attributes name the content's type;
// whom the key belongs to is the caller's to check.
// `what` names the SignedData in the error ("the signature", "the timestamp").
base::Result<CmsSigner> verify_cms_signer(CMS_ContentInfo& signed_data, std::string_view what);

}  // namespace updater
