/*
 * Parses and prints semantic versions. parse_parts cuts the text from the right: the build part,
 * then the pre-release part, each checked and removed from a shared view, until three dotted
 * numbers remain. The first failure ends the parse, and SemVer::parse puts the whole input in
 * front of its reason. to_string joins the parts again and leaves out empty ones.
 */
#include "shell/semver.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace shell {
namespace {

// A plain ASCII comparison also works for negative char values, which std::isdigit does not
// accept.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The empty case needs its own test, since all_of is true for an empty range.
bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, is_digit);
}

// A numeric part: decimal digits, no leading zero unless it is "0", at most 2^64 - 1.
base::Result<std::uint64_t> parse_number(std::string_view text) {
    if (!all_digits(text)) {
        return base::fail("\"" + std::string(text) + "\" is not a number");
    }
    // The size test lets "0" pass while "01" and "00" fail.
    if (text.size() > 1 && text.front() == '0') {
        return base::fail("\"" + std::string(text) + "\" has a leading zero");
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text is known to be all digits, so only overflow can fail here: 18446744073709551615
    // passes and 18446744073709551616 does not.
    if (error != std::errc() || end != text.data() + text.size()) {
        return base::fail("\"" + std::string(text) + "\" is too large");
    }
    return value;
}

// Dot-separated identifiers of ASCII letters, digits and hyphens, none empty. Numeric
// identifiers of a pre-release part carry no leading zero.
base::Status check_identifiers(std::string_view text, std::string_view what,
                               bool numeric_without_leading_zero) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        // For "alpha.1" the first round takes "alpha" (start 0, dot 5) and the second takes "1"
        // (start 6, no dot). With no dot left, the huge count is cut to the end of the text. After
        // a trailing dot, start equals the size and the identifier is empty, so "alpha." fails.
        const std::string_view identifier = text.substr(start, dot - start);
        if (identifier.empty()) {
            return base::fail(std::string(what) + " has an empty identifier");
        }
        if (!std::ranges::all_of(identifier, is_identifier_char)) {
            return base::fail(std::string(what) + " has a character other than [0-9A-Za-z-]");
        }
        // "rc.01" fails as a pre-release but "01" passes as build metadata. "0a" is not all digits
        // and passes in both.
        if (numeric_without_leading_zero && all_digits(identifier) && identifier.size() > 1 &&
            identifier.front() == '0') {
            return base::fail(std::string(what) + " has a number with a leading zero");
        }
        if (dot == std::string_view::npos) {
            return {};
        }
        start = dot + 1;
    }
}

// Moves what follows the first `mark` in `rest` into `part`, after checking it.
base::Status split_off(std::string_view& rest, char mark, std::string& part, std::string_view what,
                       bool numeric_without_leading_zero) {
    // The first mark decides, so "1.0.0-a-b" gives the pre-release "a-b". A second '+' ends up in
    // the suffix and fails the character check.
    const std::size_t at = rest.find(mark);
    if (at == std::string_view::npos) {
        return {};
    }
    // A mark with nothing after it leaves an empty suffix, which is rejected: "1.0.0-" is not a
    // version.
    const std::string_view suffix = rest.substr(at + 1);
    if (auto checked = check_identifiers(suffix, what, numeric_without_leading_zero); !checked) {
        return checked;
    }
    part = suffix;
    rest = rest.substr(0, at);
    return {};
}

// "1.2.3-rc.1+b-7" first gives up the build "b-7", then the pre-release "rc.1", and leaves "1.2.3"
// for the numbers.
base::Result<SemVer> parse_parts(std::string_view text) {
    SemVer version;
    std::string_view rest = text;
    // The build part goes first: it may hold hyphens of its own.
    if (auto split = split_off(rest, '+', version.build, "build metadata", false); !split) {
        return std::unexpected(split.error());
    }
    if (auto split = split_off(rest, '-', version.pre_release, "pre-release", true); !split) {
        return std::unexpected(split.error());
    }
    const std::size_t first_dot = rest.find('.');
    // Without a first dot the second search is skipped, because npos + 1 would wrap to 0.
    const std::size_t second_dot =
        first_dot == std::string_view::npos ? first_dot : rest.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) {
        return base::fail("expected major.minor.patch");
    }
    const std::pair<std::string_view, std::uint64_t*> numbers[] = {
        {rest.substr(0, first_dot), &version.major},
        {rest.substr(first_dot + 1, second_dot - first_dot - 1), &version.minor},
        {rest.substr(second_dot + 1), &version.patch},
    };
    for (const auto& [digits, target] : numbers) {
        auto number = parse_number(digits);
        if (!number) {
            return std::unexpected(number.error());
        }
        *target = *number;
    }
    return version;
}

}  // namespace

base::Result<SemVer> SemVer::parse(std::string_view text) {
    auto version = parse_parts(text);
    if (!version) {
        return base::fail("invalid semantic version \"" + std::string(text) +
                          "\": " + version.error().text);
    }
    return version;
}

std::string SemVer::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) {
        text += "-" + pre_release;
    }
    if (!build.empty()) {
        text += "+" + build;
    }
    return text;
}

}  // namespace shell
