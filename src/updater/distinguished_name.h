#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "base/error.h"

namespace updater {

// One attribute of a name: its type as a dotted object identifier, its value as UTF-8.
struct NameAttribute {
    std::string type;
    std::string value;
    auto operator<=>(const NameAttribute&) const = default;
};

// A distinguished name in the certificate's order (the most significant RDN first); the
// attributes of each RDN sorted, since a multi-valued RDN is a set.
using DistinguishedName = std::vector<std::vector<NameAttribute>>;

// Reads a name in the string form of RFC 4514 ("CN=Dunel DOOEL,O=Dunel DOOEL,C=MK").
// Attribute types are the RFC's short names (case-insensitive), OpenSSL's names or dotted
// identifiers; values are strings with the RFC's escapes (the "#" hex form is refused).
base::Result<DistinguishedName> parse_distinguished_name(std::string_view text);

// Reads names separated by ";" (blanks around a ";" are ignored); none may be empty.
base::Result<std::vector<DistinguishedName>> parse_distinguished_names(std::string_view text);

// The subject or issuer name of a certificate, in the same form.
base::Result<DistinguishedName> distinguished_name_of(const X509_NAME* name);

}  // namespace updater
