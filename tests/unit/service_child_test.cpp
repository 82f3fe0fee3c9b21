/*
 * Tests starting a service as a child process: its environment, output files, working folder and
 * arguments, its tie to a job, and the error texts of a failed start. A fake program is installed
 * in the service's folder and writes what it was given to its output, which lands in scanner.log.
 * The tests read that report back or look at how the child ended. The fixture's log folder must
 * exist before a start, as a start does not create it.
 */
#include <csignal>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_scanner_support.h"
#include "key_digest.h"
#include "services/child_job.h"
#include "services/service_child.h"
#include "services/service_spec.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::ExitStatus;
using testing::ElementsAre;

// The scanning service under a file name of its own, so that no test here is taken for
// a leftover of the real program's service.
class StartServiceChild : public testing::Test {
  protected:
    StartServiceChild() {
        fs::create_directories(log_folder);
        log_dir.set(log_folder);
    }

    // Only the program is swapped; the variables, the working folder and the rest stay those of
    // the real specification. The mode tells the fake what to do, such as "exit 0".
    services::ServiceSpec spec_with_mode(std::string_view mode) {
        auto spec = services::scanner_service_spec(paths, "k3y");
        spec.program = test::install_fake_service(spec.work_dir, "FakeScanner.exe", mode);
        return spec;
    }

    test::TempDir temp;
    logging::LauncherPaths paths{temp / "root", temp / "data", temp / "data" / "logs"};
    // Built from paths, which is built from temp, so these three members must stay in this order.
    fs::path log_folder = paths.log_dir;
    logging::LogDir log_dir;
    services::ChildJobCell job;
};

TEST_F(StartServiceChild, StartsItWithItsFiveVariablesAndItsOutputInItsLog) {
    const auto spec = spec_with_mode("exit 0");
    auto child = services::start_service_child(spec, job, log_dir);
    ASSERT_TRUE(child) << child.error().text;
    EXPECT_EQ(test::wait_for_end(*child), (ExitStatus{ExitStatus::Kind::exited, 0}));

    const fs::path log = log_folder / "scanner.log";
    const std::string report = test::read_all(log);
    const auto env = test::report_lines(report, "env ");
    ASSERT_GE(env.size(), 5u);
    // Other variables may be reported first, so only the last five are compared; the size check
    // above keeps end() - 5 within the vector. The key is expected as a digest, because the fake
    // does not report it in the clear.
    EXPECT_THAT(
        std::vector(env.end() - 5, env.end()),
        ElementsAre("SCANNER_NO_TRAY=1", "SCAN_OUTPUT_DIR=" + (paths.data_dir / "scans").string(),
                    "SCANNER_LOG_DIR=" + paths.log_dir.string(),
                    "SCANNER_AGENT_KEY=" + test::key_digest("k3y"),
                    std::string("BACKEND_URL=") + DUNEL_BACKEND_URL));
    EXPECT_THAT(test::report_lines(report, "fd "),
                ElementsAre("0 /dev/null", "1 " + log.string(), "2 " + log.string()));
    EXPECT_THAT(test::report_lines(report, "cwd "), ElementsAre(spec.work_dir.string()));
    EXPECT_THAT(test::report_lines(report, "args "), ElementsAre("0"));
}

TEST_F(StartServiceChild, PutsTheChildIntoTheJobWhenThereIsOne) {
    services::create_child_job(job);
    ASSERT_NE(services::child_job(job), nullptr);
    auto child = services::start_service_child(spec_with_mode("idle"), job, log_dir);
    ASSERT_TRUE(child) << child.error().text;

    services::terminate_child_job(job);
    // Ending the job must be what ends the child: it is killed by SIGKILL and does not exit by
    // itself.
    EXPECT_EQ(test::wait_for_end(*child),
              (ExitStatus{ExitStatus::Kind::killed_by_signal, SIGKILL}));
}

TEST_F(StartServiceChild, WithoutAJobTheChildIsLeftAlone) {
    auto child = services::start_service_child(spec_with_mode("idle"), job, log_dir);
    ASSERT_TRUE(child) << child.error().text;

    // No job was created, so this call has nothing to end, and the poll below must find the child
    // still running. The test then has to kill and collect it itself.
    services::terminate_child_job(job);
    EXPECT_EQ(*child->poll(), std::nullopt);
    ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
    EXPECT_TRUE(test::wait_for_end(*child));
}

TEST_F(StartServiceChild, AFolderAtTheProgramPathFailsTheStart) {
    auto spec = spec_with_mode("exit 0");
    fs::remove(spec.program);
    // A folder exists at the path but cannot be executed, which the system reports as error 13.
    fs::create_directory(spec.program);
    auto child = services::start_service_child(spec, job, log_dir);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text, "Permission denied (os error 13)");
}

TEST_F(StartServiceChild, ALogFileThatCannotBeOpenedFailsTheStart) {
    const auto spec = spec_with_mode("exit 0");
    // Removed only after the fake is installed, so the missing log folder is the one thing that
    // can fail: opening the log gives error 2.
    fs::remove_all(log_folder);
    auto child = services::start_service_child(spec, job, log_dir);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text, "No such file or directory (os error 2)");
}

}  // namespace
