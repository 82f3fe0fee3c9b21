#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "updater/trusted_roots.h"

// The updater's HTTPS client. Every https_get is a client of its own: no connection,
// cookie or setting outlives it. It sends a plain HTTP/1.1 GET with only the client's
// standard headers (Host, its User-Agent, "Accept: */*", "Accept-Encoding: gzip"),
// connects directly (proxy settings and proxy variables are never read), verifies TLS
// against the given root list, follows at most four redirects (301, 302, 303, 307 or 308
// with a Location) to https addresses and decodes a gzip body. Every other answer below
// 400 is the final one, other 3xx answers included.
//
// Error texts: "<address>: <kind of failure>: <detail>", the address being the one last
// requested; for a status of 400 or more "<address>: status code 404", followed by
// " (redirected from <first address>)" when redirects led there.
//
//     auto response = updater::https_get(url, std::chrono::seconds(600));
//     if (!response) return response.error().text;
//     std::array<std::byte, 8192> block;
//     while (true) {
//         auto read = response->read(block);
//         if (!read) return read.error().text;
//         if (*read == 0) break;
//         ...use block[0, *read)...
//     }

namespace updater {

// A body read that failed. `timed_out` sets the deadline passing apart from other
// failures (a broken connection, a body shorter than announced).
struct BodyReadError {
    std::string text;
    bool timed_out = false;
};

// An answer with a status below 400 whose body streams from the network as it is read.
// Dropping it closes the connection.
class HttpsResponse {
  public:
    struct Transfer;
    explicit HttpsResponse(std::unique_ptr<Transfer> transfer);
    HttpsResponse(HttpsResponse&&) noexcept;
    HttpsResponse& operator=(HttpsResponse&&) noexcept;
    ~HttpsResponse();

    int status() const;

    // Reads the next bytes of the decoded body into `buffer`, at most its size; 0 only
    // when the body has ended (or `buffer` is empty). Waits for the network at most
    // until the request's deadline.
    std::expected<std::size_t, BodyReadError> read(std::span<std::byte> buffer);

  private:
    std::unique_ptr<Transfer> transfer_;
};

// Sends a GET of the absolute https address `url` and returns once the final answer's
// head is in; a failure after that comes from a read of the body. `deadline` bounds the
// whole exchange: connecting, the TLS handshake, the request, redirects, the head and
// every later read of the body.
base::Result<HttpsResponse> https_get(
    const std::string& url, std::chrono::milliseconds deadline,
    std::string_view trusted_roots_pem = builtin_trusted_roots_pem());

}  // namespace updater
