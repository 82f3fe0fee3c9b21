/*
 * Fetches the published release list and picks one release from it. fetch_latest_release requests
 * the list, has read_body gather it under a size limit and passes the text to latest_release_in,
 * which parses it and chooses without touching the network. The first failure on that path ends it
 * and comes back as an error text.
 */
#include "updater/release_list.h"

#include <array>
#include <variant>

#include "updater/http_client.h"
#include "updater/release_list_reader.h"

namespace updater {
namespace {

constexpr std::string_view kUnreadable = "Failed to read JSON: ";

// The whole body, or the text that ends the fetch.
base::Result<std::string> read_body(HttpsResponse& response) {
    std::string body;
    std::array<std::byte, 64 * 1024> block;
    while (true) {
        const auto read = response.read(block);
        if (!read) {
            // A time-out reads as the client's own text; any other failure as an
            // unreadable list.
            return base::fail(read.error().timed_out
                                  ? read.error().text
                                  : std::string(kUnreadable) + read.error().text);
        }
        if (*read == 0) {
            return body;
        }
        // Tested before the append, so the body never grows past the limit; one of exactly that
        // size is still accepted.
        if (body.size() + *read > kMaxReleaseListBytes) {
            return base::fail(std::string(kUnreadable) + "the release list is larger than " +
                              std::to_string(kMaxReleaseListBytes) + " bytes");
        }
        body.append(reinterpret_cast<const char*>(block.data()), *read);
    }
}

}  // namespace

std::string_view builtin_release_list_url() {
    return DUNEL_RELEASES_URL;
}

base::Result<Release> latest_release_in(std::string_view body) {
    ReleaseListReading reading = read_release_list(body);
    if (const auto* fault = std::get_if<ReleaseListFault>(&reading)) {
        return base::fail(std::string(kUnreadable) + fault->description);
    }
    for (Release& release : std::get<std::vector<Release>>(reading)) {
        if (release.download_url && release.download_url->starts_with("https://")) {
            // The entry belongs to the local reading, so it can be moved out instead of copied.
            return std::move(release);
        }
    }
    return base::fail(std::string(kNoReleaseText));
}

base::Result<Release> fetch_latest_release(const ReleaseListSource& source) {
    auto response = https_get(source.url, source.deadline, source.trusted_roots_pem);
    if (!response) {
        return base::fail(std::move(response.error().text));
    }
    const auto body = read_body(*response);
    if (!body) {
        return base::fail(body.error().text);
    }
    return latest_release_in(*body);
}

}  // namespace updater
