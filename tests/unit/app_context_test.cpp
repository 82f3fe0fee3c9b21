/*
 * Checks the embedded frontend files, the application context built around them, and the parsing
 * of semantic versions. The expected file contents and icon pixels are read from the source tree
 * while the test runs, so a stale embedded copy fails; the package texts and version numbers are
 * written out here and must be changed together with the real ones. Version texts come in two
 * groups: valid ones run as parameterised cases that also check the way back to text, and invalid
 * ones run in a loop.
 */
#include "host/app_context.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "support/temp_dir.h"

namespace {
namespace fs = std::filesystem;

// Uses libpng's simplified interface, whose order is fixed: read the header, choose the pixel
// format, size the buffer, then decode.
std::vector<std::uint8_t> decoded_png_rgba(const fs::path& path) {
    png_image image;
    // libpng requires a zeroed structure with the version filled in before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    // Must be set before the size is computed, since PNG_IMAGE_SIZE depends on it: RGBA takes four
    // bytes a pixel, whatever the file itself stores.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    // The 0 asks for rows packed without gaps, so the result can be compared with the icon byte by
    // byte.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) << path;
    return rgba;
}

TEST(EmbeddedAssets, HoldEveryFileOfTheFrontendFolderByteForByte) {
    const fs::path dist = DUNEL_FRONTEND_DIST;
    std::set<std::string> source_paths;
    for (const auto& file : fs::recursive_directory_iterator(dist)) {
        if (file.is_regular_file()) {
            // Builds the form that the entries use: the file assets/app.js under the folder
            // becomes "/assets/app.js", with forward slashes on every platform.
            source_paths.insert("/" + file.path().lexically_relative(dist).generic_string());
        }
    }

    const shell::Assets assets = host::embedded_assets();
    std::set<std::string> embedded_paths;
    for (const shell::AssetEntry& entry : assets.entries()) {
        embedded_paths.insert(std::string(entry.path));
        // Compares addresses, so the lookup has to return this very entry and not an equal one,
        // which also rules out two entries with the same path.
        EXPECT_EQ(assets.find(entry.path), &entry) << "not found by its path: " << entry.path;
        const auto content = shell::decompress(entry);
        ASSERT_TRUE(content.has_value()) << content.error().text;
        // The leading "/" is cut off because joining a folder with an absolute path drops the
        // folder.
        EXPECT_EQ(std::string(content->begin(), content->end()),
                  test::read_all(dist / entry.path.substr(1)))
            << entry.path;
    }
    // The loop above passes on an empty set, so this comparison is what finds missing files, and
    // extra ones as well.
    EXPECT_EQ(embedded_paths, source_paths);
}

TEST(EmbeddedAssets, AnswerTheBootPageForTheOriginAndForClientRoutes) {
    const shell::Assets assets = host::embedded_assets();
    const std::string boot_page = test::read_all(fs::path(DUNEL_FRONTEND_DIST) / "index.html");
    // An empty path and "/" both stand for the origin; "/partneri/123" is a route of the client
    // and names no file.
    for (const std::string_view request : {"", "/", "/index.html", "/partneri/123"}) {
        const auto entry = shell::resolve_asset(assets, request);
        ASSERT_TRUE(entry.has_value()) << entry.error().text;
        // Two steps of dereferencing: the first opens the result, the second follows the pointer
        // to the entry.
        const auto content = shell::decompress(**entry);
        ASSERT_TRUE(content.has_value());
        EXPECT_EQ(std::string(content->begin(), content->end()), boot_page) << request;
    }
}

TEST(AppContext, DescribesThePackage) {
    const shell::Context context = host::build_app_context(host::embedded_assets());

    EXPECT_EQ(context.package.version.to_string(), "1.4.2");
    EXPECT_EQ(context.package.version.major, 1u);
    EXPECT_EQ(context.package.version.minor, 4u);
    EXPECT_EQ(context.package.version.patch, 2u);
    EXPECT_EQ(context.package.name, "DunelAccounting");
    EXPECT_EQ(context.package.package_name, "dunel-accounting");
    EXPECT_EQ(context.package.authors, "");
    EXPECT_EQ(context.package.description,
              "Dunel Accounting Windows app: shows the accounting frontend and runs the local "
              "scanner service");
    EXPECT_EQ(context.config.product_name, "DunelAccounting");
    EXPECT_EQ(context.config.version, "1.4.2");
    // Compared with the build's own definition, because the identifier is not fixed in this test.
    EXPECT_EQ(context.config.identifier, DUNEL_APP_IDENTIFIER);
    EXPECT_EQ(context.config.icons, std::vector<std::string>{"icons/icon.ico"});
    // The same address from a separate call shows that the context refers to the one embedded
    // table and holds no copy of it.
    EXPECT_EQ(context.assets.entries().data(), host::embedded_assets().entries().data());
}

TEST(AppContext, DefaultIconIsTheSixteenPixelImageOfTheIconFile) {
    const shell::Icon icon = host::build_app_context(host::embedded_assets()).default_icon;
    // The sizes are asserted first, as comparing pixels makes sense only for an image of the
    // expected shape.
    ASSERT_EQ(icon.width, 16);
    ASSERT_EQ(icon.height, 16);
    const std::vector<std::uint8_t> expected =
        decoded_png_rgba(fs::path(DUNEL_SOURCE_DIR) / "icons" / "icon-16.png");
    // 16 × 16 pixels × 4 bytes = 1024.
    ASSERT_EQ(expected.size(), 1024u);
    EXPECT_TRUE(std::ranges::equal(icon.rgba, expected));
}

struct SemVerCase {
    std::string_view text;
    std::uint64_t major, minor, patch;
    std::string_view pre_release, build;
};

// GoogleTest finds this function by the argument's type and uses it to show the version text in
// the names of failed cases instead of raw bytes.
void PrintTo(const SemVerCase& c, std::ostream* out) {
    *out << '"' << c.text << '"';
}

class SemVerParse : public testing::TestWithParam<SemVerCase> {};

TEST_P(SemVerParse, ReadsThePartsAndWritesTheSameText) {
    const SemVerCase& expected = GetParam();
    const auto version = shell::SemVer::parse(expected.text);
    ASSERT_TRUE(version.has_value()) << version.error().text;
    EXPECT_EQ(version->major, expected.major);
    EXPECT_EQ(version->minor, expected.minor);
    EXPECT_EQ(version->patch, expected.patch);
    EXPECT_EQ(version->pre_release, expected.pre_release);
    EXPECT_EQ(version->build, expected.build);
    // Writing the parts back must give the input exactly, so no separator or leading zero of the
    // build part may get lost.
    EXPECT_EQ(version->to_string(), expected.text);
}

// "0a" may begin with a zero because its letter makes it no number, and "001" may because it is
// build metadata. In "1.0.0-rc.1+exp.sha-5114f85" the hyphen after the "+" belongs to the build
// part. The last case is 2^64 - 1, the largest value the fields can hold.
INSTANTIATE_TEST_SUITE_P(
    Valid, SemVerParse,
    testing::Values(SemVerCase{"1.4.2", 1, 4, 2, "", ""}, SemVerCase{"0.0.0", 0, 0, 0, "", ""},
                    SemVerCase{"10.20.30", 10, 20, 30, "", ""},
                    SemVerCase{"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
                    SemVerCase{"1.0.0-alpha-1", 1, 0, 0, "alpha-1", ""},
                    SemVerCase{"1.0.0-0a.0", 1, 0, 0, "0a.0", ""},
                    SemVerCase{"1.0.0+001", 1, 0, 0, "", "001"},
                    SemVerCase{"1.0.0-rc.1+exp.sha-5114f85", 1, 0, 0, "rc.1", "exp.sha-5114f85"},
                    SemVerCase{"18446744073709551615.0.1", 18446744073709551615u, 0, 1, "", ""}));

TEST(SemVerParse, RejectsWhatIsNoSemanticVersion) {
    // Many of these differ from a valid text in one place. "1.4.2-01" fails on the leading zero of
    // a numeric pre-release part, while "0a" above is accepted. The last one is 2^64, one more
    // than fits, and has to be refused rather than wrap round to 0.
    for (const std::string_view text : {"",
                                        "1",
                                        "1.4",
                                        "1.4.2.0",
                                        "v1.4.2",
                                        " 1.4.2",
                                        "1.4.2 ",
                                        "01.4.2",
                                        "1.04.2",
                                        "1.4.x",
                                        "1..2",
                                        "1.4.-2",
                                        "+1.4.2",
                                        "1.4.2-",
                                        "1.4.2+",
                                        "1.4.2-01",
                                        "1.4.2-a..b",
                                        "1.4.2-a_b",
                                        "1.4.2+a+b",
                                        "1.4.2-\xc3\xa4",
                                        "18446744073709551616.0.0"}) {
        EXPECT_FALSE(shell::SemVer::parse(text).has_value()) << '"' << text << '"';
    }
    // The message quotes the whole input, not just the part that failed.
    EXPECT_EQ(shell::SemVer::parse("1.4").error().text,
              "invalid semantic version \"1.4\": expected major.minor.patch");
}

}  // namespace
