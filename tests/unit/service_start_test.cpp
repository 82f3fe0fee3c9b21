#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fatal.h"
#include "services/launcher.h"
#include "services/service_spec.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

// The texts of a log file's lines, without their time stamps.
std::vector<std::string> logged_texts(const fs::path& file) {
    std::vector<std::string> texts;
    // A log that was never written counts as no lines, so a test can compare it like any other.
    if (!fs::exists(file)) {
        return texts;
    }
    const std::string content = test::read_all(file);
    std::size_t start = 0;
    // Each line must end in a line feed, as the next start is taken from its position. A stamp of
    // 21 characters and a text of 7 put the line feed at 28: the text is 28 - 0 - 21 = 7 long and
    // the next line starts at 29.
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        constexpr std::size_t kStamp = std::string_view("2026-01-01 00:00:00  ").size();
        texts.push_back(content.substr(start + kStamp, end - start - kStamp));
        start = end + 1;
    }
    return texts;
}

TEST(ScannerServiceSpec, DescribesTheServiceBesideTheHost) {
    const logging::LauncherPaths paths{"/opt/dunel", "/data/DunelAccounting",
                                       "/data/DunelAccounting/logs"};
    const auto spec = services::scanner_service_spec(paths, "k3y");
    EXPECT_EQ(spec.work_dir, "/opt/dunel/services/scanner");
    EXPECT_EQ(spec.program, "/opt/dunel/services/scanner/ScannerService.exe");
    EXPECT_EQ(spec.name, "scanner");
    EXPECT_EQ(spec.image_name, "ScannerService.exe");
    EXPECT_EQ(spec.port, 5088);
    std::vector<std::string> env;
    for (const auto& [name, value] : spec.env) {
        env.push_back(name + "=" + value);
    }
    EXPECT_THAT(env,
                ElementsAre("SCANNER_NO_TRAY=1", "SCAN_OUTPUT_DIR=/data/DunelAccounting/scans",
                            "SCANNER_LOG_DIR=/data/DunelAccounting/logs", "SCANNER_AGENT_KEY=k3y",
                            std::string("BACKEND_URL=") + DUNEL_BACKEND_URL));
    // The address is set when the program is built, so only its two ends are checked, not one
    // fixed value.
    EXPECT_THAT(std::string(DUNEL_BACKEND_URL), testing::StartsWith("https://"));
    EXPECT_THAT(std::string(DUNEL_BACKEND_URL), testing::EndsWith("/api"));
}

// Joining to an empty root must not add a slash in front, which would turn the result into an
// absolute path.
TEST(ScannerServiceSpec, AnEmptyRootGivesRelativePaths) {
    const auto spec = services::scanner_service_spec({"", "/data", "/data/logs"}, "");
    EXPECT_EQ(spec.work_dir, "services/scanner");
    EXPECT_EQ(spec.program, "services/scanner/ScannerService.exe");
    EXPECT_EQ(spec.env.size(), 5u) << "an empty key still has its pair";
}

class StartServices : public testing::Test {
  protected:
    // An empty file will do: start_services only looks whether something is at the path, and the
    // supervisor here never runs it.
    void install_program() {
        fs::create_directories(program.parent_path());
        test::write_all(program, "");
    }
    void start() {
        // The log folder and the job are the fixture's own, so tests can look at them afterwards.
        // The two lambdas read key and supervisor_start when they are called, so a test has to set
        // them before start().
        services::start_services(
            paths, {.log_dir = log_dir,
                    .child_job = job,
                    .read_scanner_key = [this] { return key; },
                    .start_supervisor = [this](services::ServiceSpec spec) -> base::Status {
                        // Kept before the answer is given, so a refused specification is recorded
                        // too.
                        supervised.push_back(std::move(spec));
                        return supervisor_start;
                    }});
    }
    std::vector<std::string> launcher_lines() {
        return logged_texts(paths.log_dir / "launcher.log");
    }
    std::string startup_line() const {
        return "Dunel Accounting starting, root = " + paths.root.string();
    }

    test::TempDir temp;
    // Uses temp, and program below uses paths, so the order of these members matters.
    logging::LauncherPaths paths{temp / "root", temp / "data", temp / "data" / "logs"};
    fs::path program = paths.root / "services" / "scanner" / "ScannerService.exe";
    logging::LogDir log_dir;
    services::ChildJobCell job;
    std::string key = std::string(64, 'a');
    base::Status supervisor_start;
    std::vector<services::ServiceSpec> supervised;
};

TEST_F(StartServices, HandsTheScannerToASupervisorInTheJob) {
    install_program();
    start();
    EXPECT_THAT(launcher_lines(), ElementsAre(startup_line()));
    ASSERT_EQ(supervised.size(), 1u);
    EXPECT_EQ(supervised[0].program, program);
    // The fourth pair is SCANNER_AGENT_KEY, after the tray, output and log variables; a change in
    // their order breaks this index.
    EXPECT_EQ(supervised[0].env[3].value, key);
    ASSERT_NE(job.get(), nullptr) << "the job is made before the supervisor starts";
    // The cell being filled is not enough: the job it holds must itself exist.
    EXPECT_NE(job.get()->get(), nullptr);
}

TEST_F(StartServices, PreparesTheLogFolderWhenStartUpCouldNot) {
    install_program();
    start();
    // The fixture never sets log_dir, so a value here can only come from start_services.
    ASSERT_NE(log_dir.get(), nullptr);
    EXPECT_EQ(*log_dir.get(), paths.log_dir);
    EXPECT_THAT(launcher_lines(), ElementsAre(startup_line()));
}

TEST_F(StartServices, KeepsAnAlreadyPreparedLogFolder) {
    install_program();
    const fs::path other = temp / "elsewhere";
    fs::create_directories(other);
    // A folder set before the start wins: the log goes there, and the usual folder is not even
    // created.
    log_dir.set(other);
    start();
    EXPECT_THAT(logged_texts(other / "launcher.log"), ElementsAre(startup_line()));
    EXPECT_FALSE(fs::exists(paths.log_dir));
}

TEST_F(StartServices, WithoutALogFolderStartsNothing) {
    install_program();
    // With a plain file at the data folder's path, the log folder below it cannot be made. That
    // step comes first, so neither a job nor a supervisor follows.
    test::write_all(paths.data_dir, "a file where the data folder should be");
    start();
    EXPECT_EQ(log_dir.get(), nullptr);
    EXPECT_EQ(job.get(), nullptr);
    EXPECT_THAT(supervised, IsEmpty());
}

TEST_F(StartServices, WithoutAKeyTheScannerIsNotStarted) {
    install_program();
    // An empty key is how the reader reports failure. The program is installed, so the key alone
    // stops the start.
    key.clear();
    start();
    EXPECT_THAT(launcher_lines(), ElementsAre(startup_line(),
                                              "scanner not started: could not create its access "
                                              "key"));
    EXPECT_THAT(supervised, IsEmpty());
}

TEST_F(StartServices, AMissingProgramIsSkipped) {
    start();
    EXPECT_THAT(launcher_lines(), ElementsAre(startup_line(), "scanner not found at " +
                                                                  program.string() + ", skipped"));
    EXPECT_THAT(supervised, IsEmpty());
}

TEST_F(StartServices, AFolderAtTheProgramPathPassesTheCheck) {
    // The check asks only whether the path exists, so a folder passes and reaches the supervisor.
    // The failure comes later, when the child is started.
    fs::create_directories(program);
    start();
    EXPECT_THAT(launcher_lines(), ElementsAre(startup_line()));
    EXPECT_EQ(supervised.size(), 1u);
}

TEST_F(StartServices, ASupervisorThreadThatCannotStartIsFatal) {
    install_program();
    supervisor_start =
        base::fail("failed to spawn thread: Resource temporarily unavailable (os error 11)");
    EXPECT_THROW(start(), base::FatalError);
}

}  // namespace
