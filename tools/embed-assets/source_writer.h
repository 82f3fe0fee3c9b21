#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace embed {

struct EmbeddedFile {
    std::string path;  // "/" + the path below the embedded folder
    std::vector<std::uint8_t> compressed;
    std::size_t size;
};

struct WindowIcon {
    std::vector<std::uint8_t> rgba;
    int size;
};

struct GeneratedSource {
    std::string include;              // the header that declares the generated functions
    std::string name_space;           // where they live
    std::vector<EmbeddedFile> files;  // sorted by path
    std::optional<WindowIcon> icon;
};

// C++ source that defines `embedded_assets()` (the sorted entry table over constant
// arrays) and, with an icon, `default_window_icon()`.
std::string write_source(const GeneratedSource& source);

}  // namespace embed
