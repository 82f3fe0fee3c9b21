#pragma once

// The POSIX job: a keeper process (posix/job_keeper.h) that is the parent of every
// member, reached through its link.

#include <memory>

#include "platform/job.h"
#include "platform/posix/job_link.h"

namespace platform {

struct ProcessJob::Native {
    std::shared_ptr<JobLink> link;
};

}  // namespace platform
