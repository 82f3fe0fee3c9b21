#pragma once

#include <memory>

#include "base/error.h"

namespace platform {

// A kill-on-close job: its members, and every process they start, whatever process
// group or session that moves to, end when the job is terminated or goes, and when the
// host process ends in any way, a crash or SIGKILL included. A child joins it as it is
// started (start_process in platform/process.h); a process that never joined outlives
// the host.
class ProcessJob {
  public:
    struct Native;

    static base::Result<std::unique_ptr<ProcessJob>> create();

    explicit ProcessJob(std::unique_ptr<Native> native);
    ProcessJob(const ProcessJob&) = delete;
    ProcessJob& operator=(const ProcessJob&) = delete;
    ~ProcessJob();

    // Ends every process of the job, without waiting for them. On POSIX they are killed
    // (SIGKILL), which leaves a process no exit code of its own.
    void terminate();

    Native& native() { return *native_; }

  private:
    std::unique_ptr<Native> native_;
};

// A program that creates jobs calls this first thing in main: on POSIX a job's processes
// are kept by a process started from the program's own file, which this call then
// serves, never returning. In every other start it returns at once.
void serve_as_job_keeper_when_asked(int argc, char** argv);

}  // namespace platform
