#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/job.h"
#include "platform/os_error.h"
#include "platform/posix/forked_exec.h"
#include "platform/posix/job_native.h"
#include "platform/posix/launch.h"
#include "platform/posix/pidfd.h"
#include "platform/posix/proc_pids.h"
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

base::Result<Launch> prepare_launch(const ProcessSpec& spec) {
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
    };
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

}  // namespace

std::string describe(const ExitStatus& status) {
    const char* kind = status.kind == ExitStatus::Kind::exited ? "exit status: " : "signal: ";
    return kind + std::to_string(status.number);
}

base::Result<std::optional<ExitStatus>> ChildProcess::poll() {
    if (member_) {
        return member_->link->poll(*member_);
    }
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
    return exit_status_of(status);
}

base::Result<ChildProcess> start_process(const ProcessSpec& spec, ProcessJob* job) {
    auto launch = prepare_launch(spec);
    if (!launch) {
        return std::unexpected(launch.error());
    }
    if (job != nullptr) {
        JobLink& link = *job->native().link;
        auto member = link.start(*launch);
        // A job whose keeper has ended takes no member: the child runs outside it.
        if (member || !link.keeper_gone()) {
            return member;
        }
    }
    auto pid = fork_and_exec(*launch);
    if (!pid) {
        return std::unexpected(os_error(pid.error()));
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
