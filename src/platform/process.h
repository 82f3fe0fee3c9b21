#pragma once

// Child processes that the host starts hidden and watches, and ending leftover processes
// by the name of their executable.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace platform {

class ProcessJob;
struct JobMember;

struct EnvVar {
    std::string name;
    std::string value;
};

struct ProcessSpec {
    std::filesystem::path program;  // started with no arguments
    std::filesystem::path work_dir;
    // Set over the host's own environment in this order; a variable of the same name is
    // replaced (names compare exactly on POSIX).
    std::vector<EnvVar> env;
    // Receives standard output and standard error, appended; created when missing.
    std::filesystem::path output_file;
};

// How a process ended.
struct ExitStatus {
    enum class Kind { exited, killed_by_signal };
    Kind kind;
    int number;  // the exit code, or the number of the signal that ended it
    bool operator==(const ExitStatus&) const = default;
};

// "exit status: 3", or "signal: 9" for a process ended by a signal.
std::string describe(const ExitStatus& status);

// A started child process. Letting go of it ends nothing: the process runs on.
class ChildProcess {
  public:
    // `member` for a member of a job, whose end the job reports; else a child of the
    // calling process.
    explicit ChildProcess(std::uint32_t pid, std::shared_ptr<JobMember> member = nullptr)
        : pid_(pid), member_(std::move(member)) {}

    std::uint32_t pid() const { return pid_; }

    // Without waiting: nothing while the process runs, else how it ended (asked once).
    base::Result<std::optional<ExitStatus>> poll();

  private:
    std::uint32_t pid_;
    std::shared_ptr<JobMember> member_;
};

// Starts `spec.program` hidden: in a session of its own with no terminal, standard input
// from the null device, output and errors into `spec.output_file`, and no other handle of
// the host. With a job, the child joins it before it runs; when the job can take no more
// processes, it runs outside the job.
base::Result<ChildProcess> start_process(const ProcessSpec& spec, ProcessJob* job = nullptr);

// Ends every process of the calling user whose executable's file name is `image_name`,
// never the calling process itself, at once and without asking, then waits until they
// are gone, at most `wait_at_most`: a killed process that the system holds (in
// uninterruptible sleep) may take longer, or never end.
void kill_processes_named(std::string_view image_name, std::chrono::milliseconds wait_at_most);

}  // namespace platform
