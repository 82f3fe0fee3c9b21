/*
 * Keeps one job for the service processes in a cell that create_child_job fills and the other
 * functions only read, so reading or terminating never creates a job.
 */
#include "services/child_job.h"

namespace services {

// Never deleted, so threads still running while statics are destroyed can use it.
ChildJobCell& CHILD_JOB = *new ChildJobCell;

void create_child_job(ChildJobCell& cell) {
    cell.get_or_init([]() -> std::unique_ptr<platform::ProcessJob> {
        auto job = platform::ProcessJob::create();
        // A failure is stored as nullptr, which fills the cell, so later calls do not try again.
        return job ? std::move(*job) : nullptr;
    });
}

platform::ProcessJob* child_job(const ChildJobCell& cell) {
    const auto* filled = cell.get();
    return filled == nullptr ? nullptr : filled->get();
}

void terminate_child_job(const ChildJobCell& cell) {
    if (platform::ProcessJob* job = child_job(cell)) {
        job->terminate();
    }
}

}  // namespace services
