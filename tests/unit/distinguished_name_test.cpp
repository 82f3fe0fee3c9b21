/*
 * Checks how a distinguished name in string form, or an OpenSSL X509_NAME, becomes a
 * DistinguishedName, and how semicolon-separated lists of names are split. Expected values are
 * either spelled out as nested lists or produced by the parser itself through a helper, so the
 * tests on certificate names rest on the string tests having passed. The parameterized suites run
 * one table of accepted spellings and one of refused ones.
 */
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "updater/distinguished_name.h"

namespace updater {
namespace {

using testing::HasSubstr;

constexpr const char* kCommonName = "2.5.4.3";
constexpr const char* kCountry = "2.5.4.6";
constexpr const char* kLocality = "2.5.4.7";
constexpr const char* kOrganization = "2.5.4.10";

// A failed parse marks the test as failed but still returns an empty name, so the caller's
// comparison can go on. The error text is evaluated only on failure, because the macro skips the
// streamed part when the check holds.
DistinguishedName parsed(std::string_view text) {
    auto name = parse_distinguished_name(text);
    EXPECT_TRUE(name) << name.error().text;
    return name.value_or(DistinguishedName{});
}

// The string form starts with the most specific part, the value with the least specific: CN is
// written first but ends up last, and C is written last but ends up at index 0.
TEST(DistinguishedName, ReadsTheStringFormInCertificateOrder) {
    EXPECT_EQ(parsed("CN=Dunel DOOEL,O=Dunel DOOEL,L=Skopje,C=MK"),
              (DistinguishedName{{{kCountry, "MK"}},
                                 {{kLocality, "Skopje"}},
                                 {{kOrganization, "Dunel DOOEL"}},
                                 {{kCommonName, "Dunel DOOEL"}}}));
}

struct Value {
    const char* text;
    const char* value;
    friend void PrintTo(const Value& p, std::ostream* out) { *out << p.text; }
};

class ValueForms : public testing::TestWithParam<Value> {};

// Whatever the spelling, the result is one RDN holding one attribute, so an escaped comma or plus
// must not start another part.
TEST_P(ValueForms, ReadEscapesAndTypeNames) {
    EXPECT_EQ(parsed(GetParam().text), (DistinguishedName{{{kCommonName, GetParam().value}}}));
}

// A backslash with two hex digits stands for one byte: "\44unel" gives "Dunel", and the four pairs
// D0 94 D1 83 join into the two UTF-8 letters "Ду". Only the first equals sign separates type and
// value, so "CN=a=b" gives "a=b".
INSTANTIATE_TEST_SUITE_P(
    DistinguishedName, ValueForms,
    testing::Values(Value{"CN=Dunel\\, DOOEL", "Dunel, DOOEL"}, Value{"CN=\\44unel", "Dunel"},
                    Value{"CN=\\D0\\94\\D1\\83", "Ду"}, Value{"CN=Ду", "Ду"},
                    Value{"CN=\\ lead", " lead"}, Value{"CN=trail\\ ", "trail "},
                    Value{"CN=\\#1", "#1"}, Value{"CN=a=b", "a=b"},
                    Value{"CN=a\\+b\\;c\\<\\>\\\"\\\\", "a+b;c<>\"\\"}, Value{"cn=x", "x"},
                    Value{"commonName=x", "x"}, Value{"2.5.4.3=x", "x"}, Value{"CN=", ""}));

TEST(DistinguishedName, AMultiValuedRdnIsASet) {
    EXPECT_EQ(parsed("CN=a+O=b,C=MK"), parsed("O=b+CN=a,C=MK"));
    EXPECT_EQ(parsed("CN=a+O=b,C=MK").size(), 2u);
    // A plus sign joins attributes into one RDN and a comma starts a new one: the left name has
    // two RDNs, the right one three.
    EXPECT_NE(parsed("CN=a+O=b,C=MK"), parsed("CN=a,O=b,C=MK"));
}

class BadNames : public testing::TestWithParam<const char*> {};

TEST_P(BadNames, AreRefused) {
    const auto name = parse_distinguished_name(GetParam());
    ASSERT_FALSE(name);
    EXPECT_THAT(name.error().text, HasSubstr("bad distinguished name"));
}

// An empty value is allowed ("CN=" above), but an empty name or a dangling separator is not.
// Blanks at the edges of a value need a backslash, "\q" escapes a character that has no escape,
// and "\FF" is a byte that cannot occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(DistinguishedName, BadNames,
                         testing::Values("", "CN", "=x", "NOSUCHTYPE=x", "CN=a,", "CN=a+",
                                         "CN=#04024142", "CN= x", "CN=x ", "CN=a\\", "CN=a\\q",
                                         "CN=a\"b", "CN=a<b", "CN=a;b", "CN=\\FF", "CN =x"));

TEST(DistinguishedName, ListsSplitAtUnescapedSemicolons) {
    // Blanks around an entry are dropped, but the escaped one at the very end belongs to the value
    // and gives "d ". The escaped semicolon stays inside "b;c", so three names come out, not four.
    const auto names = parse_distinguished_names(" CN=a,C=MK ;CN=b\\;c; CN=d\\ ");
    ASSERT_TRUE(names) << names.error().text;
    EXPECT_EQ(*names, (std::vector<DistinguishedName>{
                          parsed("CN=a,C=MK"), {{{kCommonName, "b;c"}}}, {{{kCommonName, "d "}}}}));
}

TEST(DistinguishedName, ListsRefuseEmptyAndBadNames) {
    // One bad entry refuses the whole list. In "CN=a;b" the split leaves "b", which has no equals
    // sign.
    for (const char* list : {"", ";", "CN=a;;CN=b", "CN=a;", "CN=a;b"}) {
        EXPECT_FALSE(parse_distinguished_names(list)) << list;
    }
}

std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> certificate_name(
    const std::vector<std::pair<const char*, const char*>>& entries, bool last_joins_rdn = false) {
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), &X509_NAME_free);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // For OpenSSL a set of 0 opens a new RDN and -1 adds the entry to the previous one. With
        // C, CN, O and the flag on, O joins CN, giving two RDNs.
        const int set = last_joins_rdn && i + 1 == entries.size() ? -1 : 0;
        X509_NAME_add_entry_by_txt(name.get(), entries[i].first, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(entries[i].second), -1,
                                   -1, set);
    }
    return name;
}

TEST(DistinguishedName, ReadsACertificatesNameInTheSameForm) {
    const auto name = certificate_name(
        {{"C", "MK"}, {"L", "Skopje"}, {"O", "Dunel DOOEL"}, {"CN", "Dunel DOOEL"}});
    EXPECT_EQ(distinguished_name_of(name.get()),
              parsed("CN=Dunel DOOEL,O=Dunel DOOEL,L=Skopje,C=MK"));
    const auto multi = certificate_name({{"C", "MK"}, {"CN", "a"}, {"O", "b"}}, true);
    EXPECT_EQ(distinguished_name_of(multi.get()), parsed("O=b+CN=a,C=MK"));
}

TEST(DistinguishedName, ReadsNonUtf8StringTypesAsUtf8) {
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), &X509_NAME_free);
    // "Ду" as a BMPString.
    const unsigned char bmp[] = {0x04, 0x14, 0x04, 0x43};
    // A BMPString holds two big-endian bytes per character, so 04 14 and 04 43 are U+0414 and
    // U+0443. The length is passed explicitly because the array has no terminating zero.
    X509_NAME_add_entry_by_txt(name.get(), "CN", V_ASN1_BMPSTRING, bmp, sizeof bmp, -1, 0);
    EXPECT_EQ(distinguished_name_of(name.get()), parsed("CN=Ду"));
}

}  // namespace
}  // namespace updater
