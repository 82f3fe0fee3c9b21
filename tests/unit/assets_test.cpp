/*
 * Checks how a request path is turned into a file, how exact lookup works, how streams are
 * unpacked and how a media type follows from a path. The lookup tests run on small hand-made sets
 * in which every file contains its own path, so the content alone proves which file was served.
 * Streams are compressed here with the Brotli encoder and then unpacked by the code under test,
 * both whole and damaged.
 */
#include "shell/assets.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> brotli(std::string_view content) {
    // Holds the worst-case length at first; the encoder reads it as the room available and
    // overwrites it with the length used.
    std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
    std::vector<std::uint8_t> stream(size);
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
        reinterpret_cast<const std::uint8_t*>(content.data()), &size, stream.data()));
    stream.resize(size);
    return stream;
}

// A small asset set made by hand: each file's content is its own path.
class HandMadeAssets {
  public:
    explicit HandMadeAssets(std::vector<std::string> paths) : paths_(std::move(paths)) {
        // Sorting goes by byte value, so capitals come first: "/Logo.png" stands before
        // "/about.html".
        std::ranges::sort(paths_);
        for (const std::string& path : paths_) {
            streams_.push_back(brotli(path));
        }
        // The entries are made in a second loop, once paths and streams have stopped growing, so
        // nothing an entry may refer to moves afterwards.
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            entries_.push_back({paths_[i], streams_[i], paths_[i].size()});
        }
    }

    // Callers keep the HandMadeAssets object alive beside the result: web_app() as a static, the
    // test without an index as a local.
    shell::Assets assets() const { return shell::Assets(entries_); }

  private:
    std::vector<std::string> paths_;
    std::vector<std::vector<std::uint8_t>> streams_;
    std::vector<shell::AssetEntry> entries_;
};

// A failed unpacking is reported and gives an empty text, so the calling test can go on.
std::string content_of(const shell::AssetEntry& entry) {
    auto content = shell::decompress(entry);
    EXPECT_TRUE(content.has_value()) << content.error().text;
    return content ? std::string(content->begin(), content->end()) : std::string();
}

// The set holds deliberate rivals: "/guide" beside "/guide.html", and "/manual.html" beside
// "/manual/index.html", so that the order of the attempts shows in the result.
const HandMadeAssets& web_app() {
    static const HandMadeAssets assets({
        "/index.html",
        "/about.html",
        "/docs/index.html",
        "/guide",
        "/guide.html",
        "/manual.html",
        "/manual/index.html",
        "/assets/app.js",
        "/Logo.png",
        "/dunel-icon.png",
    });
    return assets;
}

struct ResolveCase {
    std::string_view request;
    std::string_view served;
};

// Puts the request in quotes in the test output, which keeps the empty request visible.
void PrintTo(const ResolveCase& c, std::ostream* out) {
    *out << '"' << c.request << '"';
}

class ResolveAsset : public testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveAsset, ServesTheExpectedFile) {
    const auto resolved = shell::resolve_asset(web_app().assets(), GetParam().request);
    ASSERT_TRUE(resolved.has_value()) << resolved.error().text;
    EXPECT_EQ((*resolved)->path, GetParam().served);
    // The path of the entry was checked above; this checks that its bytes belong to the same file.
    EXPECT_EQ(content_of(**resolved), GetParam().served);
}

// For "/docs" there is neither "/docs" nor "/docs.html", so "/docs/index.html" is served. With a
// slash at the end, "/docs/" does not reach that file and gets the boot page, as does any request
// that matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Requests, ResolveAsset,
    testing::Values(ResolveCase{"", "/index.html"},               // bare origin
                    ResolveCase{"/", "/index.html"},              //
                    ResolveCase{"/index.html", "/index.html"},    //
                    ResolveCase{"/partneri/123", "/index.html"},  // client-side route
                    ResolveCase{"/dunel-icon", "/index.html"},    // no extension, no page
                    ResolveCase{"/dunel-icon.png", "/dunel-icon.png"},
                    ResolveCase{"/assets/app.js", "/assets/app.js"},
                    ResolveCase{"/about", "/about.html"}, ResolveCase{"/docs", "/docs/index.html"},
                    ResolveCase{"/guide", "/guide"},         // the path itself comes first
                    ResolveCase{"/manual", "/manual.html"},  // then path + ".html"
                    ResolveCase{"/Logo.png", "/Logo.png"},
                    ResolveCase{"/logo.png", "/index.html"},  // letter case counts
                    ResolveCase{"/LOGO.PNG", "/index.html"}, ResolveCase{"/docs/", "/index.html"},
                    ResolveCase{"index.html", "/index.html"}));  // without "/", no file

TEST(ResolveAssetWithoutIndex, FailsOnlyWhereNothingElseAnswers) {
    // Without "/index.html" the last resort is missing, so a request that matches nothing has to
    // end in an error.
    const HandMadeAssets without_index({"/about.html", "/app.js"});
    const shell::Assets assets = without_index.assets();

    const auto route = shell::resolve_asset(assets, "/partneri/123");
    ASSERT_FALSE(route.has_value());
    // The error names the path that was asked for, not the index file that was missing as well.
    EXPECT_EQ(route.error().text, "asset not found: /partneri/123");

    const auto origin = shell::resolve_asset(assets, "/");
    ASSERT_FALSE(origin.has_value());
    // Here the index file is named, since "/" stands for it from the start.
    EXPECT_EQ(origin.error().text, "asset not found: /index.html");

    // The attempt with ".html" still works, as it does not depend on the index file.
    const auto page = shell::resolve_asset(assets, "/about");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ((*page)->path, "/about.html");
}

TEST(AssetsFind, MatchesWholePathsOnly) {
    const shell::Assets assets = web_app().assets();
    for (const shell::AssetEntry& entry : assets.entries()) {
        EXPECT_EQ(assets.find(entry.path), &entry) << entry.path;
    }
    // Near misses on both sides: paths cut short, one with a slash too many, one with another
    // letter case, and "" and "/zzz", which sort before and after all entries.
    for (const std::string_view absent : {"", "/", "/index", "/index.html/", "/index.htm",
                                          "/assets", "/assets/app.j", "/zzz", "/Index.html"}) {
        EXPECT_EQ(assets.find(absent), nullptr) << absent;
    }
}

TEST(Decompress, GivesTheOriginalBytes) {
    std::string binary;
    // Gives 70,000 bytes with values from 0 to 250: the first is 0, the second 7919 % 251 = 138.
    // The pattern repeats after 251 bytes.
    for (int i = 0; i < 70'000; ++i) {
        binary.push_back(char((i * 7919) % 251));
    }
    // The empty text is included because its stream is not empty and must still unpack to zero
    // bytes.
    for (const std::string& original : {std::string(), std::string("x"), binary}) {
        const std::vector<std::uint8_t> stream = brotli(original);
        const auto content = shell::decompress({"/file", stream, original.size()});
        ASSERT_TRUE(content.has_value()) << content.error().text;
        // The projection is needed where char is signed: the byte 138 would be -118 there and
        // never equal the unsigned 138.
        EXPECT_TRUE(
            std::ranges::equal(*content, original, {}, {}, [](char c) { return std::uint8_t(c); }));
    }
}

TEST(Decompress, RejectsADamagedStreamOrAWrongSize) {
    const std::string original(5000, 'a');
    const std::vector<std::uint8_t> stream = brotli(original);
    // The first half of a good stream, so decoding starts well and then runs out of input.
    const std::vector<std::uint8_t> cut(stream.begin(), stream.begin() + stream.size() / 2);
    const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

    // The last two entries hold an intact stream of 5000 bytes and are wrong only in the size,
    // 4999 and 5001.
    const shell::AssetEntry damaged[] = {
        {"/cut.js", cut, original.size()},
        {"/garbage.js", garbage, original.size()},
        {"/short.js", stream, original.size() - 1},  // the stream holds more than the entry says
        {"/long.js", stream, original.size() + 1},   // and less
    };
    for (const shell::AssetEntry& entry : damaged) {
        const auto content = shell::decompress(entry);
        ASSERT_FALSE(content.has_value()) << entry.path;
        // One message covers all four kinds of damage. It gives the size the entry claims, so
        // "/short.js" reports 4999 bytes.
        EXPECT_EQ(content.error().text, "cannot decompress " + std::string(entry.path) +
                                            ": not a Brotli stream of " +
                                            std::to_string(entry.size) + " bytes");
    }
}

TEST(MediaType, FollowsTheExtension) {
    // Only the part after the last dot counts, so "/archive.tar.gz" is judged by "gz". Letter case
    // is ignored here, unlike in the lookup of files. An unknown, empty or missing extension gives
    // "application/octet-stream".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-DGgvZ2_W.js", "text/javascript"},
        {"/assets/worker.mjs", "text/javascript"},
        {"/assets/index-B1D3G7XE.css", "text/css"},
        {"/dunel-logo.png", "image/png"},
        {"/favicon.ico", "image/x-icon"},
        {"/logo.svg", "image/svg+xml"},
        {"/manifest.json", "application/json"},
        {"/fonts/inter.woff2", "font/woff2"},
        {"/pdf.wasm", "application/wasm"},
        {"/robots.txt", "text/plain"},
        {"/INDEX.HTML", "text/html"},
        {"/archive.tar.gz", "application/octet-stream"},
        {"/LICENSE", "application/octet-stream"},
        {"/v1.2/readme", "application/octet-stream"},  // a dot in a folder is no extension
        {"/file.", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(shell::media_type(path), type) << path;
    }
}

}  // namespace
