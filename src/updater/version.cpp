/*
 * Reads version texts as lists of numbers and compares them part by part. Unreadable parts become
 * 0 instead of errors, so a comparison always has a result.
 */
#include "updater/version.h"

#include <algorithm>
#include <charconv>

#include "base/utf8.h"

namespace updater {
namespace {

std::uint64_t parse_part(std::string_view part) {
    if (part.starts_with('+')) {
        part.remove_prefix(1);
    }
    // Checked beforehand because from_chars would read "5-beta" as 5 and stop; here the whole part
    // counts as 0.
    const bool digits_only =
        !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
    if (!digits_only) {
        return 0;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    return error == std::errc() && end == part.data() + part.size() ? value : 0;
}

}  // namespace

std::vector<std::uint64_t> parse_version(std::string_view text) {
    text = base::trim_white_space(text);
    while (text.starts_with('v')) {
        text.remove_prefix(1);
    }
    std::vector<std::uint64_t> numbers;
    for (std::size_t start = 0;;) {
        const std::size_t stop = text.find('.', start);
        // At the last part `stop` is npos, and substr cuts the oversized count to what is left.
        // "v1.4." gives 1, 4, 0, and an empty text gives a single 0.
        numbers.push_back(parse_part(text.substr(start, stop - start)));
        if (stop == std::string_view::npos) {
            return numbers;
        }
        start = stop + 1;
    }
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
    std::vector<std::uint64_t> newer = parse_version(candidate);
    std::vector<std::uint64_t> older = parse_version(current);
    const std::size_t length = std::max(newer.size(), older.size());
    // Without padding, 1.4.0 would count as greater than 1.4, as the longer vector wins. Numbers
    // decide, so 1.10 is newer than 1.9.
    newer.resize(length, 0);
    older.resize(length, 0);
    return newer > older;
}

}  // namespace updater
