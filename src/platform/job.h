#pragma once

#include <memory>

#include "base/error.h"

namespace platform {

// A kill-on-close job: its members end when the job is terminated or goes, and when the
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

    // Ends every member at once. On POSIX they are killed (SIGKILL), which leaves a
    // process no exit code of its own.
    void terminate();

    Native& native() { return *native_; }

  private:
    std::unique_ptr<Native> native_;
};

}  // namespace platform
