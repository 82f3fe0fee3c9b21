/*
 * Runs a job's tasks on one dedicated thread and kills the member processes when the job ends.
 * Callers queue a task, wake the thread and block until the task is done; queue and member list
 * share one mutex.
 */
#include "platform/job.h"

#include <algorithm>
#include <csignal>
#include <system_error>
#include <utility>

#include "base/fatal.h"
#include "platform/posix/job_native.h"
#include "platform/posix/pidfd.h"

namespace platform {
// The thread is the last field, so the mutex, queue and flag that serve uses exist before it
// starts.
ProcessJob::Native::Native() : thread_([this] { base::run_guarded([this] { serve(); }); }) {}

ProcessJob::Native::~Native() {
    kill_members();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ProcessJob::Native::run_on_job_thread(std::function<void()> task) {
    std::packaged_task<void()> packaged(std::move(task));
    auto done = packaged.get_future();
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(packaged));
    }
    wake_.notify_all();
    // Rethrows here what the task threw. Called from the job's own thread, this would wait
    // forever.
    done.get();
}

void ProcessJob::Native::add_member(UniqueFd pidfd) {
    std::lock_guard lock(mutex_);
    // Drops ended members, so that a long-lived job does not pile up descriptors.
    std::erase_if(members_, [](const UniqueFd& member) { return process_ended(member.get(), 0); });
    members_.push_back(std::move(pidfd));
}

void ProcessJob::Native::kill_members() {
    std::lock_guard lock(mutex_);
    for (const UniqueFd& member : members_) {
        ::pidfd_send_signal(member.get(), SIGKILL, nullptr, 0);
    }
}

void ProcessJob::Native::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
        // Closing alone does not end the loop: queued tasks run first, so their callers are not
        // left waiting.
        if (tasks_.empty()) {
            return;
        }
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked, so that others can queue tasks or kill members while this one runs.
        lock.unlock();
        task();
        lock.lock();
    }
}

base::Result<std::unique_ptr<ProcessJob>> ProcessJob::create() {
    try {
        return std::make_unique<ProcessJob>(std::make_unique<Native>());
    } catch (const std::system_error& error) {
        return base::fail(std::string("cannot create the job's thread: ") + error.what());
    }
}

ProcessJob::ProcessJob(std::unique_ptr<Native> native) : native_(std::move(native)) {}

ProcessJob::~ProcessJob() = default;

void ProcessJob::terminate() {
    native_->kill_members();
}

}  // namespace platform
