#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "updater/release.h"

// Kept free of std::expected: the fuzzing build compiles this reader with a compiler
// whose standard library lacks it.

namespace updater {

// Why a body is no well-formed release list, e.g. "missing field `version` at line 1
// column 22"; the place is the line and the count of bytes read on it.
struct ReleaseListFault {
    std::string description;
};

using ReleaseListReading = std::variant<std::vector<Release>, ReleaseListFault>;

// Reads a release-list reply: white space, one JSON array of records, white space, the
// end. A record is an object with a string "version" and a string or null
// "download_url" (other keys ignored, those two at most once each), or an array of
// exactly those two values. One faulty record spoils the whole list.
ReleaseListReading read_release_list(std::string_view body);

}  // namespace updater
