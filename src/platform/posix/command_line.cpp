#include "platform/command_line.h"

#include "platform/files.h"

namespace platform {

std::vector<std::string> command_line_args() {
    // The arguments as the kernel keeps them: each one followed by a NUL.
    const auto content = read_file("/proc/self/cmdline");
    std::vector<std::string> args;
    if (!content) {
        return args;
    }
    std::string_view rest = *content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        args.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return args;
}

}  // namespace platform
