#pragma once

#include <memory>

#include "base/once_cell.h"
#include "platform/job.h"

namespace services {

// Holds the kill-on-close job of the service processes, or nullptr when it could not be
// created. Filled once, before any service starts.
using ChildJobCell = base::OnceCell<std::unique_ptr<platform::ProcessJob>>;

extern ChildJobCell& CHILD_JOB;

// Fills `cell` with a new job unless it is filled; a failed creation leaves no job in it
// and is not logged.
void create_child_job(ChildJobCell& cell = CHILD_JOB);

// The job in `cell`; nullptr while the cell is empty or being filled, or holds no job.
// Never creates one and never waits.
platform::ProcessJob* child_job(const ChildJobCell& cell = CHILD_JOB);

// Ends every member of the job in `cell`, when there is one.
void terminate_child_job(const ChildJobCell& cell = CHILD_JOB);

}  // namespace services
