#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/own_file.h"

namespace platform {

// What start_detached returns, read the way the Windows shell's start is read: above 32
// the program was started; otherwise 0 (out of resources), 2 (not found), 3 (path not
// found), 5 (access denied), 8 (out of memory) or 31 (not executable).
inline constexpr int kStartedDetached = 33;

// Makes `program` executable for its owner and starts exactly that file, whatever
// `path` names by now, in a session of its own with its standard handles on the null
// device, `path` as its name and `args` as its arguments. Nothing searches a path and no
// shell reads the arguments. The caller neither waits for the program nor is its parent.
int start_detached(const OwnFile& program, const std::filesystem::path& path,
                   const std::vector<std::string>& args);

}  // namespace platform
