#pragma once

#include <string>
#include <vector>

namespace platform {

// The process's command line as it was started, the program first; empty when it
// cannot be read.
std::vector<std::string> command_line_args();

}  // namespace platform
