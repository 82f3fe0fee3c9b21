#include "updater/authenticode.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <openssl/pem.h>

#include "updater/authenticode_signed_data.h"
#include "updater/authenticode_timestamp.h"
#include "updater/certificate_chain.h"
#include "updater/cms_signer.h"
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
    auto der = read_signed_data(file, *layout);
    if (!der) {
        return std::unexpected(der.error());
    }
    auto signed_data = parse_authenticode_signed_data(std::move(*der));
    if (!signed_data) {
        return std::unexpected(std::move(signed_data.error()));
    }
    const auto image = read_signed_image_digest(**signed_data);
    if (!image) {
        return std::unexpected(image.error());
    }
    const auto digest = pe_image_digest(file, *layout, image->algorithm);
    if (!digest) {
        return std::unexpected(digest.error());
    }
    if (*digest != image->digest) {
        return base::fail("the file's image digest does not match the signed digest");
    }
    const auto signer = verify_cms_signer(**signed_data, "the signature");
    if (!signer) {
        return std::unexpected(signer.error());
    }
    const auto timestamp = verified_timestamp(*signer->info, **roots);
    if (!timestamp) {
        return std::unexpected(timestamp.error());
    }
    const bool timestamp_counts =
        timestamp->has_value() && !signs_for_its_lifetime(*signer->certificate);
    if (auto chain = verify_certificate_chain(*signer->certificate, signer->certificates.get(),
                                              **roots, timestamp_counts ? **timestamp : now,
                                              CertificateUse::code_signing);
        !chain) {
        return std::unexpected(chain.error());
    }
    return verify_publisher(*signer->certificate, *publishers);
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
