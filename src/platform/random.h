#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace platform {

// Fills `bytes` from the operating system's cryptographic random generator.
base::Status fill_random(std::span<std::uint8_t> bytes);

}  // namespace platform
