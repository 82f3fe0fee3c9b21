#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/job.h"
#include "platform/os_error.h"
#include "platform/posix/forked_exec.h"
#include "platform/posix/job_native.h"
#include "platform/posix/pidfd.h"
#include "platform/posix/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

// Opens `path` as a descriptor above the three standard ones, so that placing the
// child's standard handles never overwrites another of them.
base::Result<UniqueFd> open_above_standard(const char* path, int flags) {
    UniqueFd fd = above_standard_handles(UniqueFd(::open(path, flags | O_CLOEXEC, 0644)));
    if (!fd) {
        return std::unexpected(last_os_error());
    }
    return fd;
}

base::Result<UniqueFd> duplicate(const UniqueFd& fd) {
    UniqueFd copy(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
    if (!copy) {
        return std::unexpected(last_os_error());
    }
    return copy;
}

// The host's environment with `changes` set over it, in their order.
std::vector<std::string> child_environment(const std::vector<EnvVar>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    for (const EnvVar& change : changes) {
        const std::string prefix = change.name + "=";
        const auto same = std::ranges::find_if(
            entries, [&](const std::string& existing) { return existing.starts_with(prefix); });
        if (same == entries.end()) {
            entries.push_back(prefix + change.value);
        } else {
            *same = prefix + change.value;
        }
    }
    return entries;
}

// Everything the child needs, made before the fork: after it the child makes only
// async-signal-safe calls.
struct Launch {
    std::string program;
    std::string work_dir;
    std::vector<std::string> environment;
    UniqueFd input;
    UniqueFd output;
    UniqueFd errors;
    bool joins_job = false;
    pid_t host = 0;
};

base::Result<Launch> prepare_launch(const ProcessSpec& spec, bool joins_job) {
    auto errors = open_above_standard(spec.output_file.c_str(), O_WRONLY | O_APPEND | O_CREAT);
    if (!errors) {
        return std::unexpected(errors.error());
    }
    auto output = duplicate(*errors);
    if (!output) {
        return std::unexpected(output.error());
    }
    auto input = open_above_standard("/dev/null", O_RDONLY);
    if (!input) {
        return std::unexpected(input.error());
    }
    return Launch{
        .program = spec.program.string(),
        .work_dir = spec.work_dir.string(),
        .environment = child_environment(spec.env),
        .input = std::move(*input),
        .output = std::move(*output),
        .errors = std::move(*errors),
        .joins_job = joins_job,
        .host = ::getpid(),
    };
}

// The child's side of the fork, up to the exec. A failure goes back to the parent as
// its error number through `report_fd`, which the exec closes.
[[noreturn]] void become_child(const Launch& launch, char* const argv[], char* const envp[],
                               int report_fd) {
    if (launch.joins_job) {
        // Ties the child to the forking thread, which lives as long as the job; a host
        // that ended before this line no longer is the parent.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != launch.host) {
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

// Forks and execs; the exec's error when it failed, else the running child's pid.
base::Result<pid_t> fork_and_exec(const Launch& launch) {
    std::vector<char*> envp;
    for (const std::string& entry : launch.environment) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(launch.program.c_str()), nullptr};

    auto report = open_exec_report();
    if (!report) {
        return std::unexpected(last_os_error());
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return std::unexpected(last_os_error());
    }
    if (pid == 0) {
        become_child(launch, argv, envp.data(), report->write_end.get());
    }
    report->write_end.reset();
    if (const auto error = read_exec_report(report->read_end)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(os_error(*error));
    }
    return pid;
}

// The executable's file name of process `pid` when it runs as the calling user.
std::optional<std::string> image_of_own_process(const std::string& pid) {
    const std::string folder = "/proc/" + pid;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    char target[4096];
    const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) {
        return std::nullopt;
    }
    std::string_view path(target, static_cast<std::size_t>(length));
    // A process whose file was replaced or removed since it started still bears its name.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) {
        path.remove_suffix(kDeleted.size());
    }
    return std::string(path.substr(path.rfind('/') + 1));
}

bool is_pid(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string describe(const ExitStatus& status) {
    const char* kind = status.kind == ExitStatus::Kind::exited ? "exit status: " : "signal: ";
    return kind + std::to_string(status.number);
}

base::Result<std::optional<ExitStatus>> ChildProcess::poll() {
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        return std::unexpected(last_os_error());
    }
    if (result == 0) {
        return std::nullopt;
    }
    if (WIFSIGNALED(status)) {
        return ExitStatus{ExitStatus::Kind::killed_by_signal, WTERMSIG(status)};
    }
    return ExitStatus{ExitStatus::Kind::exited, WEXITSTATUS(status)};
}

base::Result<ChildProcess> start_process(const ProcessSpec& spec, ProcessJob* job) {
    auto launch = prepare_launch(spec, job != nullptr);
    if (!launch) {
        return std::unexpected(launch.error());
    }
    if (job == nullptr) {
        auto pid = fork_and_exec(*launch);
        if (!pid) {
            return std::unexpected(pid.error());
        }
        return ChildProcess(static_cast<std::uint32_t>(*pid));
    }
    base::Result<pid_t> pid = base::fail("not started");
    job->native().run_on_job_thread([&] { pid = fork_and_exec(*launch); });
    if (!pid) {
        return std::unexpected(pid.error());
    }
    // The child is not reaped yet, so its pid still names it.
    if (UniqueFd member(::pidfd_open(*pid, 0)); member) {
        job->native().add_member(std::move(member));
    }
    return ChildProcess(static_cast<std::uint32_t>(*pid));
}

void kill_processes_named(std::string_view image_name, std::chrono::milliseconds wait_at_most) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    const std::string self = std::to_string(::getpid());
    std::vector<UniqueFd> killed;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (!is_pid(pid) || pid == self) {
            continue;
        }
        // Pinned first, checked after: should the pid be reused in between, the signal
        // finds the pinned process gone and touches no other.
        UniqueFd pidfd(::pidfd_open(std::stoi(pid), 0));
        if (!pidfd || image_of_own_process(pid) != image_name) {
            continue;
        }
        if (::pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0) == 0) {
            killed.push_back(std::move(pidfd));
        }
    }
    ::closedir(proc);
    const auto deadline = std::chrono::steady_clock::now() + wait_at_most;
    for (const UniqueFd& pidfd : killed) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!process_ended(pidfd.get(), static_cast<int>(std::max<long>(left.count(), 0)))) {
            return;
        }
    }
}

}  // namespace platform
