#include "updater/distinguished_name.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <utility>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include "base/utf8.h"
#include "updater/openssl_handles.h"

namespace updater {
namespace {

// The attribute types that RFC 4514 names.
struct ShortName {
    std::string_view name;
    std::string_view oid;
};
// Searched before OpenSSL's own names, whose lookup is case-sensitive; this is what lets "cn" work
// like "CN".
constexpr std::array<ShortName, 9> kShortNames{{
    {"CN", "2.5.4.3"},
    {"L", "2.5.4.7"},
    {"ST", "2.5.4.8"},
    {"O", "2.5.4.10"},
    {"OU", "2.5.4.11"},
    {"C", "2.5.4.6"},
    {"STREET", "2.5.4.9"},
    {"DC", "0.9.2342.19200300.100.1.25"},
    {"UID", "0.9.2342.19200300.100.1.1"},
}};

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // The casts matter: toupper is undefined for a negative char.
        return std::toupper(static_cast<unsigned char>(x)) ==
               std::toupper(static_cast<unsigned char>(y));
    });
}

// The dotted form of an object; nothing when it does not fit a generous buffer.
std::optional<std::string> dotted(const ASN1_OBJECT* object) {
    std::array<char, 128> text{};
    const int length = OBJ_obj2txt(text.data(), text.size(), object, 1);
    // OBJ_obj2txt returns the full length even when it had to cut the text. 127 characters and the
    // null just fit; a length of 128 or more means a cut identifier, which must not be compared.
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) {
        return std::nullopt;
    }
    return std::string(text.data(), static_cast<std::size_t>(length));
}

std::optional<std::string> type_oid(std::string_view type) {
    for (const ShortName& known : kShortNames) {
        if (same_ignoring_case(type, known.name)) {
            return std::string(known.oid);
        }
    }
    const AsnObjectPtr object(OBJ_txt2obj(std::string(type).c_str(), 0));
    return object ? dotted(object.get()) : std::nullopt;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads one RFC 4514 name from a text; the errors say what is wrong with it.
class NameReader {
  public:
    explicit NameReader(std::string_view text) : text_(text) {}

    base::Result<DistinguishedName> read() {
        DistinguishedName name;
        std::vector<NameAttribute> rdn;
        for (;;) {
            auto attribute = read_attribute();
            if (!attribute) {
                return std::unexpected(std::move(attribute.error()));
            }
            rdn.push_back(std::move(*attribute));
            if (at_end() || text_[pos_] == ',') {
                std::ranges::sort(rdn);
                // Leaves `rdn` empty for the next RDN.
                name.push_back(std::exchange(rdn, {}));
            }
            if (at_end()) {
                break;
            }
            ++pos_;  // the ',' or '+' that ended the value
        }
        // The string form lists the least significant RDN first.
        std::ranges::reverse(name);
        return name;
    }

  private:
    bool at_end() const { return pos_ == text_.size(); }

    std::unexpected<base::Error> bad(std::string_view reason) const {
        return base::fail("bad distinguished name \"" + std::string(text_) +
                          "\": " + std::string(reason));
    }

    // Blanks are not skipped, so "CN=A, O=B" fails on the unknown type " O".
    base::Result<NameAttribute> read_attribute() {
        const std::size_t equals = text_.find('=', pos_);
        if (equals == std::string_view::npos) {
            return bad("an attribute has no \"=\"");
        }
        const std::string_view type = text_.substr(pos_, equals - pos_);
        auto oid = type.empty() ? std::nullopt : type_oid(type);
        if (!oid) {
            return bad("unknown attribute type \"" + std::string(type) + "\"");
        }
        pos_ = equals + 1;
        auto value = read_value();
        if (!value) {
            return std::unexpected(std::move(value.error()));
        }
        return NameAttribute{std::move(*oid), std::move(*value)};
    }

    // Stops on the "," or "+" without consuming it, because read() needs to see which one it was.
    // An empty value is accepted.
    base::Result<std::string> read_value() {
        if (!at_end() && text_[pos_] == '#') {
            return bad("hex-encoded values are not supported");
        }
        std::string value;
        // Reset for every character, so only a final blank without a backslash is refused; blanks
        // inside a value are fine.
        bool ends_in_plain_blank = false;
        while (!at_end() && text_[pos_] != ',' && text_[pos_] != '+') {
            const char c = text_[pos_++];
            ends_in_plain_blank = false;
            if (c == '\\') {
                auto escaped = read_escape();
                if (!escaped) {
                    return std::unexpected(std::move(escaped.error()));
                }
                value.push_back(*escaped);
            } else if (c == '"' || c == ';' || c == '<' || c == '>' || c == '\0') {
                return bad("a special character is not escaped");
            } else if (c == ' ' && value.empty()) {
                return bad("a value begins with an unescaped blank");
            } else {
                ends_in_plain_blank = c == ' ';
                value.push_back(c);
            }
        }
        if (ends_in_plain_blank) {
            return bad("a value ends in an unescaped blank");
        }
        // Checked on the whole value, because escapes deliver single bytes: "\C3\A9" is valid only
        // once both are in.
        if (!base::is_valid_utf8(value)) {
            return bad("a value is not UTF-8");
        }
        return value;
    }

    // After a backslash: one special character, or two hexadecimal digits for a byte.
    base::Result<char> read_escape() {
        constexpr std::string_view kSpecial = "\\ \"#+,;<=>";
        if (at_end()) {
            return bad("a backslash ends the text");
        }
        // No special character is a hexadecimal digit, so the order of the two tests cannot change
        // the meaning.
        if (kSpecial.find(text_[pos_]) != std::string_view::npos) {
            return text_[pos_++];
        }
        if (pos_ + 1 < text_.size()) {
            const int high = hex_digit(text_[pos_]);
            const int low = hex_digit(text_[pos_ + 1]);
            if (high >= 0 && low >= 0) {
                pos_ += 2;
                // "C3" gives 12 * 16 + 3 = 195, the byte 0xC3.
                return static_cast<char>(high * 16 + low);
            }
        }
        return bad("a backslash escapes nothing it may escape");
    }

    // Only viewed, so the text must outlive the reader; kept whole for the error messages.
    std::string_view text_;
    // The next unread character; it never goes beyond the end, which at_end() relies on.
    std::size_t pos_ = 0;
};

// Whether the character at `pos` follows an odd run of backslashes, which escape it.
bool is_escaped(std::string_view text, std::size_t pos) {
    std::size_t backslashes = 0;
    // The first condition stops the count at the start of the text. One backslash before a ";"
    // escapes it; two are an escaped backslash, and the ";" separates.
    while (pos > backslashes && text[pos - backslashes - 1] == '\\') {
        ++backslashes;
    }
    return backslashes % 2 == 1;
}

std::string_view trim_blanks(std::string_view item) {
    while (!item.empty() && item.front() == ' ') {
        item.remove_prefix(1);
    }
    // An escaped blank belongs to the value. Removing it would leave a lone backslash, which
    // read_escape refuses.
    while (!item.empty() && item.back() == ' ' && !is_escaped(item, item.size() - 1)) {
        item.remove_suffix(1);
    }
    return item;
}

}  // namespace

base::Result<DistinguishedName> parse_distinguished_name(std::string_view text) {
    return NameReader(text).read();
}

base::Result<std::vector<DistinguishedName>> parse_distinguished_names(std::string_view text) {
    std::vector<DistinguishedName> names;
    std::size_t start = 0;
    // Runs one step past the last character, so that the end of the text closes the last item like
    // a ";". In "CN=A; CN=B" the items end at 4 and 10. An empty list or a trailing ";" gives an
    // empty item and fails, so a successful result holds at least one name.
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        if (pos < text.size() && (text[pos] != ';' || is_escaped(text, pos))) {
            continue;
        }
        const std::string_view item = trim_blanks(text.substr(start, pos - start));
        if (item.empty()) {
            return base::fail("an empty name in the list \"" + std::string(text) + "\"");
        }
        auto name = parse_distinguished_name(item);
        if (!name) {
            return std::unexpected(std::move(name.error()));
        }
        names.push_back(std::move(*name));
        start = pos + 1;
    }
    return names;
}

base::Result<DistinguishedName> distinguished_name_of(const X509_NAME* name) {
    DistinguishedName result;
    // Sets are numbered from 0, so the first entry always opens an RDN.
    int current_set = -1;
    for (int index = 0; index < X509_NAME_entry_count(name); ++index) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
        auto type = dotted(X509_NAME_ENTRY_get_object(entry));
        unsigned char* utf8 = nullptr;
        // Converts from whatever string type the certificate uses, so the encoding does not affect
        // a comparison.
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        // Frees the buffer on the error path too.
        const std::unique_ptr<unsigned char, decltype([](unsigned char* p) { OPENSSL_free(p); })>
            owned(utf8);
        if (!type || length < 0) {
            return base::fail("the certificate's name cannot be read");
        }
        if (X509_NAME_ENTRY_set(entry) != current_set) {
            current_set = X509_NAME_ENTRY_set(entry);
            result.emplace_back();
        }
        // The explicit length keeps a null byte inside the value instead of cutting the name
        // there.
        result.back().push_back(NameAttribute{
            std::move(*type),
            std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length))});
    }
    // The certificate's own order within a set follows the encoding, so it is sorted again as in
    // NameReader::read().
    for (auto& rdn : result) {
        std::ranges::sort(rdn);
    }
    return result;
}

}  // namespace updater
