#include "updater/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <random>

#include "support/https_test_server.h"

namespace updater {
namespace {

using namespace std::chrono_literals;
using test::HttpsRoute;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;
using testing::StartsWith;

// Long enough never to pass in a test that expects an answer.
constexpr auto kAmple = 30s;
// Short, for the tests of a stalled server, yet long enough for the head to arrive
// on a loaded machine.
constexpr auto kShort = 1s;

// Each test gets its own server, so routes and recorded requests start out empty.
class HttpsGet : public testing::Test {
  protected:
    // Passes the server's own root certificate, without which its certificate would be refused. A
    // test about the built-in roots calls https_get directly instead.
    base::Result<HttpsResponse> get(const std::string& path,
                                    std::chrono::milliseconds deadline = kAmple) {
        return https_get(server_.url(path), deadline, server_.root_pem());
    }

    // The whole body, read through a buffer of `block` bytes.
    static std::expected<std::string, BodyReadError> read_body(HttpsResponse& response,
                                                               std::size_t block = 8192) {
        // Follows the contract of read: an error ends the transfer, 0 means the body is complete,
        // and another count says how many bytes at the front of the buffer are valid. On an error
        // the bytes gathered so far are dropped.
        std::string body;
        std::vector<std::byte> buffer(block);
        while (true) {
            const auto read = response.read(buffer);
            if (!read) {
                return std::unexpected(read.error());
            }
            if (*read == 0) {
                return body;
            }
            body.append(reinterpret_cast<const char*>(buffer.data()), *read);
        }
    }

    // Lists paths in the order the server recorded them, query string included, so a redirect
    // chain can be compared hop by hop.
    std::vector<std::string> requested_paths() const {
        std::vector<std::string> paths;
        for (const auto& request : server_.requests()) {
            paths.push_back(request.path);
        }
        return paths;
    }

    test::HttpsTestServer server_;
};

// The fixed seed gives the same bytes on every run. Random bytes hardly compress, so the gzip form
// of a large body stays large as well. The cast keeps the low eight bits of each number.
std::string random_bytes(std::size_t length) {
    std::mt19937 generator(7);
    std::string bytes(length, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

TEST_F(HttpsGet, SendsAPlainGetWithOnlyTheClientsStandardHeaders) {
    server_.set_route("/list", {.body = "[]"});
    auto response = get("/list");
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status(), 200);
    // value() throws if the read failed, which GoogleTest reports as a failure of this test.
    EXPECT_EQ(read_body(*response).value(), "[]");

    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    std::vector<std::string> names;
    for (const auto& [name, value] : requests[0].headers) {
        names.push_back(name);
    }
    // The match is exact, so an additional header fails the test just as a missing one does.
    EXPECT_THAT(names,
                testing::UnorderedElementsAre("Host", "User-Agent", "Accept", "Accept-Encoding"));
    EXPECT_THAT(requests[0].headers, testing::Contains(Pair("Accept", "*/*")));
    EXPECT_THAT(requests[0].headers, testing::Contains(Pair("Accept-Encoding", "gzip")));
    EXPECT_THAT(requests[0].headers, testing::Contains(Pair("User-Agent", StartsWith("libcurl/"))));
}

TEST_F(HttpsGet, StreamsALargeBodyThroughASmallBuffer) {
    // 3,145,745 bytes, which is no multiple of the 1000-byte buffer: even if every other read were
    // full, the last would bring 745.
    const std::string body = random_bytes(3 * 1024 * 1024 + 17);
    server_.set_route("/plain", {.body = body});
    server_.set_route("/gzip", {.body = body, .gzip = true});
    for (const std::string path : {"/plain", "/gzip"}) {
        auto response = get(path);
        ASSERT_TRUE(response) << response.error().text;
        const auto read = read_body(*response, 1000);
        ASSERT_TRUE(read) << read.error().text;
        // Compared as a boolean so that a mismatch prints the size and not megabytes of binary
        // data.
        EXPECT_TRUE(*read == body) << path << ": " << read->size() << " bytes read";
    }
}

TEST_F(HttpsGet, DecodesAGzipBody) {
    server_.set_route("/gzip", {.body = R"([{"version":"1"}])", .gzip = true});
    auto response = get("/gzip");
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(read_body(*response).value(), R"([{"version":"1"}])");
}

// A 204 response carries no body, so the first read already returns 0 and this is no error.
TEST_F(HttpsGet, AnEmptyBodyEndsAtOnce) {
    server_.set_route("/empty", {.status = 204});
    auto response = get("/empty");
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status(), 204);
    EXPECT_EQ(read_body(*response).value(), "");
}

// 400 is the lowest status that counts as a failure; the next test covers 399 on the other side of
// the limit. The response body does not appear in the error.
TEST_F(HttpsGet, AStatusOfFourHundredOrMoreFailsWithTheAddressAndTheCode) {
    for (const int status : {400, 404, 500}) {
        const std::string path = "/status/" + std::to_string(status);
        server_.set_route(path, {.status = status, .body = "not for the caller"});
        const auto response = get(path);
        ASSERT_FALSE(response) << status;
        EXPECT_EQ(response.error().text,
                  server_.url(path) + ": status code " + std::to_string(status));
    }
}

TEST_F(HttpsGet, AStatusBelowFourHundredIsReadWhateverItIs) {
    server_.set_route("/odd", {.status = 399, .body = "body"});
    auto response = get("/odd");
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status(), 399);
    EXPECT_EQ(read_body(*response).value(), "body");
}

// The caller sees the status of the target, 200, and not that of the redirect.
TEST_F(HttpsGet, FollowsEachRedirectStatus) {
    server_.set_route("/target", {.body = "arrived"});
    for (const int status : {301, 302, 303, 307, 308}) {
        const std::string path = "/moved/" + std::to_string(status);
        server_.set_route(path, test::redirect_to("/target", status));
        auto response = get(path);
        ASSERT_TRUE(response) << status << ": " << response.error().text;
        EXPECT_EQ(response->status(), 200);
        EXPECT_EQ(read_body(*response).value(), "arrived") << status;
    }
}

TEST_F(HttpsGet, AnyOtherThreeHundredWithALocationIsTheFinalAnswer) {
    struct Case {
        int status;
        std::string body;
    };
    // 304 has no body whatever its head announces.
    const Case cases[] = {
        {300, "choices"}, {304, ""}, {305, "use proxy"}, {306, "unused"}, {399, "odd"}};
    server_.set_route("/target", {.body = "never reached"});
    for (const Case& c : cases) {
        const std::string path = "/final/" + std::to_string(c.status);
        HttpsRoute route = test::redirect_to("/target", c.status);
        route.body = c.body;
        server_.set_route(path, route);
        auto response = get(path);
        ASSERT_TRUE(response) << c.status << ": " << response.error().text;
        EXPECT_EQ(response->status(), c.status);
        EXPECT_EQ(read_body(*response).value(), c.body) << c.status;
    }
    EXPECT_THAT(requested_paths(), testing::Not(testing::Contains("/target")));
}

// The four Location forms are a full address, "r3" relative to /r2, an absolute path with a query,
// and a full address again. Only the final body may come out, so the text attached to the first
// redirect must be discarded.
TEST_F(HttpsGet, FollowsFourRedirectsAbsoluteAndRelative) {
    HttpsRoute first = test::redirect_to(server_.url("/r2"));
    first.body = "the body of a redirect";
    server_.set_route("/r1", first);
    server_.set_route("/r2", test::redirect_to("r3", 301));
    server_.set_route("/r3", test::redirect_to("/r4?from=3", 307));
    server_.set_route("/r4?from=3", test::redirect_to(server_.url("/end"), 308));
    server_.set_route("/end", {.body = "end"});

    auto response = get("/r1");
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(read_body(*response).value(), "end");
    EXPECT_THAT(requested_paths(), ElementsAre("/r1", "/r2", "/r3", "/r4?from=3", "/end"));
}

// The fifth redirect reaches the limit and is not followed: /r1 to /r5 are requested, /r6 is not.
// The error names /r5, the address that answered with the redirect too many.
TEST_F(HttpsGet, RefusesTheFifthRedirect) {
    for (int hop = 1; hop <= 5; ++hop) {
        server_.set_route("/r" + std::to_string(hop),
                          test::redirect_to("/r" + std::to_string(hop + 1)));
    }
    server_.set_route("/r6", {.body = "never reached"});
    const auto response = get("/r1");
    ASSERT_FALSE(response);
    EXPECT_EQ(
        response.error().text,
        server_.url("/r5") +
            ": Number of redirects hit maximum amount: the maximum of 5 redirects was reached");
    EXPECT_THAT(requested_paths(), ElementsAre("/r1", "/r2", "/r3", "/r4", "/r5"));
}

// The address that failed comes first and the one originally asked for follows in brackets, which
// appears only when a redirect took place.
TEST_F(HttpsGet, AFailingStatusAfterRedirectsNamesBothAddresses) {
    server_.set_route("/old", test::redirect_to("/gone"));
    server_.set_route("/gone", {.status = 404});
    const auto response = get("/old");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().text, server_.url("/gone") + ": status code 404 (redirected from " +
                                         server_.url("/old") + ")");
}

// The error names the refused target, not the address that redirected to it, and the recorded
// paths show that nothing was requested after /downgrade.
TEST_F(HttpsGet, RefusesARedirectToPlainHttp) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(server_.port()) + "/plain";
    server_.set_route("/downgrade", test::redirect_to(plain));
    const auto response = get("/downgrade");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().text,
              plain + ": Unsupported protocol: redirects are followed to https addresses only");
    EXPECT_THAT(requested_paths(), ElementsAre("/downgrade"));
}

TEST_F(HttpsGet, RefusesACertificateOutsideTheTrustedRoots) {
    server_.set_route("/list", {.body = "[]"});
    // The roots built into the program know nothing of the test root CA.
    const auto response = https_get(server_.url("/list"), kAmple);
    ASSERT_FALSE(response);
    EXPECT_THAT(
        response.error().text,
        StartsWith(server_.url("/list") + ": SSL peer certificate or SSH remote key was not OK: "));
    // The TLS handshake fails before an HTTP request is sent, so the server has nothing to record.
    EXPECT_TRUE(server_.requests().empty());
}

// No head arrives, so https_get itself reports the timeout and no response object exists.
TEST_F(HttpsGet, AStalledServerMeetsTheDeadlineBeforeTheHead) {
    server_.set_route("/stall", {.fault = HttpsRoute::Fault::stall_before_head});
    const auto response = get("/stall", kShort);
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().text,
                StartsWith(server_.url("/stall") + ": Timeout was reached: "));
}

// Here the head arrives and https_get succeeds, but the same deadline goes on running while the
// body is read. The stall therefore appears as a read error with timed_out set.
TEST_F(HttpsGet, TheDeadlineCoversTheBody) {
    server_.set_route(
        "/stall", {.body = std::string(64 * 1024, 'x'), .fault = HttpsRoute::Fault::stall_in_body});
    auto response = get("/stall", kShort);
    ASSERT_TRUE(response) << response.error().text;
    const auto read = read_body(*response);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().timed_out);
    EXPECT_THAT(read.error().text, StartsWith(server_.url("/stall") + ": Timeout was reached: "));
}

// Reads by hand, since read_body would throw away what arrived before the failure. The server
// sends half of the 65,536 bytes, and those 32,768 must reach the caller intact before the error
// does.
TEST_F(HttpsGet, ABodyCutShortIsAReadFailure) {
    const std::string body(64 * 1024, 'x');
    server_.set_route("/cut", {.body = body, .fault = HttpsRoute::Fault::close_in_body});
    auto response = get("/cut");
    ASSERT_TRUE(response) << response.error().text;
    std::string received;
    std::array<std::byte, 4096> block;
    std::optional<BodyReadError> failure;
    while (!failure) {
        const auto read = response->read(block);
        if (!read) {
            failure = read.error();
        } else if (*read == 0) {
            // A normal end leaves failure empty, which the assertion after the loop then reports.
            break;
        } else {
            received.append(reinterpret_cast<const char*>(block.data()), *read);
        }
    }
    ASSERT_TRUE(failure) << "the body ended normally after " << received.size() << " bytes";
    EXPECT_FALSE(failure->timed_out);
    EXPECT_THAT(failure->text, StartsWith(server_.url("/cut") + ": "));
    EXPECT_EQ(received, body.substr(0, body.size() / 2));
}

TEST_F(HttpsGet, AFailureBeforeTheFirstByteOfTheBodyIsStillAReadFailure) {
    // Half of a one-byte body is none: the head goes out, then nothing.
    server_.set_route("/stall", {.body = "x", .fault = HttpsRoute::Fault::stall_in_body});
    server_.set_route("/cut", {.body = "x", .fault = HttpsRoute::Fault::close_in_body});
    // Both faults leave the head readable with status 200 and no byte of body. Only timed_out
    // tells them apart: set for the stall, clear for the closed connection.
    for (const bool stalls : {true, false}) {
        const std::string path = stalls ? "/stall" : "/cut";
        auto response = get(path, kShort);
        ASSERT_TRUE(response) << path << ": " << response.error().text;
        EXPECT_EQ(response->status(), 200);
        const auto read = read_body(*response);
        ASSERT_FALSE(read) << path;
        EXPECT_EQ(read.error().timed_out, stalls) << read.error().text;
        EXPECT_THAT(read.error().text, StartsWith(server_.url(path) + ": "));
    }
}

// A loopback port that refuses connections while it lives.
class DeadPort {
  public:
    // The socket is bound but never listens, so connections to it are refused, while holding it
    // open keeps others from being given the port. The zero port in the address lets the kernel
    // choose a free one, which getsockname then reports in network byte order.
    DeadPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~DeadPort() { ::close(fd_); }
    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// The variables name a proxy that refuses connections, so a client that obeyed them could not
// fetch the list.
TEST_F(HttpsGet, NeverGoesThroughAProxyFromTheEnvironment) {
    DeadPort proxy;
    const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
    const char* variables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                               "http_proxy"};
    for (const char* name : variables) {
        ::setenv(name, address.c_str(), 1);
    }
    server_.set_route("/list", {.body = "[]"});
    auto response = get("/list");
    // Cleared before the assertions, because a failing ASSERT returns at once and would leave the
    // variables set for later tests.
    for (const char* name : variables) {
        ::unsetenv(name);
    }
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(read_body(*response).value(), "[]");
    EXPECT_THAT(requested_paths(), ElementsAre("/list"));
}

// Stands outside the fixture because it needs no server; the dead port provides the refusal.
TEST(HttpsGetWithoutServer, ARefusedConnectionNamesTheAddress) {
    DeadPort dead;
    const std::string url = "https://127.0.0.1:" + std::to_string(dead.port()) + "/list";
    const auto response = https_get(url, kAmple);
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().text, StartsWith(url + ": Couldn't connect to server: "));
}

}  // namespace
}  // namespace updater
