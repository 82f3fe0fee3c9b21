#pragma once

#include <optional>
#include <string>

namespace updater {

// One entry of the published release list.
struct Release {
    std::string version;
    // Absent when the entry gives no address or null.
    std::optional<std::string> download_url;

    friend bool operator==(const Release&, const Release&) = default;
};

}  // namespace updater
