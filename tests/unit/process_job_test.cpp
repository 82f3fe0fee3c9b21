#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_scanner_support.h"
#include "platform/job.h"
#include "platform/posix/pidfd.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::ExitStatus;
using platform::UniqueFd;
using testing::ElementsAre;

const ExitStatus kKilled{ExitStatus::Kind::killed_by_signal, SIGKILL};
const ExitStatus kExitedZero{ExitStatus::Kind::exited, 0};

// The child's working folder is the one that holds the program, which the "cwd " line of the
// report later confirms. The empty env adds nothing to what the child inherits.
platform::ProcessSpec spec_for(const fs::path& program, const fs::path& output) {
    return platform::ProcessSpec{
        .program = program, .work_dir = program.parent_path(), .env = {}, .output_file = output};
}

class StartProcess : public testing::Test {
  protected:
    test::TempDir temp;
    fs::path output = temp / "out.log";
};

TEST_F(StartProcess, GivesTheChildOnlyItsFolderNullInputAndTheOutputFile) {
    const fs::path program = test::install_fake_service(temp / "service", "Fake.exe", "exit 0");
    // Content from before the start shows whether the output file is appended to or truncated.
    test::write_all(output, "earlier\n");
    // Not closed on exec: the child must not get it all the same.
    const UniqueFd inheritable(::open("/dev/zero", O_RDONLY));
    ASSERT_TRUE(inheritable);

    auto child = platform::start_process(spec_for(program, output));
    ASSERT_TRUE(child) << child.error().text;
    EXPECT_EQ(test::wait_for_end(*child), kExitedZero);

    const std::string report = test::read_all(output);
    EXPECT_TRUE(report.starts_with("earlier\n")) << "appended";
    // ElementsAre wants exactly these entries in this order, so the inherited /dev/zero descriptor
    // would fail the test as a fourth one. Each entry is what follows the prefix on its line.
    EXPECT_THAT(test::report_lines(report, "fd "),
                ElementsAre("0 /dev/null", "1 " + output.string(), "2 " + output.string()));
    EXPECT_THAT(test::report_lines(report, "cwd "), ElementsAre(program.parent_path().string()));
    EXPECT_THAT(test::report_lines(report, "args "), ElementsAre("0"));
    EXPECT_THAT(test::report_lines(report, "session-leader "), ElementsAre("yes"));
    // The line consists of the prefix alone, so one empty remainder means that it was found once.
    EXPECT_THAT(test::report_lines(report, "errors go here too"), ElementsAre(""));
}

TEST_F(StartProcess, SetsItsVariablesOverTheHostsEnvironmentInOrder) {
    const fs::path program = test::install_fake_service(temp / "service", "Fake.exe", "exit 0");
    ::setenv("DUNEL_INHERITED", "kept", 1);
    ::setenv("DUNEL_REPLACED", "host", 1);
    auto spec = spec_for(program, output);
    // DUNEL_REPLACED is set by the host and twice here: the last value wins, in the place the
    // host's entry had. Names differ by case, so dunel_replaced is a variable of its own, and
    // "a=b" shows that a value may contain an equals sign.
    spec.env = {{"DUNEL_REPLACED", "first"},
                {"dunel_replaced", "other name"},
                {"DUNEL_ADDED", "a=b"},
                {"DUNEL_REPLACED", "last"}};

    auto child = platform::start_process(spec);
    ASSERT_TRUE(child) << child.error().text;
    ASSERT_TRUE(test::wait_for_end(*child));

    const auto env = test::report_lines(test::read_all(output), "env ");
    // The rest of the environment depends on the machine that runs the test, so only the entries
    // with the test's own prefixes are compared.
    const auto dunel = [&] {
        std::vector<std::string> ours;
        for (const auto& entry : env) {
            if (entry.starts_with("DUNEL_") || entry.starts_with("dunel_")) {
                ours.push_back(entry);
            }
        }
        return ours;
    }();
    EXPECT_THAT(dunel, ElementsAre("DUNEL_INHERITED=kept", "DUNEL_REPLACED=last",
                                   "dunel_replaced=other name", "DUNEL_ADDED=a=b"));
}

// An ignored signal stays ignored across an exec, a blocked one blocked; the host has
// both kinds (GLib has it ignore SIGPIPE).
TEST_F(StartProcess, StartsTheChildWithEverySignalAtItsDefault) {
    const fs::path program = test::install_fake_service(temp / "service", "Fake.exe", "exit 0");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction pipe_before {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &pipe_before), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t mask_before;
    // A signal mask belongs to a thread, and a forked child starts with the mask of the thread
    // that forked it. Blocking SIGUSR1 on this thread is therefore enough to put the child at risk
    // of inheriting it.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &mask_before), 0);

    // Both signal settings are put back before the first assertion on the child. A failed ASSERT
    // returns from the test at once and would otherwise leave SIGPIPE ignored and SIGUSR1 blocked
    // for the tests that follow.
    auto child = platform::start_process(spec_for(program, output));
    ::pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
    ::sigaction(SIGPIPE, &pipe_before, nullptr);
    ASSERT_TRUE(child) << child.error().text;
    ASSERT_TRUE(test::wait_for_end(*child));

    const std::string report = test::read_all(output);
    // The masks are hexadecimal with signal n at bit n - 1. An ignored SIGPIPE, signal 13, would
    // show as 0000000000001000.
    EXPECT_THAT(test::report_lines(report, "SigIgn:\t"), ElementsAre("0000000000000000"));
    EXPECT_THAT(test::report_lines(report, "SigBlk:\t"), ElementsAre("0000000000000000"));
}

// One start that must fail. The paths are relative because the temporary folder does not exist
// until the test runs.
struct StartFailure {
    std::string name;
    std::string program;  // under the temp folder
    std::string output;   // under the temp folder
    std::string error;
};

class StartProcessFailure : public testing::TestWithParam<StartFailure> {};

TEST_P(StartProcessFailure, GivesTheSystemsReason) {
    test::TempDir temp;
    test::install_fake_service(temp / "service", "Fake.exe", "exit 0");
    // Executing a folder is refused with "Permission denied", unlike a missing file, so this case
    // needs a real folder under the program's name.
    fs::create_directories(temp / "service" / "Folder.exe");
    const auto& failure = GetParam();
    auto child = platform::start_process(
        spec_for(temp / "service" / failure.program, temp / failure.output));
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text, failure.error);
}

INSTANTIATE_TEST_SUITE_P(Failures, StartProcessFailure,
                         testing::Values(StartFailure{"program_missing", "Missing.exe", "out.log",
                                                      "No such file or directory (os error 2)"},
                                         StartFailure{"program_is_a_folder", "Folder.exe",
                                                      "out.log", "Permission denied (os error 13)"},
                                         StartFailure{"output_file_cannot_be_opened", "Fake.exe",
                                                      "no/such/out.log",
                                                      "No such file or directory (os error 2)"}),
                         [](const auto& info) { return info.param.name; });

// A host started with its standard handles closed: the descriptors it opens for a start
// take their numbers, and none of them may be the one the child replaces.
TEST_F(StartProcess, AHostWithoutStandardHandlesStillLearnsWhyAStartFailed) {
    int answer[2];
    ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    // The forked host must not return into GoogleTest, or the test would go on in two processes.
    // It leaves through _exit, which also skips the destructors of the fixture it shares a folder
    // with.
    if (host == 0) {
        for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            ::close(standard);
        }
        // With 0, 1 and 2 free, the next descriptors opened get exactly those numbers, as the
        // system hands out the lowest free one.
        const auto child = platform::start_process(spec_for(temp / "Missing.exe", output));
        const std::string text = child ? "started" : child.error().text;
        ::_exit(::write(answer[1], text.data(), text.size()) < 0 ? 1 : 0);
    }
    ::close(answer[1]);
    // The parent has just closed its copy of the write end. While a copy stayed open here, the
    // read loop below would never see the end of the stream.
    const UniqueFd answer_read(answer[0]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = ::read(answer_read.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_EQ(::waitpid(host, nullptr, 0), host);
    EXPECT_EQ(text, "No such file or directory (os error 2)");
}

TEST_F(StartProcess, APollAfterTheEndFails) {
    const fs::path program = test::install_fake_service(temp / "service", "Fake.exe", "exit 7");
    auto child = platform::start_process(spec_for(program, output));
    ASSERT_TRUE(child);
    EXPECT_EQ(test::wait_for_end(*child), (ExitStatus{ExitStatus::Kind::exited, 7}));
    // A poll has three outcomes: an error, an empty optional while the child runs, and its exit
    // status. The wait has already collected the status, so a further poll is an error and not a
    // repeated 7.
    EXPECT_FALSE(child->poll());
}

// The ways in which the stand-in's helper leaves its service's process group.
const std::vector<std::string> kHelperKinds = {"group", "session", "orphan"};

// The time within which every process of an ended job must be gone.
constexpr int kJobEndBoundMs = 2000;

// A process that the test did not start, held by a pidfd from now on.
UniqueFd pin(int pid) {
    return UniqueFd(::pidfd_open(pid, 0));
}

// The parent of process `pid`, from /proc.
int parent_of(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    char state = 0;
    int parent = 0;
    fields >> state >> parent;
    return parent;
}

class Job : public testing::Test {
  protected:
    platform::ChildProcess start_idle(platform::ProcessJob* job) { return start(job, "idle"); }

    // A member of `job` that has started a helper of `kind`, and the helper.
    struct WithHelper {
        platform::ChildProcess member;
        UniqueFd helper;
        int helper_pid;
    };
    WithHelper start_with_helper(platform::ProcessJob* job, const std::string& kind) {
        auto member = start(job, "with-helper " + kind + " idle");
        const auto helper = test::wait_for_helper(output_);
        EXPECT_TRUE(helper) << "the service started no helper";
        return {member, pin(helper.value_or(-1)), helper.value_or(-1)};
    }

    test::TempDir temp;

  private:
    platform::ChildProcess start(platform::ProcessJob* job, const std::string& mode) {
        const fs::path folder = temp / ("service" + std::to_string(count_++));
        const fs::path program = test::install_fake_service(folder, "Fake.exe", mode);
        output_ = folder / "out.log";
        auto child = platform::start_process(spec_for(program, output_), job);
        EXPECT_TRUE(child) << child.error().text;
        return child.value();  // throws, failing the test, when the start failed
    }

    int count_ = 0;
    fs::path output_;
};

TEST_F(Job, TerminateEndsItsMembersAndNoOtherProcess) {
    auto job = platform::ProcessJob::create();
    ASSERT_TRUE(job);
    auto member = start_idle(job->get());
    auto outsider = start_idle(nullptr);

    (*job)->terminate();
    EXPECT_EQ(test::wait_for_end(member), kKilled);
    // Checked after the member's end was seen, so the termination has already taken effect when
    // the outsider is found running.
    EXPECT_EQ(*outsider.poll(), std::nullopt);

    ::kill(static_cast<pid_t>(outsider.pid()), SIGKILL);
    EXPECT_EQ(test::wait_for_end(outsider), kKilled);
}

TEST_F(Job, ItsMembersEndWhenItGoes) {
    auto job = platform::ProcessJob::create();
    ASSERT_TRUE(job);
    auto member = start_idle(job->get());
    // Destroys the job without a call to terminate: letting go of it must be enough to end the
    // members.
    job->reset();
    EXPECT_EQ(test::wait_for_end(member), kKilled);
}

TEST_F(Job, AMemberOutlivesTheThreadThatStartedIt) {
    auto job = platform::ProcessJob::create();
    ASSERT_TRUE(job);
    std::optional<platform::ChildProcess> member;
    // On Linux a parent-death signal is sent when the thread that created the child ends, not the
    // whole process. The join makes that happen while the job still lives, and the member has to
    // survive it.
    std::thread([&] { member = start_idle(job->get()); }).join();
    // A pidfd lets the test watch for the end without collecting the exit status, which is still
    // there for wait_for_end below.
    const UniqueFd member_fd(::pidfd_open(static_cast<pid_t>(member->pid()), 0));

    EXPECT_FALSE(platform::process_ended(member_fd.get(), 300));
    (*job)->terminate();
    EXPECT_EQ(test::wait_for_end(*member), kKilled);
}

TEST_F(Job, TellsHowAMemberEndedOnce) {
    auto job = platform::ProcessJob::create();
    ASSERT_TRUE(job);
    const fs::path program = test::install_fake_service(temp / "exits", "Fake.exe", "exit 7");
    auto member = platform::start_process(spec_for(program, temp / "out.log"), job->get());
    ASSERT_TRUE(member) << member.error().text;

    EXPECT_EQ(test::wait_for_end(*member), (ExitStatus{ExitStatus::Kind::exited, 7}));
    EXPECT_FALSE(member->poll());
}

TEST_F(Job, AMemberThatCannotStartGivesTheSystemsReason) {
    auto job = platform::ProcessJob::create();
    ASSERT_TRUE(job);
    auto member =
        platform::start_process(spec_for(temp / "Missing.exe", temp / "out.log"), job->get());
    ASSERT_FALSE(member);
    EXPECT_EQ(member.error().text, "No such file or directory (os error 2)");
}

// Should its keeper be killed, the job's members go with it, and a later child runs
// outside the job, as one whose assignment failed. The host learns that the keeper is
// gone from a poll of a member or, when it polled none since, from the next start.
class JobWhoseKeeperIsKilled : public Job, public testing::WithParamInterface<bool> {};

TEST_P(JobWhoseKeeperIsKilled, EndsItsMembersAndNewChildrenRunOutsideIt) {
    const bool polled_before_the_start = GetParam();
    auto job = platform::ProcessJob::create();
    ASSERT_TRUE(job);
    auto member = start_idle(job->get());
    const UniqueFd member_fd = pin(static_cast<int>(member.pid()));
    // A parent that could not be read must never become kill(0), which ends our own group.
    const int keeper = parent_of(member.pid());
    ASSERT_GT(keeper, 1);
    ASSERT_EQ(::kill(keeper, SIGKILL), 0);

    EXPECT_TRUE(platform::process_ended(member_fd.get(), kJobEndBoundMs));
    if (polled_before_the_start) {
        EXPECT_FALSE(member.poll()) << "nobody can tell how it ended";
    }

    auto outsider = start_idle(job->get());
    EXPECT_EQ(parent_of(outsider.pid()), ::getpid());
    EXPECT_FALSE(member.poll()) << "nobody can tell how it ended";
    (*job)->terminate();
    EXPECT_EQ(*outsider.poll(), std::nullopt);
    ::kill(static_cast<pid_t>(outsider.pid()), SIGKILL);
    EXPECT_EQ(test::wait_for_end(outsider), kKilled);
}

INSTANTIATE_TEST_SUITE_P(HostLearnsIt, JobWhoseKeeperIsKilled, testing::Bool(),
                         [](const auto& info) {
                             return info.param ? "FromAPoll" : "FromTheNextStart";
                         });

class JobWithHelper : public Job, public testing::WithParamInterface<std::string> {};

TEST_P(JobWithHelper, TerminateEndsWhatItsMemberStarted) {
    auto job = platform::ProcessJob::create();
    ASSERT_TRUE(job);
    auto started = start_with_helper(job->get(), GetParam());
    ASSERT_TRUE(started.helper);

    (*job)->terminate();
    EXPECT_TRUE(platform::process_ended(started.helper.get(), kJobEndBoundMs));
    EXPECT_EQ(test::wait_for_end(started.member), kKilled);
}

TEST_P(JobWithHelper, WhatItsMemberStartedEndsWhenItGoes) {
    auto job = platform::ProcessJob::create();
    ASSERT_TRUE(job);
    auto started = start_with_helper(job->get(), GetParam());
    ASSERT_TRUE(started.helper);

    job->reset();
    EXPECT_TRUE(platform::process_ended(started.helper.get(), kJobEndBoundMs));
    EXPECT_EQ(test::wait_for_end(started.member), kKilled);
}

INSTANTIATE_TEST_SUITE_P(HelperKinds, JobWithHelper, testing::ValuesIn(kHelperKinds),
                         [](const auto& info) { return info.param; });

// Whether process group `group` has no process left within `bound_ms`.
bool group_ends(int group, int bound_ms) {
    for (int waited = 0; waited <= bound_ms; waited += 5) {
        if (::kill(-group, 0) != 0 && errno == ESRCH) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A helper that forks on and on, each parent ending at once, is a new process with a new
// parent every few microseconds; its process group alone stays.
TEST_F(Job, TerminateEndsAHelperThatKeepsChangingItsPidAndParent) {
    auto job = platform::ProcessJob::create();
    ASSERT_TRUE(job);
    auto started = start_with_helper(job->get(), "hopper");
    // The group may be killed at the end: never kill(-1) or kill(0), which reach far more.
    ASSERT_GT(started.helper_pid, 1);

    (*job)->terminate();
    const bool ended = group_ends(started.helper_pid, kJobEndBoundMs);
    EXPECT_TRUE(ended);
    if (!ended) {
        ::kill(-started.helper_pid, SIGKILL);  // all at once: nothing hops on after a failure
    }
    EXPECT_EQ(test::wait_for_end(started.member), kKilled);
}

// A host of its own, forked from the test: it starts the service, in a job or not, tells
// the service's pid and waits to be killed. The service has started a helper.
class KilledHost : public testing::TestWithParam<std::tuple<bool, std::string>> {};

TEST_P(KilledHost, TakesItsJobsWholeTreeAlong) {
    const auto& [in_job, helper_kind] = GetParam();
    test::TempDir temp;
    const fs::path program = test::install_fake_service(temp / "service", "Fake.exe",
                                                        "with-helper " + helper_kind + " idle");
    const fs::path output = temp / "out.log";
    int pids[2];
    ASSERT_EQ(::pipe(pids), 0);
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
        auto job = platform::ProcessJob::create();
        auto child = platform::start_process(spec_for(program, output),
                                             in_job && job ? job->get() : nullptr);
        const pid_t service = child ? static_cast<pid_t>(child->pid()) : -1;
        (void)::write(pids[1], &service, sizeof service);
        for (;;) {
            ::pause();
        }
    }
    ::close(pids[1]);
    pid_t service = -1;
    (void)::read(pids[0], &service, sizeof service);
    ::close(pids[0]);
    const UniqueFd service_fd = pin(service);
    const UniqueFd helper_fd = pin(test::wait_for_helper(output).value_or(-1));

    ::kill(host, SIGKILL);
    ASSERT_EQ(::waitpid(host, nullptr, 0), host);
    ASSERT_TRUE(service_fd) << "the host could not start the service";
    ASSERT_TRUE(helper_fd) << "the service started no helper";

    for (const UniqueFd* process : {&service_fd, &helper_fd}) {
        if (in_job) {
            EXPECT_TRUE(platform::process_ended(process->get(), kJobEndBoundMs));
        } else {
            EXPECT_FALSE(platform::process_ended(process->get(), 300))
                << "outside the job it outlives its host";
            ::pidfd_send_signal(process->get(), SIGKILL, nullptr, 0);
            EXPECT_TRUE(platform::process_ended(process->get(), 10'000));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(InJobOrNot, KilledHost,
                         testing::Combine(testing::Bool(), testing::ValuesIn(kHelperKinds)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "InJob"
                                                                        : "OutsideAnyJob") +
                                    "_" + std::get<1>(info.param);
                         });

TEST_F(Job, KillByNameEndsEveryProcessOfThatImageAndWaits) {
    const std::string name = "leftover-" + std::to_string(::getpid()) + ".exe";
    auto start_named = [&](const std::string& file_name, int n) {
        const fs::path program =
            test::install_fake_service(temp / ("named" + std::to_string(n)), file_name, "idle");
        auto child = platform::start_process(spec_for(program, temp / "out.log"));
        EXPECT_TRUE(child) << child.error().text;
        return *child;
    };
    auto first = start_named(name, 1);
    auto second = start_named(name, 2);
    auto other = start_named("other-" + name, 3);

    platform::kill_processes_named(name, std::chrono::seconds(10));
    // Already gone: a poll that does not wait finds both ended.
    EXPECT_EQ(*first.poll(), kKilled);
    EXPECT_EQ(*second.poll(), kKilled);
    EXPECT_EQ(*other.poll(), std::nullopt);

    ::kill(static_cast<pid_t>(other.pid()), SIGKILL);
    EXPECT_EQ(test::wait_for_end(other), kKilled);
}

}  // namespace
