#pragma once

// The socket between the host and its job keeper (posix/job_keeper.h), one message
// each way per request or report, and the host's side of it.
//
// Requests, host to keeper: "s", then the program, the working folder and each
// environment entry, each ended by a NUL, with the child's standard input, output and
// errors passed along (SCM_RIGHTS): start a member; "t": terminate the job.
// Reports, keeper to host: a JobReport each.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "platform/posix/launch.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"

namespace platform {

inline constexpr char kStartRequest = 's';
inline constexpr char kTerminateRequest = 't';
inline constexpr std::size_t kStartHandles = 3;  // standard input, output, errors
// More than any environment the kernel lets one message carry.
inline constexpr std::size_t kRequestLimit = 1 << 20;

struct JobReport {
    enum class Kind { started, start_failed, ended };
    Kind kind;
    pid_t pid = 0;                                // started, ended: the member
    int error = 0;                                // start_failed: the error number
    ExitStatus end{ExitStatus::Kind::exited, 0};  // ended
};

// The start request for `launch`, without its standard handles.
std::string start_request(const Launch& launch);

// What the keeper found when it looked for a request.
struct ReceivedRequest {
    enum class Outcome { none_yet, request, host_gone };
    Outcome outcome = Outcome::none_yet;
    std::string_view bytes;  // a request: in the caller's buffer
    std::vector<UniqueFd> handles;
    bool truncated = false;  // larger than the buffer, or with more handles than a start's
};

// The next request on `socket`, read into `buffer` without waiting.
ReceivedRequest receive_request(int socket, std::span<char> buffer);

// The launch that a start request asks for, with the standard handles that came with it
// and `tied_to` as the parent whose end kills the child; nothing when the request is
// not well formed.
std::optional<Launch> launch_of(std::string_view request,
                                std::span<UniqueFd, kStartHandles> handles, pid_t tied_to);

class JobLink;

// What the host knows of one member: filled from the keeper's reports.
struct JobMember {
    std::shared_ptr<JobLink> link;
    // Guarded by the link's lock.
    std::optional<ExitStatus> end = std::nullopt;
    bool end_told = false;
    bool keeper_gone = false;
};

// The host's side: sends the requests and reads the keeper's reports, as they are
// needed; nothing reads in the background.
class JobLink : public std::enable_shared_from_this<JobLink> {
  public:
    explicit JobLink(UniqueFd socket) : socket_(std::move(socket)) {}

    // Has the keeper start `launch` as a member; waits a bounded time for its answer.
    base::Result<ChildProcess> start(const Launch& launch);
    // Asks the keeper to kill every member and all they started; does not wait.
    void terminate();
    // The keeper sees the host's end: it kills the job and ends once the job is gone.
    void end_requests();
    // Without waiting: how `member` ended, once; nothing while it runs.
    base::Result<std::optional<ExitStatus>> poll(JobMember& member);
    // Whether the keeper has ended, so that the job can take no more members.
    bool keeper_gone();

  private:
    // The next report, waiting up to `timeout` for it; nothing when none came or the
    // keeper is gone. Called with the lock held.
    std::optional<JobReport> next_report(std::chrono::milliseconds timeout);
    void note_end(const JobReport& report);
    void lose_keeper();

    std::mutex mutex_;
    UniqueFd socket_;
    std::unordered_map<pid_t, std::weak_ptr<JobMember>> running_;
    bool keeper_gone_ = false;
};

}  // namespace platform
