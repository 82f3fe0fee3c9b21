/*
 * Pins down two functions with tables of cases: parse_version, which turns version text into a
 * list of numbers, and is_newer_version, which compares two such texts. Each table row becomes a
 * separate test, and GetParam hands the row to the test body. Malformed text is expected to yield
 * numbers rather than an error, so the comparison table can use the same odd inputs.
 */
#include "updater/version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace updater {
namespace {

struct ParseCase {
    std::string text;
    std::vector<std::uint64_t> numbers;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ParseCase; otherwise a failing row would be shown as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << test::case_name(c.text);
}

class ParseVersion : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersion, ReadsTheNumbers) {
    EXPECT_EQ(parse_version(GetParam().text), GetParam().numbers) << "text: " << GetParam().text;
}

// Outer whitespace and leading lower-case v's are dropped, then a part that is not a plain number
// in 64 bits counts as 0. So "1.4.2-beta" gives 1, 4, 0 because "2-beta" is not a number, and
// 18446744073709551616 gives 0 because it is one above the maximum.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseVersion,
    testing::Values(
        ParseCase{"1.4.2-beta", {1, 4, 0}}, ParseCase{"", {0}}, ParseCase{" v2.0 ", {2, 0}},
        ParseCase{"\u3000\u00a01.2\u2029\t", {1, 2}}, ParseCase{"vv2", {2}},
        ParseCase{"V1.5", {0, 5}}, ParseCase{"v 1.2", {0, 2}}, ParseCase{"1..2", {1, 0, 2}},
        ParseCase{"1.2.", {1, 2, 0}}, ParseCase{".5", {0, 5}}, ParseCase{"1,2", {0}},
        ParseCase{"+2.1", {2, 1}}, ParseCase{"++2", {0}}, ParseCase{"+", {0}}, ParseCase{"-", {0}},
        ParseCase{"-1", {0}}, ParseCase{"1.-1", {1, 0}}, ParseCase{"1. 2", {1, 0}},
        ParseCase{"1.2 ", {1, 2}}, ParseCase{"1.\u0662", {1, 0}}, ParseCase{"1.2_3", {1, 0}},
        ParseCase{"18446744073709551615", {18446744073709551615u}},
        ParseCase{"1.4.18446744073709551616", {1, 4, 0}}, ParseCase{"007.010", {7, 10}},
        ParseCase{"1.2.3.4.5.6.7", {1, 2, 3, 4, 5, 6, 7}}, ParseCase{"\xff.3", {0, 3}}));

struct NewerCase {
    std::string candidate;
    std::string current;
    bool newer;
};

void PrintTo(const NewerCase& c, std::ostream* out) {
    *out << test::case_name(c.candidate + " vs " + c.current);
}

class IsNewerVersion : public testing::TestWithParam<NewerCase> {};

TEST_P(IsNewerVersion, ComparesPartByPart) {
    const NewerCase& c = GetParam();
    EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer)
        << c.candidate << " against " << c.current;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsNewerVersion,
    testing::Values(NewerCase{"1.4.2-beta", "1.4.1", false},
                    NewerCase{"1.4.2-beta", "1.4.0", false}, NewerCase{"v1.10", "1.9", true},
                    NewerCase{"1.4.10", "1.4.9", true}, NewerCase{"1.4.2", "1.4.2", false},
                    NewerCase{"1.4.2.0", "1.4.2", false}, NewerCase{"1.4.2", "1.4.2.0", false},
                    NewerCase{"1.4.3", "1.4.2", true}, NewerCase{"1.4.2", "1.4.3", false},
                    NewerCase{"2", "1.99.99", true}, NewerCase{"", "0", false},
                    NewerCase{"", "1.4.2", false}, NewerCase{"1", "", true},
                    NewerCase{"V1.5", "1.4.2", false},
                    NewerCase{"1.4.18446744073709551616", "1.4.1", false},
                    NewerCase{"1.4.0.1", "1.4", true},
                    NewerCase{"18446744073709551615", "18446744073709551614", true}));

}  // namespace
}  // namespace updater
