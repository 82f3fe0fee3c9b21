/*
 * Checks a PE file's Authenticode signature against a policy of trusted roots and publisher names.
 * verify() runs the steps in order and stops at the first failure: settings, signature layout,
 * SignedData, image digest, signature, timestamp, certificate chain, publisher. The signature step
 * uses the key of a certificate embedded in the file, so it says nothing about identity until the
 * chain and publisher steps have passed too. One root store is built per call and serves both the
 * timestamp's chain and the signer's. OpenSSL's per-thread error queue is emptied at the end,
 * whatever the outcome.
 */
#include "updater/authenticode.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "updater/authenticode_timestamp.h"
#include "updater/code_signing_settings.h"
#include "updater/distinguished_name.h"
#include "updater/openssl_handles.h"
#include "updater/pe_image.h"
#include "updater/signed_image_digest.h"

namespace updater {
namespace {

// The text is read in place with its explicit length, so it needs no terminating null. An empty
// store is refused here, which names the cause instead of a later chain failure.
base::Result<X509StorePtr> trusted_roots(std::string_view pem) {
    X509StorePtr store(X509_STORE_new());
    const BioPtr input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!store || !input) {
        return base::fail("the trusted roots cannot be loaded");
    }
    int count = 0;
    // The store takes its own reference to each root, so `root` may be released on every turn. The
    // read that finds no further certificate ends the loop and also leaves an entry in OpenSSL's
    // error queue.
    while (const X509Ptr root{PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)}) {
        if (X509_STORE_add_cert(store.get(), root.get()) != 1) {
            return base::fail("the trusted roots cannot be loaded");
        }
        ++count;
    }
    if (count == 0) {
        return base::fail("no trusted root is configured");
    }
    return store;
}

// The type check must come before any use of `d.sign`, as in verify_chain: `d` is a union, and
// that member is valid for signed data only.
base::Result<Pkcs7Ptr> parse_signed_data(const std::vector<std::uint8_t>& der) {
    const unsigned char* cursor = der.data();
    Pkcs7Ptr signed_data(d2i_PKCS7(nullptr, &cursor, static_cast<long>(der.size())));
    if (!signed_data || !PKCS7_type_is_signed(signed_data.get())) {
        return base::fail("the signature is not Authenticode SignedData");
    }
    return signed_data;
}

// The signature over the signed content and its attributes, with the signer's own key;
// whom the key belongs to is checked afterwards.
base::Result<X509*> verify_signature(PKCS7& signed_data, const SignedImageDigest& image) {
    // With exactly one signer, verify() may take entry 0 as the one that was checked here.
    if (sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(&signed_data)) != 1) {
        return base::fail("the signature does not have exactly one signer");
    }
    const BioPtr content(BIO_new_mem_buf(image.signed_content.data(),
                                         static_cast<int>(image.signed_content.size())));
    // PKCS7_NOVERIFY leaves out the certificate chain only; the signature and the content's digest
    // are still checked. verify_chain does the rest with its own time and usage rules.
    if (!content || PKCS7_verify(&signed_data, nullptr, nullptr, content.get(), nullptr,
                                 PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
        return base::fail("the PKCS#7 signature does not verify: " + last_openssl_error());
    }
    // OpenSSL returns a new stack of borrowed certificates. Only the stack is freed, and the
    // signer stays valid for as long as `signed_data` lives. A null stack counts as -1 entries and
    // so ends in the error below.
    STACK_OF(X509)* signers = PKCS7_get0_signers(&signed_data, nullptr, 0);
    X509* signer = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
    sk_X509_free(signers);
    if (signer == nullptr) {
        return base::fail("the signer's certificate is missing");
    }
    return signer;
}

// Code signing must be allowed by the signer's certificate, which has to say so, and by
// every certificate above it that restricts its usages at all.
bool allows_code_signing(STACK_OF(X509) * chain) {
    for (int index = 0; index < sk_X509_num(chain); ++index) {
        X509* certificate = sk_X509_value(chain, index);
        const std::uint32_t extensions = X509_get_extension_flags(certificate);
        // This flag has to be asked for separately: without the extension,
        // X509_get_extended_key_usage returns all bits set, which would look like permission to
        // sign code.
        const bool restricted = (extensions & EXFLAG_XKUSAGE) != 0;
        const std::uint32_t usages = X509_get_extended_key_usage(certificate);
        if (index == 0) {
            const bool signs = (extensions & EXFLAG_KUSAGE) == 0 ||
                               (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) != 0;
            // Entry 0 is the signer. "Any usage" is not enough for it, though it is for the
            // certificates above. Its key usage counts only when that extension is present.
            if (!restricted || (usages & XKU_CODE_SIGN) == 0 || !signs) {
                return false;
            }
        } else if (restricted && (usages & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
            return false;
        }
    }
    return true;
}

// The certificates inside the SignedData serve only as candidates for building the chain; it must
// still end in `roots`.
base::Status verify_chain(X509& signer, PKCS7& signed_data, X509_STORE& roots,
                          base::Clock::WallTime at) {
    const X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), &roots, &signer, signed_data.d.sign->cert) != 1) {
        return base::fail("the signer's certificate chain cannot be checked");
    }
    // Set explicitly because the context inherits the store's parameters, and verified_timestamp
    // may have set a time there.
    X509_STORE_CTX_set_time(context.get(), 0, std::chrono::system_clock::to_time_t(at));
    if (X509_verify_cert(context.get()) != 1) {
        return base::fail(std::string("the signer's certificate chain is not trusted: ") +
                          X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));
    }
    // The chain exists only after X509_verify_cert has built it, and the context owns it.
    if (!allows_code_signing(X509_STORE_CTX_get0_chain(context.get()))) {
        return base::fail("the signer's certificate is not valid for code signing");
    }
    return {};
}

// For error messages only, hence "?" instead of a failure. The text is copied because it lies in
// the BIO's own memory.
std::string rfc4514_text(const X509_NAME* name) {
    const BioPtr output(BIO_new(BIO_s_mem()));
    if (!output || X509_NAME_print_ex(output.get(), name, 0, XN_FLAG_RFC2253) < 0) {
        return "?";
    }
    char* text = nullptr;
    const long length = BIO_get_mem_data(output.get(), &text);
    return std::string(text, static_cast<std::size_t>(length));
}

// Compares parsed names, not their text, so escapes and the spelling of attribute types make no
// difference. A subject that cannot be read is refused like a wrong one.
base::Status verify_publisher(const X509& signer,
                              const std::vector<DistinguishedName>& publishers) {
    const X509_NAME* subject = X509_get_subject_name(&signer);
    const auto name = distinguished_name_of(subject);
    if (!name || std::ranges::find(publishers, *name) == publishers.end()) {
        return base::fail("the signer \"" + rfc4514_text(subject) +
                          "\" is not the expected publisher");
    }
    return {};
}

base::Status verify(const platform::OwnFile& file, const CodeSigningPolicy& policy,
                    base::Clock::WallTime now) {
    const auto publishers = parse_distinguished_names(policy.expected_publishers);
    if (!publishers) {
        return base::fail("the expected publisher setting is unreadable: " +
                          publishers.error().text);
    }
    const auto roots = trusted_roots(policy.trusted_roots_pem);
    if (!roots) {
        return std::unexpected(roots.error());
    }
    const auto layout = read_pe_signature_layout(file);
    if (!layout) {
        return std::unexpected(layout.error());
    }
    const auto der = read_signed_data(file, *layout);
    if (!der) {
        return std::unexpected(der.error());
    }
    const auto signed_data = parse_signed_data(*der);
    if (!signed_data) {
        return std::unexpected(signed_data.error());
    }
    const auto image = read_signed_image_digest(**signed_data);
    if (!image) {
        return std::unexpected(image.error());
    }
    const auto digest = pe_image_digest(file, *layout, image->algorithm);
    if (!digest) {
        return std::unexpected(digest.error());
    }
    // This ties the file to the digest the SignedData states; the next step ties the SignedData to
    // the signer's key. Neither is enough alone.
    if (*digest != image->digest) {
        return base::fail("the file's image digest does not match the signed digest");
    }
    const auto signer = verify_signature(**signed_data, *image);
    if (!signer) {
        return std::unexpected(signer.error());
    }
    const PKCS7_SIGNER_INFO* signer_info =
        sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(signed_data->get()), 0);
    const auto timestamp = verified_timestamp(*signer_info, **roots);
    if (!timestamp) {
        return std::unexpected(timestamp.error());
    }
    // With a verified timestamp, a certificate that has expired since signing still passes;
    // without one it must be valid at `now`.
    if (auto chain = verify_chain(**signer, **signed_data, **roots, timestamp->value_or(now));
        !chain) {
        return chain;
    }
    return verify_publisher(**signer, *publishers);
}

}  // namespace

// Both members are string views, so the compiler would not notice if their order here were
// swapped.
CodeSigningPolicy shipped_code_signing_policy() {
    return {builtin_codesign_roots_pem(), builtin_expected_publishers()};
}

// The error is already a plain string when the queue is cleared, so no detail is lost.
base::Status verify_authenticode(const platform::OwnFile& file, const CodeSigningPolicy& policy,
                                 base::Clock::WallTime now) {
    auto verified = verify(file, policy, now);
    // Leave nothing in this thread's queue for the next user of OpenSSL.
    ERR_clear_error();
    if (!verified) {
        return base::fail("signature check failed: " + verified.error().text);
    }
    return {};
}

}  // namespace updater
