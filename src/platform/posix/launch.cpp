#include "platform/posix/launch.h"

#include <cerrno>
#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/forked_exec.h"

namespace platform {
namespace {

// The child's side of the fork, up to the exec. A failure goes back to the parent as
// its error number through `report_fd`, which the exec closes.
[[noreturn]] void become_child(const Launch& launch, char* const argv[], char* const envp[],
                               int report_fd) {
    if (launch.tied_to != 0) {
        // A parent that ended before this line no longer is the parent.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != launch.tied_to) {
            ::_exit(127);
        }
    }
    if (::setsid() < 0 || ::chdir(launch.work_dir.c_str()) != 0 ||
        ::dup2(launch.input.get(), STDIN_FILENO) < 0 ||
        ::dup2(launch.output.get(), STDOUT_FILENO) < 0 ||
        ::dup2(launch.errors.get(), STDERR_FILENO) < 0 || !clear_for_exec()) {
        report_and_exit(report_fd, errno);
    }
    ::execve(launch.program.c_str(), argv, envp);
    report_and_exit(report_fd, errno);
}

}  // namespace

std::expected<pid_t, int> fork_and_exec(const Launch& launch) {
    std::vector<char*> envp;
    for (const std::string& entry : launch.environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(launch.program.c_str()), nullptr};

    auto report = open_exec_report();
    if (!report) {
        return std::unexpected(errno);
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected(errno);
    }
    if (pid == 0) {
        become_child(launch, argv, envp.data(), report->write_end.get());
    }
    report->write_end.reset();
    if (const auto error = read_exec_report(report->read_end)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(*error);
    }
    return pid;
}

ExitStatus exit_status_of(int wait_status) {
    if (WIFSIGNALED(wait_status)) {
        return ExitStatus{ExitStatus::Kind::killed_by_signal, WTERMSIG(wait_status)};
    }
    return ExitStatus{ExitStatus::Kind::exited, WEXITSTATUS(wait_status)};
}

}  // namespace platform
