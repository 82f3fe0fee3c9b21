#pragma once

// Starting a program on a forked child. The child tells its parent why its exec failed
// through a pipe whose write end is close-on-exec, so that a successful exec ends the
// pipe without a word. The child's side makes only async-signal-safe calls: the host has
// other threads.

#include <cerrno>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include "platform/posix/unique_fd.h"

namespace platform {

// `fd` itself when it lies above the standard handles, else a close-on-exec copy above
// them, so that putting a child's standard handles in place cannot overwrite it. Invalid,
// with errno set, when `fd` is invalid or the copy fails.
inline UniqueFd above_standard_handles(UniqueFd fd) {
    if (!fd || fd.get() > STDERR_FILENO) {
        return fd;
    }
    return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

struct ExecReportPipe {
    UniqueFd read_end;
    UniqueFd write_end;  // above the standard handles
};

// A new report pipe, both ends close-on-exec; nothing, with errno set, on a failure.
inline std::optional<ExecReportPipe> open_exec_report() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    ExecReportPipe pipe{UniqueFd(ends[0]), above_standard_handles(UniqueFd(ends[1]))};
    if (!pipe.write_end) {
        return std::nullopt;
    }
    return pipe;
}

// The child's side, once its standard handles are in place: every signal at its default
// and unblocked, as in a program started afresh (an ignored signal stays ignored across an
// exec, and GLib has the host ignore SIGPIPE), and every other descriptor closed by the
// exec. False, with errno set, on a failure.
inline bool clear_for_exec() {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        // Refused for the signals that cannot be caught and those libc keeps: no matter.
        ::sigaction(signal, &default_action, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    return ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
}

// The child's side: sends the error number `error` and ends the child.
[[noreturn]] inline void report_and_exit(int report_fd, int error) {
    while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The forked side of a detached start: a session of its own, forked once more so that
// the program is no session leader (it can get no terminal) and not the host's child
// (init adopts it, and nobody has to wait for it), its standard handles on `null_fd`, and
// of the host's other descriptors only `kept_fd`, then the exec of the file `program_fd`.
[[noreturn]] inline void exec_detached(int program_fd, int kept_fd, int null_fd, int report_fd,
                                       char* const argv[], char* const envp[]) {
    if (::setsid() < 0) {
        report_and_exit(report_fd, errno);
    }
    const pid_t program = ::_Fork();
    if (program != 0) {
        program < 0 ? report_and_exit(report_fd, errno) : ::_exit(0);
    }
    for (int standard = 0; standard < 3; ++standard) {
        if (::dup2(null_fd, standard) < 0) {
            report_and_exit(report_fd, errno);
        }
    }
    if (!clear_for_exec() || ::fcntl(kept_fd, F_SETFD, 0) != 0) {
        report_and_exit(report_fd, errno);
    }
    ::fexecve(program_fd, argv, envp);
    report_and_exit(report_fd, errno);
}

// The parent's side, once its own copy of the write end is closed: the error number the
// child sent, nothing when the pipe ended without one.
inline std::optional<int> read_exec_report(const UniqueFd& read_end) {
    int error = 0;
    ssize_t got;
    do {
        got = ::read(read_end.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    return got == sizeof error ? std::optional(error) : std::nullopt;
}

}  // namespace platform
