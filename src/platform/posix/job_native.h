#pragma once

// The POSIX job: a thread of its own that forks every member, so that the parent-death
// signal, which fires when the forking thread ends, ties the members to the job's life
// and to the host's; and the members held as pidfds, so that a reused pid is never
// signalled.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/job.h"
#include "platform/posix/unique_fd.h"

namespace platform {

struct ProcessJob::Native {
    Native();
    ~Native();

    // Runs `task` on the job's thread and waits for it to finish there.
    void run_on_job_thread(std::function<void()> task);
    void add_member(UniqueFd pidfd);
    void kill_members();

  private:
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool closing_ = false;
    std::vector<UniqueFd> members_;
    std::thread thread_;
};

}  // namespace platform
