#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "updater/release.h"
#include "updater/trusted_roots.h"

namespace updater {

// The release-list address built into the program (DUNEL_RELEASES_URL).
std::string_view builtin_release_list_url();

inline constexpr std::string_view kNoReleaseText = "нема објавена верзија";
// A decoded reply beyond this size is refused unread, so that a small compressed
// answer cannot fill the memory.
inline constexpr std::size_t kMaxReleaseListBytes = 16 * 1024 * 1024;

// Where the release list is fetched from; the defaults are the shipped program's.
struct ReleaseListSource {
    std::string url = std::string(builtin_release_list_url());
    std::chrono::milliseconds deadline = std::chrono::seconds(10);
    std::string_view trusted_roots_pem = builtin_trusted_roots_pem();
};

// Fetches the published release list with one GET and returns its first record whose
// download address begins with "https://". Every failure comes back as a text fit for
// the log and a message box: the HTTP client's, "Failed to read JSON: " and the fault
// of an unreadable list, or kNoReleaseText when no record qualifies.
base::Result<Release> fetch_latest_release(const ReleaseListSource& source = {});

// The same selection from a reply body already received.
base::Result<Release> latest_release_in(std::string_view body);

}  // namespace updater
