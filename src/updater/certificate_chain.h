#pragma once

#include <openssl/x509_vfy.h>

#include "base/clock.h"
#include "base/error.h"
#include "updater/openssl_handles.h"

namespace updater {

// What a chain's end certificate is trusted for here.
enum class CertificateUse { code_signing, time_stamping };

// Whether `certificate` signs for its own lifetime alone: a timestamp does not keep its
// signatures valid once it has expired.
bool signs_for_its_lifetime(X509& certificate);

// Builds the chain of `leaf` through `untrusted` to one of `roots` and checks it at `at`:
// the leaf must be made for `use` (code signing: its own extended usage and a digital
// signature; time stamping: the critical, sole time-stamping usage), and every
// certificate above it that restricts its usages must allow `use`. Gives the chain, the
// leaf first.
base::Result<CertificatesPtr> verify_certificate_chain(X509& leaf, STACK_OF(X509) * untrusted,
                                                       X509_STORE& roots, base::Clock::WallTime at,
                                                       CertificateUse use);

}  // namespace updater
