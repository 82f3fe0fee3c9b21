#include "platform/posix/job_keeper.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <fstream>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/posix/forked_exec.h"
#include "platform/posix/job_link.h"
#include "platform/posix/launch.h"
#include "platform/posix/proc_pids.h"

extern char** environ;

namespace platform {
namespace {
using namespace std::chrono_literals;

// While a termination runs, the tree is looked at again this often: an orphan that
// comes to the keeper sends it no signal.
constexpr auto kWhileTerminating = 10ms;

// How the keeper shows in a list of processes; short enough to be its name there in full.
constexpr const char* kKeeperName = "dunel-keeper";

// The parent of process `pid`, from /proc; nothing when it is gone.
std::optional<pid_t> parent_of(const char* pid) {
    std::ifstream stat(std::string("/proc/") + pid + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return std::nullopt;
    }
    // "pid (name) state ppid ...", where the name may hold any character.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(fields >> state >> parent)) {
        return std::nullopt;
    }
    return parent;
}

// The calling process's children, from /proc: the kernel's list of them where it keeps
// one, read at once, so that even a process that forks on and on and whose parent ends
// each time is seen while it is a child; else every process whose parent it is. The list
// can miss a child only while another leaves it, and the keeper's children leave it only
// when the keeper reaps them.
std::vector<pid_t> own_children() {
    const pid_t self = ::getpid();
    std::vector<pid_t> children;
    std::ifstream listed("/proc/self/task/" + std::to_string(self) + "/children");
    if (listed) {
        for (pid_t child; listed >> child;) {
            children.push_back(child);
        }
        return children;
    }
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return children;
    }
    while (const dirent* entry = ::readdir(proc)) {
        if (is_pid(entry->d_name) && parent_of(entry->d_name) == self) {
            children.push_back(std::stoi(entry->d_name));
        }
    }
    ::closedir(proc);
    return children;
}

class Keeper {
  public:
    explicit Keeper(int link) : link_(link) {}

    [[noreturn]] void run(int child_ends);

  private:
    void wait_for_work(int child_ends);
    void read_request();
    void start_member(ReceivedRequest& request);
    bool reap();
    void kill_children();
    void send_reports();

    int link_;
    bool host_gone_ = false;
    bool terminating_ = false;
    std::set<pid_t> members_;
    std::deque<JobReport> outbox_;
    std::vector<char> request_ = std::vector<char>(kRequestLimit);
};

void Keeper::run(int child_ends) {
    for (;;) {
        wait_for_work(child_ends);
        if (!host_gone_) {
            read_request();
        }
        const bool children_left = reap();
        terminating_ = terminating_ && children_left;
        if (terminating_) {
            kill_children();
        }
        send_reports();
        if (host_gone_ && !children_left) {
            ::_exit(0);
        }
    }
}

// Until the host writes, a child ends, or, while a termination runs, its next look.
void Keeper::wait_for_work(int child_ends) {
    pollfd watched[] = {{link_, POLLIN, 0}, {child_ends, POLLIN, 0}};
    if (host_gone_) {
        watched[0] = {outbox_.empty() ? -1 : link_, POLLOUT, 0};
    } else if (!outbox_.empty()) {
        watched[0].events |= POLLOUT;
    }
    ::poll(watched, 2, terminating_ ? static_cast<int>(kWhileTerminating.count()) : -1);
    signalfd_siginfo ended;
    while (::read(child_ends, &ended, sizeof ended) == sizeof ended) {
    }
}

void Keeper::read_request() {
    ReceivedRequest received = receive_request(link_, request_);
    switch (received.outcome) {
        case ReceivedRequest::Outcome::none_yet:
            return;
        case ReceivedRequest::Outcome::host_gone:
            host_gone_ = true;
            terminating_ = true;
            return;
        case ReceivedRequest::Outcome::request:
            break;
    }
    if (received.bytes == std::string_view(&kTerminateRequest, 1)) {
        terminating_ = true;
    } else {
        start_member(received);
    }
}

// A member started during a termination belongs to the tree being ended and ends too.
void Keeper::start_member(ReceivedRequest& request) {
    std::optional<Launch> launch;
    if (!request.truncated && request.handles.size() == 3) {
        launch =
            launch_of(request.bytes, std::span<UniqueFd, 3>(request.handles.data(), 3), ::getpid());
    }
    if (!launch) {
        outbox_.push_back({.kind = JobReport::Kind::start_failed, .error = EINVAL});
        return;
    }
    const auto pid = fork_and_exec(*launch);
    if (!pid) {
        outbox_.push_back({.kind = JobReport::Kind::start_failed, .error = pid.error()});
        return;
    }
    members_.insert(*pid);
    outbox_.push_back({.kind = JobReport::Kind::started, .pid = *pid});
}

// Reaps every child that has ended, reporting the members among them; tells whether
// any child is left.
bool Keeper::reap() {
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid > 0) {
            if (members_.erase(pid) != 0) {
                outbox_.push_back(
                    {.kind = JobReport::Kind::ended, .pid = pid, .end = exit_status_of(status)});
            }
            continue;
        }
        if (pid < 0 && errno == EINTR) {
            continue;
        }
        return pid == 0;
    }
}

// Kills every child of the keeper. Each is killed through a pid that no other process
// can take meanwhile: only the keeper reaps its children, and not before this returns.
// What a killed child started comes to the keeper as its child, for the next look.
void Keeper::kill_children() {
    for (const pid_t child : own_children()) {
        ::kill(child, SIGKILL);
    }
}

void Keeper::send_reports() {
    while (!outbox_.empty()) {
        const ssize_t sent =
            ::send(link_, &outbox_.front(), sizeof(JobReport), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && errno == EAGAIN) {
            return;  // the rest when the host has read
        }
        if (sent < 0) {
            outbox_.clear();  // nobody left to tell
            return;
        }
        outbox_.pop_front();
    }
}

}  // namespace

base::Result<UniqueFd> start_job_keeper() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return std::unexpected(last_os_error());
    }
    UniqueFd host_end(ends[0]);
    // The keeper's descriptors lie above the standard handles, which it puts on the null
    // device.
    const UniqueFd keeper_end = above_standard_handles(UniqueFd(ends[1]));
    if (!keeper_end) {
        return std::unexpected(last_os_error());
    }
    // The very file the host runs, even when another has replaced it on disk since, so
    // that both ends of the link speak the same language.
    const UniqueFd program =
        above_standard_handles(UniqueFd(::open("/proc/self/exe", O_PATH | O_CLOEXEC)));
    if (!program) {
        return std::unexpected(last_os_error());
    }
    const UniqueFd null_fd =
        above_standard_handles(UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (!null_fd) {
        return std::unexpected(last_os_error());
    }
    auto report = open_exec_report();
    if (!report) {
        return std::unexpected(last_os_error());
    }
    std::string name = kKeeperName;
    std::string argument(kJobKeeperArgument);
    std::string link = std::to_string(keeper_end.get());
    char* const argv[] = {name.data(), argument.data(), link.data(), nullptr};

    const pid_t child = ::fork();
    if (child < 0) {
        return std::unexpected(last_os_error());
    }
    if (child == 0) {
        exec_detached(program.get(), keeper_end.get(), null_fd.get(), report->write_end.get(), argv,
                      environ);
    }
    report->write_end.reset();
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (const auto error = read_exec_report(report->read_end)) {
        return std::unexpected(os_error(*error));
    }
    return host_end;
}

void run_job_keeper(int link_fd) {
    ::prctl(PR_SET_NAME, kKeeperName);
    sigset_t child_end;
    ::sigemptyset(&child_end);
    ::sigaddset(&child_end, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child_end, nullptr);
    const UniqueFd child_ends(::signalfd(-1, &child_end, SFD_CLOEXEC | SFD_NONBLOCK));
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || !child_ends ||
        ::fcntl(link_fd, F_SETFD, FD_CLOEXEC) != 0) {
        ::_exit(1);
    }
    Keeper(link_fd).run(child_ends.get());
}

}  // namespace platform
