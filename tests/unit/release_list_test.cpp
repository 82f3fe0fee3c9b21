#include "updater/release_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "support/case_name.h"
#include "support/https_test_server.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using test::HttpsRoute;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

struct SelectCase {
    std::string body;
    // The release returned, or the error text.
    std::variant<Release, std::string> expected;
};

void PrintTo(const SelectCase& c, std::ostream* out) {
    *out << test::case_name(c.body);
}

class LatestReleaseIn : public testing::TestWithParam<SelectCase> {};

TEST_P(LatestReleaseIn, SelectsTheFirstHttpsRecord) {
    const SelectCase& c = GetParam();
    const auto result = latest_release_in(c.body);
    if (const auto* release = std::get_if<Release>(&c.expected)) {
        ASSERT_TRUE(result) << c.body << " gave " << result.error().text;
        EXPECT_EQ(*result, *release) << c.body;
    } else {
        // The message reads the version from the result, which is there exactly when this
        // assertion fails.
        ASSERT_FALSE(result) << c.body << " gave " << result->version;
        EXPECT_EQ(result.error().text, std::get<std::string>(c.expected)) << c.body;
    }
}

// Held as a std::string so that a case built from it takes the error alternative of the variant.
const std::string kNone(kNoReleaseText);

INSTANTIATE_TEST_SUITE_P(
    Cases, LatestReleaseIn,
    testing::Values(
        SelectCase{"[]", kNone},
        SelectCase{
            R"([{"version":"1","download_url":null},{"version":"2","download_url":"http://x"},)"
            R"({"version":"3","download_url":"https://x/3"}])",
            Release{"3", "https://x/3"}},
        // List order decides, not the version.
        SelectCase{R"([{"version":"1.0","download_url":"https://x/1"},)"
                   R"({"version":"9.0","download_url":"https://x/9"}])",
                   Release{"1.0", "https://x/1"}},
        SelectCase{R"([{"version":"1","download_url":"https://"}])", Release{"1", "https://"}},
        SelectCase{R"([{"version":"1","download_url":"https:/"},)"
                   R"({"version":"2","download_url":"HTTPS://x"},)"
                   R"({"version":"3","download_url":" https://x"},{"version":"4"}])",
                   kNone},
        SelectCase{R"([["2.0","https://x/2"]])", Release{"2.0", "https://x/2"}},
        SelectCase{R"([{"version":"","download_url":"https://x"}])", Release{"", "https://x"}},
        SelectCase{R"([{"version":"1","notes":{"mk":"нова"},"download_url":"https://x"}])",
                   Release{"1", "https://x"}},
        // The whole list is read before any record is taken.
        SelectCase{R"([{"version":"1","download_url":"https://x"},{"download_url":"https://y"}])",
                   "Failed to read JSON: missing field `version` at line 1 column 72"},
        SelectCase{R"([{"version":"1","download_url":"https://x"},["1","https://x","z"]])",
                   "Failed to read JSON: invalid length 3, expected struct Release with 2 "
                   "elements at line 1 column 65"},
        SelectCase{
            R"({"releases":[]})",
            "Failed to read JSON: invalid type: map, expected a sequence at line 1 column 1"},
        SelectCase{"", "Failed to read JSON: EOF while parsing a value at line 1 column 0"},
        SelectCase{"\xEF\xBB\xBF[]", "Failed to read JSON: expected value at line 1 column 1"},
        SelectCase{"[]x", "Failed to read JSON: trailing characters at line 1 column 3"},
        SelectCase{R"([{"version":1.5,"download_url":"https://x"}])",
                   "Failed to read JSON: invalid type: floating point `1.5`, expected a string at "
                   "line 1 column 15"}));

class FetchLatestRelease : public testing::Test {
  protected:
    // Passes the server's own root certificate along, as no system store would vouch for a test
    // server. The default deadline is long enough not to matter; the time-out test shortens it.
    base::Result<Release> fetch(const std::string& path, std::chrono::milliseconds deadline = 30s) {
        return fetch_latest_release({server_.url(path), deadline, server_.root_pem()});
    }

    test::HttpsTestServer server_;
};

// The first record has the higher version but no URL. A result of 1.4.2 therefore shows that the
// selection ran on the served list.
constexpr std::string_view kList =
    R"([{"version":"1.4.3","download_url":null},)"
    R"({"version":"1.4.2","download_url":"https://dl.example/1.4.2.exe","notes":"..."}])";

TEST_F(FetchLatestRelease, ReturnsTheSelectedRecordOfTheServedList) {
    server_.set_route("/releases", {.body = std::string(kList)});
    const auto release = fetch("/releases");
    ASSERT_TRUE(release) << release.error().text;
    EXPECT_EQ(*release, (Release{"1.4.2", "https://dl.example/1.4.2.exe"}));
}

TEST_F(FetchLatestRelease, ReadsAGzipList) {
    server_.set_route("/releases", {.body = std::string(kList), .gzip = true});
    const auto release = fetch("/releases");
    ASSERT_TRUE(release) << release.error().text;
    EXPECT_EQ(release->version, "1.4.2");
}

TEST_F(FetchLatestRelease, AThreeHundredThatIsNoRedirectIsReadAsTheList) {
    HttpsRoute choices = test::redirect_to("/elsewhere", 300);
    choices.body = std::string(kList);
    server_.set_route("/releases", choices);
    server_.set_route("/elsewhere", {.body = "[]"});
    const auto release = fetch("/releases");
    ASSERT_TRUE(release) << release.error().text;
    EXPECT_EQ(release->version, "1.4.2");
}

TEST_F(FetchLatestRelease, AFailingStatusGivesTheStatusText) {
    for (const int status : {404, 500}) {
        // The body is a valid list even here, so the error can come from the status alone and the
        // body must not be used.
        server_.set_route("/releases", {.status = status, .body = std::string(kList)});
        const auto release = fetch("/releases");
        ASSERT_FALSE(release);
        EXPECT_EQ(release.error().text,
                  server_.url("/releases") + ": status code " + std::to_string(status));
    }
}

TEST_F(FetchLatestRelease, AnEmptyBodyIsUnreadable) {
    // 204 is a success without a body, so it passes the status check and fails in the reader, at
    // column 0 of an empty text.
    server_.set_route("/releases", {.status = 204});
    const auto release = fetch("/releases");
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().text,
              "Failed to read JSON: EOF while parsing a value at line 1 column 0");
}

TEST_F(FetchLatestRelease, ATimeOutInTheBodyGivesTheClientsTextAlone) {
    server_.set_route("/releases",
                      {.body = std::string(kList), .fault = HttpsRoute::Fault::stall_in_body});
    // The stalled body would hold the test for the full default deadline. Just the start of the
    // message is compared, since the details that follow the time-out text can vary.
    const auto release = fetch("/releases", 1s);
    ASSERT_FALSE(release);
    EXPECT_THAT(release.error().text,
                StartsWith(server_.url("/releases") + ": Timeout was reached: "));
}

// A connection lost within the body is reported as unreadable JSON, unlike a time-out. The URL
// follows the prefix in place of a line and column, as the fault lies in the transfer and not in
// the text.
TEST_F(FetchLatestRelease, ABrokenBodyIsUnreadableWithoutAPlace) {
    server_.set_route("/releases",
                      {.body = std::string(kList), .fault = HttpsRoute::Fault::close_in_body});
    const auto release = fetch("/releases");
    ASSERT_FALSE(release);
    EXPECT_THAT(release.error().text,
                StartsWith("Failed to read JSON: " + server_.url("/releases") + ": "));
    EXPECT_THAT(release.error().text, Not(HasSubstr(" at line ")));
}

TEST_F(FetchLatestRelease, RefusesAListLargerThanSixteenMebibytes) {
    // White space compresses to almost nothing: the limit applies to the decoded body.
    const std::string padding(kMaxReleaseListBytes - 2, ' ');
    server_.set_route("/at-limit", {.body = "[" + padding + "]", .gzip = true});
    server_.set_route("/over-limit", {.body = "[ " + padding + "]", .gzip = true});

    const auto at_limit = fetch("/at-limit");
    ASSERT_FALSE(at_limit);
    // This error shows that the body was accepted and read to its end: it is a valid list, just an
    // empty one.
    EXPECT_EQ(at_limit.error().text, kNoReleaseText);

    const auto over_limit = fetch("/over-limit");
    ASSERT_FALSE(over_limit);
    EXPECT_EQ(over_limit.error().text,
              "Failed to read JSON: the release list is larger than 16777216 bytes");
}

}  // namespace
}  // namespace updater
