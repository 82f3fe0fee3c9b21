#include "platform/detached_start.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

// The Windows shell's code for the system error that stopped a start.
int start_error_code(int error) {
    switch (error) {
        case EAGAIN:
            return 0;
        case ENOENT:
            return 2;
        case ENOTDIR:
            return 3;
        case EACCES:
        case EPERM:
            return 5;
        case ENOMEM:
        case E2BIG:
            return 8;
        default:
            return 31;
    }
}

// `fd`, numbered above the standard handles (close-on-exec), so that putting the null
// device on 0, 1 and 2 in the child cannot overwrite it.
UniqueFd above_standard_handles(UniqueFd fd) {
    if (!fd || fd.get() > 2) {
        return fd;
    }
    return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

// The forked side. Only async-signal-safe calls: the host has other threads.
[[noreturn]] void report_and_exit(int report_fd, int error) {
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void run_start(int program_fd, int null_fd, int report_fd, char* const argv[],
                            char* const envp[]) {
    if (::setsid() < 0) {
        report_and_exit(report_fd, errno);
    }
    // Forked once more, the program is no session leader (it can get no terminal) and
    // not the host's child: init adopts it, and nobody has to wait for it.
    const pid_t program = ::_Fork();
    if (program != 0) {
        program < 0 ? report_and_exit(report_fd, errno) : ::_exit(0);
    }
    for (int standard = 0; standard < 3; ++standard) {
        if (::dup2(null_fd, standard) < 0) {
            report_and_exit(report_fd, errno);
        }
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // None of the host's descriptors reaches the program but the program's own file, left
    // open across the exec because a script's interpreter reads the file through it.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0 || ::fcntl(program_fd, F_SETFD, 0) != 0) {
        report_and_exit(report_fd, errno);
    }
    ::fexecve(program_fd, argv, envp);
    report_and_exit(report_fd, errno);
}

}  // namespace

int start_detached(const OwnFile& program, const std::filesystem::path& path,
                   const std::vector<std::string>& args) {
    struct stat info {};
    if (::fstat(program.native_handle(), &info) != 0 ||
        ::fchmod(program.native_handle(), (info.st_mode & 07777) | S_IXUSR) != 0) {
        return start_error_code(errno);
    }
    // A copy of our own, whose close-on-exec flag the child may clear.
    const UniqueFd program_fd(::fcntl(program.native_handle(), F_DUPFD_CLOEXEC, 3));
    const UniqueFd null_fd =
        above_standard_handles(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    int ends[2];
    if (!program_fd || !null_fd || ::pipe2(ends, O_CLOEXEC) != 0) {
        return start_error_code(errno);
    }
    const UniqueFd report_read(ends[0]);
    UniqueFd report_write = above_standard_handles(UniqueFd(ends[1]));
    if (!report_write) {
        return start_error_code(errno);
    }

    std::vector<std::string> strings{path.string()};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : strings) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        return start_error_code(errno);
    }
    if (child == 0) {
        run_start(program_fd.get(), null_fd.get(), report_write.get(), argv.data(), environ);
    }
    report_write.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe ends when the program's exec succeeded; otherwise it carries the error.
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report_read.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    return got == sizeof error ? start_error_code(error) : kStartedDetached;
}

}  // namespace platform
