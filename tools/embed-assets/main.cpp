// Build-time generator of an embedded asset set: Brotli-compresses every file below a
// folder into constant arrays with a sorted entry table and, when asked, takes one image
// of the application icon as raw RGBA for the default window icon.
//
// embed-assets --root DIR --out FILE.cpp --namespace NS --include HEADER [--icon FILE.ico]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

#include "compress.h"
#include "icon_image.h"
#include "source_writer.h"

namespace fs = std::filesystem;

namespace {

// Side length in pixels; it selects the image in the icon file and is also stored beside the
// decoded bytes, so the two agree.
constexpr int kWindowIconSize = 16;

// An empty file is a success with an empty string; a path that cannot be opened is an error.
base::Result<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string content;
    if (in) {
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!in.is_open() || in.bad()) {
        return base::fail("cannot read " + path.string());
    }
    return content;
}

base::Status write_bytes_replacing(const fs::path& path, std::string_view content) {
    // Written beside the target and renamed, so a failed run leaves no half-written file
    // that a later build would take as up to date.
    const fs::path partial = fs::path(path) += ".partial";
    {
        // The inner block closes the stream before the rename, since Windows refuses to rename a
        // file that is still open this way. The explicit flush brings out write errors, such as a
        // full disk, while they can still be reported.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(content.data(), std::streamsize(content.size()));
        if (!out.flush()) {
            return base::fail("cannot write " + partial.string());
        }
    }
    std::error_code error;
    fs::rename(partial, path, error);
    if (error) {
        return base::fail("cannot rename " + partial.string() + ": " + error.message());
    }
    return {};
}

// The comparison is case-sensitive, so "A.HTML" is not text. That affects only the encoder's
// tuning, not the bytes it decodes to.
bool is_text(const fs::path& file) {
    static const char* const kTextExtensions[] = {".html", ".htm", ".js",  ".mjs", ".css",
                                                  ".json", ".svg", ".map", ".txt", ".xml"};
    const std::string extension = file.extension().string();
    return std::ranges::find(kTextExtensions, extension) != std::end(kTextExtensions);
}

base::Result<std::vector<embed::EmbeddedFile>> embed_folder(const fs::path& root) {
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        return base::fail(root.string() + " is not a folder");
    }
    std::vector<embed::EmbeddedFile> files;
    // The error_code overloads report failures through `error` instead of throwing. A failed step
    // ends the loop, so the check after it is what tells a broken listing from a finished one.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file()) {
            continue;
        }
        auto content = read_bytes(it->path());
        if (!content) {
            return std::unexpected(content.error());
        }
        auto compressed = embed::brotli_compress(*content, is_text(it->path()));
        if (!compressed) {
            return base::fail(it->path().string() + ": " + compressed.error().text);
        }
        // For root "web", the file "web/js/app.js" becomes "/js/app.js", with forward slashes on
        // Windows too. The size kept is that of the uncompressed content.
        files.push_back({"/" + it->path().lexically_relative(root).generic_string(),
                         std::move(*compressed), content->size()});
    }
    if (error) {
        return base::fail("cannot list " + root.string() + ": " + error.message());
    }
    // With no files, write_source would emit kEntries without elements, which is not a valid C++
    // array.
    if (files.empty()) {
        return base::fail(root.string() + " holds no file to embed");
    }
    // Directory order is unspecified, so sorting also keeps the generated source the same between
    // runs. The order is bytewise: "/a.js" comes before "/a/b.js", as '.' is 0x2e and '/' is 0x2f.
    std::ranges::sort(files, {}, &embed::EmbeddedFile::path);
    return files;
}

base::Result<embed::WindowIcon> window_icon(const fs::path& ico) {
    auto bytes = read_bytes(ico);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    auto rgba = embed::icon_rgba(*bytes, kWindowIconSize);
    if (!rgba) {
        return base::fail(ico.string() + ": " + rgba.error().text);
    }
    return embed::WindowIcon{std::move(*rgba), kWindowIconSize};
}

// Arguments are taken two at a time: "--root web --out a.cpp" stores root at i = 1 and out at i =
// 3. A name without a value fails, a repeated name keeps its last value, and an unknown name is
// stored without complaint. A value may itself start with "--".
base::Result<std::map<std::string, std::string>> parse_options(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        if (!name.starts_with("--") || i + 1 == argc) {
            return base::fail("expected --name value pairs, got " + name);
        }
        options[name.substr(2)] = argv[i + 1];
    }
    for (const char* required : {"root", "out", "namespace", "include"}) {
        if (!options.contains(required)) {
            return base::fail(std::string("missing --") + required);
        }
    }
    return options;
}

// The output is written last, so a failure in the options, the folder or the icon leaves an
// existing output file untouched. The at() calls for the required names cannot throw, because
// parse_options has checked them.
base::Status run(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        return std::unexpected(options.error());
    }
    auto files = embed_folder(options->at("root"));
    if (!files) {
        return std::unexpected(files.error());
    }
    embed::GeneratedSource source{.include = options->at("include"),
                                  .name_space = options->at("namespace"),
                                  .files = std::move(*files),
                                  .icon = std::nullopt};
    if (options->contains("icon")) {
        auto icon = window_icon(options->at("icon"));
        if (!icon) {
            return std::unexpected(icon.error());
        }
        source.icon = std::move(*icon);
    }
    return write_bytes_replacing(options->at("out"), embed::write_source(source));
}

}  // namespace

// The exit code of 1 lets the calling build step notice the failure.
int main(int argc, char** argv) {
    if (auto done = run(argc, argv); !done) {
        std::fprintf(stderr, "embed-assets: %s\n", done.error().text.c_str());
        return 1;
    }
    return 0;
}
