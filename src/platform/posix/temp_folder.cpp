#include "platform/temp_folder.h"

#include "platform/env.h"

namespace platform {

std::filesystem::path temp_folder() {
    // An empty TMPDIR would put files into the working folder.
    const auto tmpdir = env_var("TMPDIR");
    return tmpdir && !tmpdir->empty() ? std::filesystem::path(*tmpdir) : "/tmp";
}

}  // namespace platform
