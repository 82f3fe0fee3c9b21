#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/own_file.h"
#include "support/signed_installers.h"
#include "support/temp_dir.h"
#include "updater/authenticode.h"
#include "updater/distinguished_name.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::StartsWith;

// Calendar years without leap days, 175200 hours. The exact span does not matter as long as it
// goes past the expiry of the signer's certificate.
constexpr auto kTwentyYears = std::chrono::hours(24 * 365 * 20);

// The default for now is evaluated anew at each call. A file that cannot be opened comes back as
// the error of the open itself, before any signature check has run.
base::Status verify(const fs::path& path, std::string_view publishers = test::kTestPublisher,
                    base::Clock::WallTime now = std::chrono::system_clock::now(),
                    std::string_view roots = test::signing_root_pem()) {
    const auto file = platform::OwnFile::open_for_reading(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    return updater::verify_authenticode(*file, {roots, publishers}, now);
}

// Reads a little-endian number: i takes the values 3, 2, 1, 0 in the body, so the highest byte is
// shifted in first. The bytes 10 02 00 00 give 0x210. The caller must make sure that offset + 3
// lies inside the string.
std::size_t u32_at(const std::string& bytes, std::size_t offset) {
    std::size_t value = 0;
    for (std::size_t i = 4; i-- > 0;) {
        // Without the cast a byte from 0x80 up could be a negative char and set all the higher
        // bits of value.
        value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

// The certificate table's directory entry in a PE32 test installer.
constexpr std::size_t kTableEntry = 0xd8;

fs::path installer(const std::string& name) {
    return test::signed_installers() / name;
}

// A copy of signed.exe with `change` applied to its bytes.
template <class Change>
fs::path changed_copy(const test::TempDir& dir, Change change) {
    std::string bytes = test::read_all(installer("signed.exe"));
    change(bytes);
    // The name is fixed, so a second copy in the same directory replaces the first.
    const fs::path path = dir / "changed.exe";
    test::write_all(path, bytes);
    return path;
}

// gtest finds the friend PrintTo by the argument's type and shows the file name for a failing
// parameter instead of the raw bytes of the struct.
struct Accepted {
    const char* file;
    friend void PrintTo(const Accepted& p, std::ostream* out) { *out << p.file; }
};

class AcceptedInstaller : public testing::TestWithParam<Accepted> {};

TEST_P(AcceptedInstaller, PassesEveryCheck) {
    const auto verified = verify(installer(GetParam().file));
    // The streamed part is evaluated only when the expectation fails, so error() is not called on
    // a result that holds no error.
    EXPECT_TRUE(verified) << verified.error().text;
}

INSTANTIATE_TEST_SUITE_P(Authenticode, AcceptedInstaller,
                         testing::Values(Accepted{"signed.exe"}, Accepted{"signed64.exe"},
                                         Accepted{"timestamped.exe"},
                                         Accepted{"lifetime-timestamped.exe"},
                                         Accepted{"timestamp-attribute-certificates.exe"},
                                         Accepted{"signature-attribute-certificate.exe"}));

// The reason leaves out the common "signature check failed: " start, which the test puts in front
// before it compares the whole text.
struct Refused {
    const char* file;
    const char* reason;
    friend void PrintTo(const Refused& p, std::ostream* out) { *out << p.file; }
};

class RefusedInstaller : public testing::TestWithParam<Refused> {};

TEST_P(RefusedInstaller, NamesTheFailedCheck) {
    const auto verified = verify(installer(GetParam().file));
    // This has to be an ASSERT: going on to error() with a successful result would be undefined
    // behaviour.
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text, std::string("signature check failed: ") + GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Authenticode, RefusedInstaller,
    testing::Values(
        Refused{"unsigned.exe", "the file carries no Authenticode signature"},
        Refused{"other-publisher.exe",
                "the signer \"CN=Other DOOEL,O=Other DOOEL,L=Skopje,C=MK\" is not the "
                "expected publisher"},
        Refused{"common-name-only.exe",
                "the signer \"CN=Dunel DOOEL\" is not the expected publisher"},
        Refused{"untrusted.exe",
                "the signer's certificate chain is not trusted: unable to get local issuer "
                "certificate"},
        Refused{"server-usage.exe", "the signer's certificate is not valid for code signing"},
        Refused{"server-ca.exe", "the signer's certificate is not valid for code signing"},
        Refused{"foreign-timestamp.exe",
                "the timestamp authority's certificate chain is not trusted: unable to get "
                "local issuer certificate"},
        Refused{"foreign-token.exe", "the timestamp is not of this signature"},
        Refused{"timestamp-after-2262.exe", "the timestamp's time is out of range"},
        Refused{"data-content-type.exe", "the signature does not sign the type of its content"},
        Refused{"timestamp-without-usage.exe",
                "the timestamp authority's certificate is not valid for time stamping"},
        Refused{"timestamp-other-twin.exe",
                "the timestamp does not name its authority's certificate"},
        Refused{"timestamp-server-ca.exe",
                "the timestamp authority's certificate is not valid for time stamping"}));

TEST(Authenticode, RefusesAFileChangedAfterSigning) {
    test::TempDir dir;
    // XOR with 1 flips the lowest bit, so the byte differs from the signed one whatever it held.
    // Writing a fixed value could leave the file as it was.
    const auto verified = verify(changed_copy(dir, [](std::string& bytes) { bytes[0x201] ^= 1; }));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text,
              "signature check failed: the file's image digest does not match the signed digest");
}

// The offset holds for a PE header at 0x40: 4 signature bytes and 20 bytes of file header put the
// optional header at 0x58, and CheckSum lies 64 bytes into it, at 0x98. An installer with its
// header elsewhere would have another field changed here.
TEST(Authenticode, TheChecksumIsNoPartOfTheImageDigest) {
    test::TempDir dir;
    // The optional header's CheckSum of a PE32 file is at 0x98.
    const auto verified = verify(changed_copy(dir, [](std::string& bytes) { bytes[0x98] ^= 1; }));
    EXPECT_TRUE(verified) << verified.error().text;
}

TEST(Authenticode, RefusesASignatureValueChangedAfterSigning) {
    test::TempDir dir;
    const fs::path path = changed_copy(dir, [](std::string& bytes) {
        // The signer's signature value ends the SignedData, a DER SEQUENCE with a two-byte
        // length, in the first entry (after its 8-byte header) of the certificate table.
        const std::size_t der = u32_at(bytes, kTableEntry) + 8;
        ASSERT_EQ(bytes.substr(der, 2), "\x30\x82");
        const std::size_t length = 4 + (static_cast<unsigned char>(bytes[der + 2]) << 8 |
                                        static_cast<unsigned char>(bytes[der + 3]));
        bytes[der + length - 1] ^= 1;
    });
    const auto verified = verify(path);
    ASSERT_FALSE(verified);
    EXPECT_THAT(verified.error().text,
                StartsWith("signature check failed: the signature does not verify: "));
}

TEST(Authenticode, RefusesASignedDataOfAnUnknownDigestAlgorithm) {
    test::TempDir dir;
    // The first SHA-256 identifier of the SignedData is the one in its digest algorithms.
    // OpenSSL's PKCS#7 verification leaked on this road; under the sanitizers a leak fails
    // the test.
    const fs::path path = changed_copy(dir, [](std::string& bytes) {
        const std::string sha256("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);
        const std::size_t place = bytes.find(sha256, u32_at(bytes, kTableEntry));
        ASSERT_NE(place, std::string::npos);
        bytes[place + 10] = '\x7f';
    });
    const auto verified = verify(path);
    ASSERT_FALSE(verified);
    EXPECT_THAT(verified.error().text,
                StartsWith("signature check failed: the signature does not verify: "));
}

TEST(Authenticode, RefusesBytesAfterTheCertificateTable) {
    test::TempDir dir;
    // The directory entry keeps its old offset and size, so the five added bytes lie behind the
    // end of the table. The expected reason is the malformed table and not a digest mismatch.
    const auto verified = verify(changed_copy(dir, [](std::string& bytes) { bytes += "extra"; }));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text,
              "signature check failed: the certificate table of the file is malformed");
}

TEST(Authenticode, RefusesFilesThatAreNoPeImage) {
    test::TempDir dir;
    // An empty file, a correct start with no header behind it, and 512 bytes without that start
    // must all get the same reason.
    for (const std::string content : {std::string(), std::string("MZ"), std::string(512, 'x')}) {
        test::write_all(dir / "file.exe", content);
        const auto verified = verify(dir / "file.exe");
        ASSERT_FALSE(verified) << content;
        EXPECT_EQ(verified.error().text, "signature check failed: the file is not a PE image");
    }
}

TEST(Authenticode, ChecksTheChainAtTheTimestampsTimeWhenThereIsOne) {
    const auto later = std::chrono::system_clock::now() + kTwentyYears;
    const auto untimed = verify(installer("signed.exe"), test::kTestPublisher, later);
    ASSERT_FALSE(untimed);
    EXPECT_EQ(untimed.error().text,
              "signature check failed: the signer's certificate chain is not trusted: "
              "certificate has expired");
    for (const char* file : {"timestamped.exe", "timestamp-attribute-certificates.exe"}) {
        const auto timestamped = verify(installer(file), test::kTestPublisher, later);
        EXPECT_TRUE(timestamped) << file << ": " << timestamped.error().text;
    }
    // A certificate for lifetime signing: its own validity counts, timestamp or not.
    const auto lifetime =
        verify(installer("lifetime-timestamped.exe"), test::kTestPublisher, later);
    ASSERT_FALSE(lifetime);
    EXPECT_EQ(lifetime.error().text, untimed.error().text);
}

TEST(Authenticode, AdmitsAnyPublisherOfTheList) {
    // A semicolon separates the publishers, and the blank after it is accepted. Commas separate
    // the attributes inside one name.
    const std::string both =
        std::string(test::kTestPublisher) + "; CN=Other DOOEL,O=Other DOOEL,L=Skopje,C=MK";
    EXPECT_TRUE(verify(installer("signed.exe"), both));
    EXPECT_TRUE(verify(installer("other-publisher.exe"), both));
    EXPECT_FALSE(verify(installer("common-name-only.exe"), both));
}

TEST(Authenticode, PublishersCompareAttributeByAttribute) {
    // The same attributes written differently match; a missing or extra one does not.
    EXPECT_TRUE(verify(installer("signed.exe"), "cn=Dunel DOOEL,o=Dunel\\20DOOEL,L=Skopje,C=MK"));
    // These refusals differ from the signer in one respect at a time: absent attributes, a value
    // in another letter case, an added OU. Attribute types do ignore case, as cn= above shows, and
    // \20 there is the escaped form of a blank.
    EXPECT_FALSE(verify(installer("signed.exe"), "CN=Dunel DOOEL"));
    EXPECT_FALSE(verify(installer("signed.exe"), "CN=Dunel DOOEL,O=Dunel DOOEL,C=MK"));
    EXPECT_FALSE(verify(installer("signed.exe"), "CN=Dunel DOOEL,O=Dunel DOOEL,L=Skopje,C=mk"));
    EXPECT_FALSE(
        verify(installer("signed.exe"), "OU=Dev,CN=Dunel DOOEL,O=Dunel DOOEL,L=Skopje,C=MK"));
}

TEST(Authenticode, AnUnreadablePublisherSettingRefusesEveryFile) {
    // Text without an attribute type and "=" is no distinguished name. The setting then fails the
    // check even for a properly signed file, instead of counting as a list that matches nothing.
    const auto verified = verify(installer("signed.exe"), "Dunel DOOEL");
    ASSERT_FALSE(verified);
    EXPECT_THAT(verified.error().text,
                StartsWith("signature check failed: the expected publisher setting is "
                           "unreadable: "));
}

TEST(Authenticode, WithoutRootsEveryInstallerIsRefused) {
    for (const char* file : {"signed.exe", "timestamped.exe", "unsigned.exe"}) {
        const auto verified =
            verify(installer(file), test::kTestPublisher, std::chrono::system_clock::now(), "");
        ASSERT_FALSE(verified) << file;
        EXPECT_EQ(verified.error().text, "signature check failed: no trusted root is configured");
    }
}

TEST(Authenticode, TheDefaultBuildTrustsNoRoot) {
    if (std::string_view(DUNEL_CODESIGN_ROOTS) != "") {
        GTEST_SKIP() << "this build names its code-signing roots: " << DUNEL_CODESIGN_ROOTS;
    }
    const updater::CodeSigningPolicy shipped = updater::shipped_code_signing_policy();
    const auto publishers = updater::parse_distinguished_names(shipped.expected_publishers);
    EXPECT_TRUE(publishers) << publishers.error().text;
    EXPECT_EQ(shipped.trusted_roots_pem, "");
    const auto verified = verify(installer("signed.exe"), shipped.expected_publishers,
                                 std::chrono::system_clock::now(), shipped.trusted_roots_pem);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text, "signature check failed: no trusted root is configured");
}

// The certificate table of signature-attribute-certificate.exe: its place and size in the
// directory entry, its one WIN_CERTIFICATE (length, revision, type), then the SignedData
// and 7 zero bytes of padding.
constexpr std::size_t kPadding = 7;

void set_u32(std::string& bytes, std::size_t offset, std::size_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<char>(value >> (8 * i) & 0xff);
    }
}

// The table's last `count` bytes go; the entry and the directory lose them too.
void cut_table(std::string& bytes, std::size_t count) {
    const std::size_t table = u32_at(bytes, kTableEntry);
    bytes.resize(bytes.size() - count);
    set_u32(bytes, kTableEntry + 4, bytes.size() - table);
    set_u32(bytes, table, u32_at(bytes, table) - count);
}

// `extra` joins the table; `inside_entry` says whether the entry's length grows too.
void extend_table(std::string& bytes, const std::string& extra, bool inside_entry) {
    const std::size_t table = u32_at(bytes, kTableEntry);
    bytes += extra;
    set_u32(bytes, kTableEntry + 4, bytes.size() - table);
    if (inside_entry) {
        set_u32(bytes, table, u32_at(bytes, table) + extra.size());
    }
}

struct TableCase {
    const char* name;
    void (*change)(std::string& bytes);
    const char* refusal;  // nullptr: accepted
    friend void PrintTo(const TableCase& p, std::ostream* out) { *out << p.name; }
};

class CertificateTable : public testing::TestWithParam<TableCase> {};

TEST_P(CertificateTable, HoldsTheSignedDataAndItsPaddingAlone) {
    test::TempDir dir;
    std::string bytes = test::read_all(installer("signature-attribute-certificate.exe"));
    ASSERT_EQ(bytes.substr(bytes.size() - kPadding), std::string(kPadding, '\0'));
    GetParam().change(bytes);
    test::write_all(dir / "changed.exe", bytes);
    const auto verified = verify(dir / "changed.exe");
    if (GetParam().refusal == nullptr) {
        EXPECT_TRUE(verified) << verified.error().text;
    } else {
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error().text,
                  std::string("signature check failed: ") + GetParam().refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Authenticode, CertificateTable,
    testing::Values(
        TableCase{"padding_outside_the_entry_length",
                  [](std::string& bytes) {
                      const std::size_t table = u32_at(bytes, kTableEntry);
                      set_u32(bytes, table, u32_at(bytes, table) - kPadding);
                  },
                  nullptr},
        TableCase{"bytes_after_the_signature_in_the_entry",
                  [](std::string& bytes) { extend_table(bytes, std::string(8, '\0'), true); },
                  "the certificate entry holds bytes after its signature"},
        TableCase{"padding_that_is_not_zero", [](std::string& bytes) { bytes.back() = '\x01'; },
                  "the padding after the signature is not zero"},
        TableCase{"a_second_entry",
                  [](std::string& bytes) {
                      const std::size_t table = u32_at(bytes, kTableEntry);
                      extend_table(bytes, bytes.substr(table), false);
                  },
                  "the certificate table holds more than one entry"},
        TableCase{"stray_bytes_after_the_entry",
                  [](std::string& bytes) { extend_table(bytes, std::string(4, '\0'), false); },
                  "the certificate table holds bytes after its entry"},
        TableCase{"no_padding_to_the_boundary",
                  [](std::string& bytes) { cut_table(bytes, kPadding); },
                  "the certificate table does not end on an 8-byte boundary"},
        TableCase{"another_revision",
                  [](std::string& bytes) { bytes[u32_at(bytes, kTableEntry) + 5] = '\x01'; },
                  "the certificate entry is no PKCS#7 SignedData of revision 2.0"}));

TEST(Authenticode, RefusesACertificateTableOverOneMebibyteUnread) {
    test::TempDir dir;
    std::string bytes = test::read_all(installer("signed.exe"));
    const std::size_t table = u32_at(bytes, kTableEntry);
    constexpr std::size_t kClaimed = 64 * 1024 * 1024;
    set_u32(bytes, kTableEntry + 4, kClaimed);
    bytes.resize(table);
    test::write_all(dir / "large.exe", bytes);
    // A sparse file: the table takes no room on the disk either.
    fs::resize_file(dir / "large.exe", table + kClaimed);
    const auto verified = verify(dir / "large.exe");
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().text,
              "signature check failed: the certificate table of the file is larger than 1 MiB");
}

}  // namespace
