#include "source_writer.h"

#include <cstdio>
#include <span>

namespace embed {
namespace {

// A string literal that reads back as `text`'s bytes exactly, whatever they are.
std::string string_literal(std::string_view text) {
    std::string literal = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
            literal += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            literal += escaped;
        }
    }
    return literal + "\"";
}

void append_array(std::string& out, std::string_view name, std::span<const std::uint8_t> bytes) {
    out += "constexpr std::uint8_t ";
    out += name;
    out += "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%s0x%02x,", i % 16 == 0 ? "\n    " : "", bytes[i]);
        out += hex;
    }
    out += "\n};\n\n";
}

}  // namespace

std::string write_source(const GeneratedSource& source) {
    std::string out = "// Generated at build time by embed-assets. Do not edit.\n\n";
    out += "#include " + string_literal(source.include) + "\n\n";
    out += "#include <cstdint>\n\n";
    out += "#include \"shell/assets.h\"\n#include \"shell/context.h\"\n\n";
    out += "namespace " + source.name_space + " {\nnamespace {\n\n";
    for (std::size_t i = 0; i < source.files.size(); ++i) {
        out += "// " + string_literal(source.files[i].path) + "\n";
        append_array(out, "kFile" + std::to_string(i), source.files[i].compressed);
    }
    out += "constexpr shell::AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < source.files.size(); ++i) {
        const EmbeddedFile& file = source.files[i];
        out += "    {" + string_literal(file.path) + ", kFile" + std::to_string(i) + ", " +
               std::to_string(file.size) + "},\n";
    }
    out += "};\n\n";
    if (source.icon) {
        append_array(out, "kWindowIcon", source.icon->rgba);
    }
    out += "}  // namespace\n\n";
    out += "shell::Assets embedded_assets() { return shell::Assets(kEntries); }\n";
    if (source.icon) {
        const std::string size = std::to_string(source.icon->size);
        out += "\nshell::Icon default_window_icon() { return shell::Icon{kWindowIcon, " + size +
               ", " + size + "}; }\n";
    }
    out += "\n}  // namespace " + source.name_space + "\n";
    return out;
}

}  // namespace embed
