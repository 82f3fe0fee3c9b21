#include "platform/job.h"

#include <charconv>
#include <string_view>
#include <utility>

#include "platform/posix/job_keeper.h"
#include "platform/posix/job_native.h"

namespace platform {

base::Result<std::unique_ptr<ProcessJob>> ProcessJob::create() {
    auto link = start_job_keeper();
    if (!link) {
        return std::unexpected(link.error());
    }
    return std::make_unique<ProcessJob>(
        std::make_unique<Native>(std::make_shared<JobLink>(std::move(*link))));
}

ProcessJob::ProcessJob(std::unique_ptr<Native> native) : native_(std::move(native)) {}

// The members' watches keep the link open, so that they still learn how the members
// ended.
ProcessJob::~ProcessJob() {
    native_->link->end_requests();
}

void ProcessJob::terminate() {
    native_->link->terminate();
}

void serve_as_job_keeper_when_asked(int argc, char** argv) {
    if (argc != 3 || argv[1] != kJobKeeperArgument) {
        return;
    }
    const std::string_view link = argv[2];
    int link_fd = -1;
    std::from_chars(link.data(), link.data() + link.size(), link_fd);
    run_job_keeper(link_fd);
}

}  // namespace platform
