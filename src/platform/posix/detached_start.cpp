#include "platform/detached_start.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/forked_exec.h"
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
    if (!program_fd) {
        return start_error_code(errno);
    }
    const UniqueFd null_fd =
        above_standard_handles(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (!null_fd) {
        return start_error_code(errno);
    }
    auto report = open_exec_report();
    if (!report) {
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
        // The program's own file stays open across the exec: a script's interpreter reads
        // the file through it.
        exec_detached(program_fd.get(), program_fd.get(), null_fd.get(), report->write_end.get(),
                      argv.data(), environ);
    }
    report->write_end.reset();
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    const auto error = read_exec_report(report->read_end);
    return error ? start_error_code(*error) : kStartedDetached;
}

}  // namespace platform
