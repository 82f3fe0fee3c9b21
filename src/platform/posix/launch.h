#pragma once

// Starting a prepared program on a forked child, and reading how a child ended.

#include <expected>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/posix/unique_fd.h"
#include "platform/process.h"

namespace platform {

// Everything the child needs, made before the fork: after it the child makes only
// async-signal-safe calls.
struct Launch {
    std::string program;  // started with no arguments
    std::string work_dir;
    std::vector<std::string> environment;  // "name=value" entries
    UniqueFd input;
    UniqueFd output;
    UniqueFd errors;
    // The calling process, when the child is to be killed as soon as it ends; 0 for none.
    pid_t tied_to = 0;
};

// Forks and execs `launch.program` in a session of its own, in its folder, with its
// environment and standard handles and no other descriptor; the running child's pid, or
// the error number of the exec or of what came before it.
std::expected<pid_t, int> fork_and_exec(const Launch& launch);

// How a child ended, from the status that waitpid gave for it.
ExitStatus exit_status_of(int wait_status);

}  // namespace platform
