#include "platform/posix/job_link.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

#include "platform/os_error.h"

namespace platform {
namespace {
using namespace std::chrono_literals;

// A keeper forks and execs at once; this only guards against one that hangs.
constexpr auto kStartAnswerLimit = 10s;
constexpr std::string_view kKeeperGone = "the job's keeper process has ended";

// A message of the link, with room for a start request's standard handles.
struct LinkMessage {
    LinkMessage(void* bytes, std::size_t size) : data{bytes, size} {
        header.msg_iov = &data;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
    }
    LinkMessage(const LinkMessage&) = delete;
    LinkMessage& operator=(const LinkMessage&) = delete;

    iovec data;
    msghdr header{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kStartHandles)] = {};
};

// The error number of a failed send; 0 once it is sent.
int send_with_handles(int socket, std::string_view bytes, std::span<const int, kStartHandles> fds) {
    LinkMessage message(const_cast<char*>(bytes.data()), bytes.size());
    cmsghdr* handles = CMSG_FIRSTHDR(&message.header);
    handles->cmsg_level = SOL_SOCKET;
    handles->cmsg_type = SCM_RIGHTS;
    handles->cmsg_len = CMSG_LEN(sizeof(int) * kStartHandles);
    std::memcpy(CMSG_DATA(handles), fds.data(), sizeof(int) * kStartHandles);
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &message.header, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent < 0 ? errno : 0;
}

}  // namespace

std::string start_request(const Launch& launch) {
    std::string request(1, kStartRequest);
    const auto add = [&](const std::string& field) {
        request += field;
        request += '\0';
    };
    add(launch.program);
    add(launch.work_dir);
    for (const std::string& entry : launch.environment) {
        add(entry);
    }
    return request;
}

ReceivedRequest receive_request(int socket, std::span<char> buffer) {
    LinkMessage message(buffer.data(), buffer.size());
    const ssize_t got = ::recvmsg(socket, &message.header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    ReceivedRequest received;
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return received;
    }
    if (got <= 0) {
        received.outcome = ReceivedRequest::Outcome::host_gone;
        return received;
    }
    received.outcome = ReceivedRequest::Outcome::request;
    received.bytes = std::string_view(buffer.data(), static_cast<std::size_t>(got));
    for (cmsghdr* part = CMSG_FIRSTHDR(&message.header); part != nullptr;
         part = CMSG_NXTHDR(&message.header, part)) {
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        const std::size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(part) + i * sizeof(int), sizeof fd);
            received.handles.emplace_back(fd);
        }
    }
    received.truncated = (message.header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    return received;
}

std::optional<Launch> launch_of(std::string_view request,
                                std::span<UniqueFd, kStartHandles> handles, pid_t tied_to) {
    if (!request.starts_with(kStartRequest) || !request.ends_with('\0')) {
        return std::nullopt;
    }
    request.remove_prefix(1);
    std::vector<std::string> fields;
    while (!request.empty()) {
        const std::size_t end = request.find('\0');
        fields.emplace_back(request.substr(0, end));
        request.remove_prefix(end + 1);
    }
    if (fields.size() < 2) {
        return std::nullopt;
    }
    return Launch{
        .program = std::move(fields[0]),
        .work_dir = std::move(fields[1]),
        .environment = {std::make_move_iterator(fields.begin() + 2),
                        std::make_move_iterator(fields.end())},
        .input = std::move(handles[0]),
        .output = std::move(handles[1]),
        .errors = std::move(handles[2]),
        .tied_to = tied_to,
    };
}

base::Result<ChildProcess> JobLink::start(const Launch& launch) {
    std::lock_guard lock(mutex_);
    if (keeper_gone_) {
        return base::fail(std::string(kKeeperGone));
    }
    const int handles[] = {launch.input.get(), launch.output.get(), launch.errors.get()};
    if (const int error = send_with_handles(socket_.get(), start_request(launch), handles)) {
        // A keeper that ended before the host read from it is found gone only here.
        if (error == EPIPE || error == ECONNRESET) {
            lose_keeper();
            return base::fail(std::string(kKeeperGone));
        }
        return std::unexpected(os_error(error));
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartAnswerLimit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (keeper_gone_) {
            return base::fail(std::string(kKeeperGone));
        }
        if (left <= 0ms) {
            return base::fail("the job's keeper process did not answer");
        }
        const auto report = next_report(left);
        if (!report) {
            continue;
        }
        switch (report->kind) {
            case JobReport::Kind::ended:
                note_end(*report);
                break;
            case JobReport::Kind::start_failed:
                return std::unexpected(os_error(report->error));
            case JobReport::Kind::started: {
                auto member = std::make_shared<JobMember>(JobMember{.link = shared_from_this()});
                running_[report->pid] = member;
                return ChildProcess(static_cast<std::uint32_t>(report->pid), std::move(member));
            }
        }
    }
}

// Without the lock, which a start holds while it waits: each message goes whole, so a
// terminate may go between a start's request and its answer.
void JobLink::terminate() {
    (void)::send(socket_.get(), &kTerminateRequest, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void JobLink::end_requests() {
    ::shutdown(socket_.get(), SHUT_WR);
}

base::Result<std::optional<ExitStatus>> JobLink::poll(JobMember& member) {
    std::lock_guard lock(mutex_);
    while (const auto report = next_report(0ms)) {
        // A start answer here is one that came too late: its member stays unwatched.
        if (report->kind == JobReport::Kind::ended) {
            note_end(*report);
        }
    }
    if (member.end_told) {
        return std::unexpected(os_error(ECHILD));
    }
    if (member.end) {
        member.end_told = true;
        return member.end;
    }
    if (member.keeper_gone) {
        return base::fail(std::string(kKeeperGone));
    }
    return std::nullopt;
}

bool JobLink::keeper_gone() {
    std::lock_guard lock(mutex_);
    return keeper_gone_;
}

std::optional<JobReport> JobLink::next_report(std::chrono::milliseconds timeout) {
    pollfd readable{socket_.get(), POLLIN, 0};
    if (keeper_gone_ || ::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    JobReport report{};
    const ssize_t got = ::recv(socket_.get(), &report, sizeof report, MSG_DONTWAIT);
    if (got == sizeof report) {
        return report;
    }
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        lose_keeper();
    }
    return std::nullopt;
}

void JobLink::note_end(const JobReport& report) {
    const auto found = running_.find(report.pid);
    if (found == running_.end()) {
        return;
    }
    if (const auto member = found->second.lock()) {
        member->end = report.end;
    }
    running_.erase(found);
}

void JobLink::lose_keeper() {
    keeper_gone_ = true;
    for (const auto& [pid, watched] : running_) {
        if (const auto member = watched.lock()) {
            member->keeper_gone = true;
        }
    }
    running_.clear();
}

}  // namespace platform
