/*
 * Runs the hooks for a second start and for the program's exit against a fake runtime that records
 * window calls. The second-start tests compare that record with the expected steps. The exit tests
 * share a fixture whose stop flag, job cell and log folder go to the hook and are inspected
 * afterwards. Most of them start real child processes in jobs, so they can tell a service that was
 * ended from one left alone. The order they hold the hook to is stop flag, then job, then log
 * line.
 */
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_scanner_support.h"
#include "host/instance_hooks.h"
#include "platform/job.h"
#include "platform/process.h"
#include "support/fake_runtime.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using shell::RunEvent;

const shell::SecondStart kStartWithAFile{
    {"/opt/dunel/dunel-accounting", "/home/user/invoice.pdf"}, "/home/user", std::nullopt};

TEST(OnSecondInstance, BringsTheMainWindowForwardTryingEachStep) {
    // Each set names the window steps that fail, one more each time. With {"unminimize", "show"}
    // failing, set_focus must still be called, so no failure may cut the sequence short.
    const std::vector<std::vector<std::string>> failing_sets = {
        {},
        {"unminimize"},
        {"unminimize", "show"},
        {"unminimize", "show", "set_focus"},
    };
    for (const auto& failing : failing_sets) {
        auto runtime = std::make_shared<test::FakeRuntime>();
        runtime->add_window("other");
        runtime->add_window("main")->failing = failing;
        host::on_second_instance(runtime, kStartWithAFile);
        EXPECT_EQ(runtime->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}))
            << failing.size() << " failing";
    }
}

TEST(OnSecondInstance, DoesNothingWithoutTheMainWindow) {
    auto runtime = std::make_shared<test::FakeRuntime>();
    // Another window is open, so the empty call list shows that the hook does not fall back on
    // whichever window exists.
    runtime->add_window("other");
    host::on_second_instance(runtime, kStartWithAFile);
    EXPECT_TRUE(runtime->calls.empty());
}

// Fresh process-wide state for one exit, with logging into a temp folder.
class ExitHook : public ::testing::Test {
  protected:
    // Without a folder set, log lines are dropped and launcher_log() would have nothing to show.
    ExitHook() { log_dir.set(dir.path()); }

    void exit_with(RunEvent event) {
        // Leaves out the fourth member, the callback that ends the job, so these tests run the
        // default one on real jobs.
        host::on_app_exit(runtime, event, {stopping, child_job, log_dir});
    }

    // A service in `job` that runs until it is ended.
    platform::ChildProcess start_child(platform::ProcessJob* job) {
        const fs::path program = test::install_fake_service(dir / "service", "service", "idle");
        auto child = platform::start_process({program, dir.path(), {}, dir / "service.out"}, job);
        EXPECT_TRUE(child) << child.error().text;
        return *child;
    }

    std::string launcher_log() { return test::read_all(dir / "launcher.log"); }

    // Declared first, so it is built before and destroyed after the members below, one of which
    // holds its path.
    test::TempDir dir;
    logging::LogDir log_dir;
    services::StopFlag stopping{false};
    services::ChildJobCell child_job;
    shell::AppHandle runtime = std::make_shared<test::FakeRuntime>();
};

// The result has two layers: the outer one is false when the poll itself failed, the inner one is
// empty while the child runs. A failed poll counts as not running, so it cannot pass for a live
// child.
bool still_runs(platform::ChildProcess& child) {
    const auto ended = child.poll();
    return ended && !*ended;
}

TEST_F(ExitHook, SetsTheStopThenEndsTheJobThenWritesTheLine) {
    int ends = 0;
    bool stopping_at_the_end = false;
    // This start value tells a callback that never ran from one that ran while the log was still
    // empty.
    std::string log_at_the_end = "not ended";
    const auto end_child_job = [&](const services::ChildJobCell& cell) {
        // Compares addresses, because the hook must hand over the caller's own cell and not a
        // copy.
        EXPECT_EQ(&cell, &child_job);
        ++ends;
        stopping_at_the_end = stopping.load();
        log_at_the_end = launcher_log();
    };
    host::on_app_exit(runtime, RunEvent::exit, {stopping, child_job, log_dir, end_child_job});
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(stopping_at_the_end);
    EXPECT_EQ(log_at_the_end, "");
    EXPECT_TRUE(launcher_log().ends_with("  Dunel Accounting closed\n")) << launcher_log();
}

TEST_F(ExitHook, EndsTheServiceOfTheJobWhichSeesTheStopSet) {
    services::create_child_job(child_job);
    ASSERT_NE(services::child_job(child_job), nullptr);
    platform::ChildProcess child = start_child(services::child_job(child_job));

    // Watches like a supervisor: when the child ends, the stop must already be set.
    std::optional<platform::ExitStatus> status;
    bool stopping_when_it_ended = false;
    std::thread supervisor([&] {
        status = test::wait_for_end(child);
        stopping_when_it_ended = stopping.load();
    });
    exit_with(RunEvent::exit);
    // The join must come before the checks: status and stopping_when_it_ended are plain variables
    // written by the other thread.
    supervisor.join();

    ASSERT_TRUE(status);
    // The idle service does not end by itself, so death by a signal shows that the job was ended.
    EXPECT_EQ(status->kind, platform::ExitStatus::Kind::killed_by_signal);
    EXPECT_TRUE(stopping_when_it_ended);
    EXPECT_TRUE(launcher_log().ends_with("  Dunel Accounting closed\n")) << launcher_log();
}

TEST_F(ExitHook, WithoutAJobItEndsNothingAndStillWritesTheLine) {
    // A service the hook must leave alone: it belongs to no job of the hook's.
    auto other_job = platform::ProcessJob::create();
    ASSERT_TRUE(other_job);
    platform::ChildProcess bystander = start_child(other_job->get());

    // Covers both ways of having no job: a cell that was never filled, then one filled with null.
    // Each round adds a line to the same log, and ends_with looks at the last one.
    for (const bool filled_without_a_job : {false, true}) {
        if (filled_without_a_job) {
            child_job.set(nullptr);
        }
        exit_with(RunEvent::exit);
        EXPECT_TRUE(stopping.load());
        EXPECT_TRUE(launcher_log().ends_with("  Dunel Accounting closed\n"));
    }
    EXPECT_EQ(services::child_job(child_job), nullptr);  // never created here
    EXPECT_TRUE(still_runs(bystander));
}

TEST_F(ExitHook, OtherEventsChangeNothing) {
    services::create_child_job(child_job);
    platform::ChildProcess child = start_child(services::child_job(child_job));
    for (const RunEvent event : {RunEvent::ready, RunEvent::exit_requested}) {
        exit_with(event);
    }
    EXPECT_FALSE(stopping.load());
    // Asks for the file itself, since even an empty log file would count as a change here.
    EXPECT_FALSE(fs::exists(dir / "launcher.log"));
    EXPECT_TRUE(still_runs(child));
}

}  // namespace
