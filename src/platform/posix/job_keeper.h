#pragma once

// The job keeper: the process that stands in for a kill-on-close job. It is a child
// subreaper and the parent of every member, so that each process a member starts stays
// in its tree whatever group or session it moves to, and an orphan comes to the keeper.
// It starts the members the host asks for, reports each member's end, and kills its
// whole tree when the host asks it to or the host's end of the link closes, which the
// kernel does when the host ends in any way. A member is killed as well should the
// keeper itself end.

#include <string>

#include "base/error.h"
#include "platform/posix/unique_fd.h"

namespace platform {

// The argument by which a process started from the host's own executable knows that it
// is to be a keeper; the next argument is its end of the link.
inline constexpr std::string_view kJobKeeperArgument = "--dunel-job-keeper";

// Starts a keeper from the host's own executable, detached from the host's session;
// gives the host's end of the link to it.
base::Result<UniqueFd> start_job_keeper();

// The keeper's whole life, on its end of the link `link_fd`.
[[noreturn]] void run_job_keeper(int link_fd);

}  // namespace platform
