#pragma once

// Owning pointers for the OpenSSL objects of the signature check, and its error text.

#include <memory>
#include <string>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace updater {

template <auto Free>
struct OpensslFree {
    template <class T>
    void operator()(T* object) const {
        Free(object);
    }
};

using BioPtr = std::unique_ptr<BIO, OpensslFree<BIO_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, OpensslFree<PKCS7_free>>;
using X509Ptr = std::unique_ptr<X509, OpensslFree<X509_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, OpensslFree<X509_SIG_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpensslFree<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpensslFree<X509_STORE_CTX_free>>;
using AsnObjectPtr = std::unique_ptr<ASN1_OBJECT, OpensslFree<ASN1_OBJECT_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, OpensslFree<TS_TST_INFO_free>>;
using TsVerifyCtxPtr = std::unique_ptr<TS_VERIFY_CTX, OpensslFree<TS_VERIFY_CTX_free>>;

// Whether `object` is the object identifier `dotted`, such as "1.3.6.1.4.1.311.2.1.4".
inline bool is_object(const ASN1_OBJECT* object, const char* dotted) {
    const AsnObjectPtr expected(OBJ_txt2obj(dotted, 1));
    return object != nullptr && expected && OBJ_cmp(object, expected.get()) == 0;
}

// The reason of the newest error in this thread's OpenSSL error queue.
inline std::string last_openssl_error() {
    const unsigned long error = ERR_peek_last_error();
    const char* reason = error == 0 ? nullptr : ERR_reason_error_string(error);
    return reason != nullptr ? reason : "unknown error";
}

}  // namespace updater
