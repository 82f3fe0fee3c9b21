#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One scripted answer of the test HTTPS server.
struct HttpsRoute {
    enum class Fault {
        none,
        stall_before_head,  // reads the request, then sends nothing until the client hangs up
        stall_in_body,      // sends the head and half the body, then stalls
        close_in_body,      // sends the head and half the body, then closes
    };

    int status = 200;
    std::string body = {};
    HeaderList headers = {};
    bool gzip = false;  // the body goes out gzip-compressed with its Content-Encoding
    Fault fault = Fault::none;
};

// A redirect answer pointing at `location` (absolute or relative).
HttpsRoute redirect_to(std::string location, int status = 302);

// A request as the server received it.
struct HttpsRequest {
    std::string method;
    std::string path;
    std::string version;  // "HTTP/1.1"
    HeaderList headers;
};

// tests/support/https_test_server.py on 127.0.0.1 with a fresh test root CA: answers
// scripted routes (changeable while it runs) and records every request. A client trusts
// it through root_pem(). Paths without a route answer 404.
//
//     test::HttpsTestServer server;
//     server.set_route("/releases", {.body = R"([{"version":"1.2"}])"});
//     https_get(server.url("/releases"), 10s, server.root_pem());
class HttpsTestServer {
  public:
    // Starts the server on a free port, or on `port`; throws when it does not come up.
    explicit HttpsTestServer(int port = 0);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    void set_route(const std::string& path, HttpsRoute route);

    int port() const { return port_; }
    // "https://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string_view path) const;
    // The test root CA that signed the server's certificate, as PEM text and as a file.
    std::string root_pem() const;
    std::filesystem::path root_pem_path() const { return dir_ / "ca.pem"; }
    // Every request received so far, oldest first.
    std::vector<HttpsRequest> requests() const;

  private:
    void write_routes() const;

    TempDir dir_;
    std::map<std::string, HttpsRoute> routes_;
    std::map<std::string, std::string> body_files_;
    int bodies_written_ = 0;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace test
