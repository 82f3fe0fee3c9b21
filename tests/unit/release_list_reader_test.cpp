/*
 * Feeds JSON texts to read_release_list and compares either the records or the exact description
 * of the fault. Both outcomes go through one parameterized test: the type held by a case's
 * expected value decides which is required. The well-formed table fixes what is tolerated, the
 * faulty one the wording and the place of each complaint. The helpers above the test turn readings
 * and cases into readable failure messages.
 */
#include "updater/release_list_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "support/case_name.h"

namespace updater {
namespace {

using Records = std::vector<Release>;

struct ReadCase {
    std::string body;
    // The records read, or the fault's description.
    std::variant<Records, std::string> expected;
};

std::string show(const ReleaseListReading& reading) {
    if (const auto* fault = std::get_if<ReleaseListFault>(&reading)) {
        return "fault: " + fault->description;
    }
    std::string text = "records:";
    for (const Release& release : std::get<Records>(reading)) {
        text += " {" + release.version + ", " + release.download_url.value_or("<none>") + "}";
    }
    return text;
}

// GoogleTest finds this overload through the namespace of ReadCase and uses it to print the
// parameter in place of its raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << test::case_name(c.body);
}

class ReadReleaseList : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadReleaseList, ReadsRecordsOrNamesTheFault) {
    const ReadCase& c = GetParam();
    const ReleaseListReading reading = read_release_list(c.body);
    if (const auto* records = std::get_if<Records>(&c.expected)) {
        // Has to be an ASSERT: std::get on the other alternative would throw, and the message with
        // the actual reading would be lost.
        ASSERT_TRUE(std::holds_alternative<Records>(reading))
            << c.body << " gave " << show(reading);
        EXPECT_EQ(std::get<Records>(reading), *records) << c.body << " gave " << show(reading);
    } else {
        ASSERT_TRUE(std::holds_alternative<ReleaseListFault>(reading))
            << c.body << " gave " << show(reading);
        EXPECT_EQ(std::get<ReleaseListFault>(reading).description,
                  std::get<std::string>(c.expected))
            << c.body;
    }
}

// Expected from both spellings of a record, the object with named keys and the array of version
// and URL in that order.
const Release kPlain{"1.4.3", "https://dl.example/setup.exe"};

INSTANTIATE_TEST_SUITE_P(
    WellFormed, ReadReleaseList,
    testing::Values(
        ReadCase{"[]", Records{}}, ReadCase{" \t\r\n[ ]\n ", Records{}},
        ReadCase{R"([{"version":"1.4.3","download_url":"https://dl.example/setup.exe"}])",
                 Records{kPlain}},
        ReadCase{R"([["1.4.3","https://dl.example/setup.exe"]])", Records{kPlain}},
        ReadCase{R"([{"version":"1"},{"version":"2","download_url":null},["3",null]])",
                 Records{{"1", {}}, {"2", {}}, {"3", {}}}},
        // Other keys are ignored whatever their value, and may repeat.
        ReadCase{R"([{"notes":{"mk":["a",{"b":[1,2.5,null]}]},"version":"1","notes":true,)"
                 R"("Version":5,"download_url":"https://x","size":12}])",
                 Records{{"1", "https://x"}}},
        // Keys compare after unescaping; texts are unescaped too.
        ReadCase{R"([{"vers\u0069on":"\u0031.\u0032","download_url":"a\"b"}])",
                 Records{{"1.2", "a\"b"}}},
        ReadCase{R"([{"version":""}])", Records{{"", {}}}},
        ReadCase{R"([{"version":"верзија 2"}])", Records{{"верзија 2", {}}}}));

// Lines count from 1 and a column is the number of bytes taken on its line, so an empty body ends
// at column 0 and "[" at column 1. A scalar of the wrong type is placed at its last byte: in
// [{"version":5}] the 5 is byte 13. A map or sequence is placed at its opening bracket, a missing
// field or a wrong length at the closing one, and a duplicate at the end of the second key, before
// its value. The first fault met wins: "[{}]]" reports the missing version and not the extra
// bracket.
INSTANTIATE_TEST_SUITE_P(
    Faulty, ReadReleaseList,
    testing::Values(
        ReadCase{"", "EOF while parsing a value at line 1 column 0"},
        ReadCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        ReadCase{"[", "EOF while parsing a list at line 1 column 1"},
        ReadCase{R"([{"version":"1")", "EOF while parsing an object at line 1 column 15"},
        ReadCase{R"([{"version":"1)", "EOF while parsing a string at line 1 column 14"},
        ReadCase{R"([{"version":"\u00)", "EOF while parsing a string at line 1 column 17"},
        ReadCase{"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
        ReadCase{"[] x", "trailing characters at line 1 column 4"},
        ReadCase{"[]\n[]", "trailing characters at line 2 column 1"},
        ReadCase{R"({"releases":[]})", "invalid type: map, expected a sequence at line 1 column 1"},
        ReadCase{R"("1.4")",
                 R"(invalid type: string "1.4", expected a sequence at line 1 column 5)"},
        ReadCase{"[5]", "invalid type: integer `5`, expected struct Release at line 1 column 2"},
        ReadCase{R"([{"version":"1"},null])",
                 "invalid type: null, expected struct Release at line 1 column 21"},
        ReadCase{"[true]",
                 "invalid type: boolean `true`, expected struct Release at line 1 column 5"},
        ReadCase{R"([{"download_url":"https://x"}])",
                 "missing field `version` at line 1 column 29"},
        ReadCase{R"([{"version":"1","version":"1"}])",
                 "duplicate field `version` at line 1 column 25"},
        ReadCase{R"([{"download_url":null,"version":"1","download_url":null}])",
                 "duplicate field `download_url` at line 1 column 50"},
        ReadCase{R"([{"version":5}])",
                 "invalid type: integer `5`, expected a string at line 1 column 13"},
        ReadCase{R"([{"version":-5}])",
                 "invalid type: integer `-5`, expected a string at line 1 column 14"},
        ReadCase{R"([{"version":null}])",
                 "invalid type: null, expected a string at line 1 column 16"},
        ReadCase{"[\n{\"version\":\"1\",\n\"download_url\":1.5e3}]",
                 "invalid type: floating point `1.5e3`, expected a string at line 3 column 20"},
        ReadCase{R"([{"version":"1","download_url":{}}])",
                 "invalid type: map, expected a string at line 1 column 32"},
        ReadCase{R"([["1"]])",
                 "invalid length 1, expected struct Release with 2 elements at line 1 column 6"},
        ReadCase{R"([[]])",
                 "invalid length 0, expected struct Release with 2 elements at line 1 column 3"},
        ReadCase{R"([["1","https://x",{"a":[]}]])",
                 "invalid length 3, expected struct Release with 2 elements at line 1 column 27"},
        ReadCase{R"([[1,"https://x"]])",
                 "invalid type: integer `1`, expected a string at line 1 column 3"},
        ReadCase{R"([["1",["https://x"]]])",
                 "invalid type: sequence, expected a string at line 1 column 7"},
        // One faulty record spoils the list, wherever it stands.
        ReadCase{R"([{"version":"1","download_url":"https://x"},{"download_url":null}])",
                 "missing field `version` at line 1 column 65"},
        ReadCase{"[x]", "expected value at line 1 column 2"},
        ReadCase{"[{}]]", "missing field `version` at line 1 column 3"},
        ReadCase{R"([{"version" "1"}])", "expected `:` at line 1 column 15"},
        ReadCase{R"([{"version":"1" "a":1}])", "expected `,` or `}` at line 1 column 19"},
        ReadCase{R"([{"version":"1"} {}])", "expected `,` or `]` at line 1 column 18"},
        ReadCase{R"([{1:2}])", "key must be a string at line 1 column 3"},
        ReadCase{"[-]", "invalid number at line 1 column 3"},
        ReadCase{"[1e999]", "number out of range at line 1 column 6"},
        ReadCase{R"([{"version":"a\q"}])", "invalid escape at line 1 column 16"},
        ReadCase{"[{\"version\":\"\xFF\"}]", "invalid unicode code point at line 1 column 14"},
        ReadCase{"[{\"version\":\"a\tb\"}]",
                 "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                 "column 15"}));

}  // namespace
}  // namespace updater
