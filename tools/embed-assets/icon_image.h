#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace embed {

// The square image of `size` pixels in an icon file (.ico) whose images are PNG streams,
// decoded to 4 bytes per pixel (red, green, blue, alpha), rows from the top.
base::Result<std::vector<std::uint8_t>> icon_rgba(std::string_view ico, int size);

}  // namespace embed
