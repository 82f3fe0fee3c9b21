/*
 * Runs host_main with a fake shell and checks the order of the startup steps, the thread that
 * builds the context, and what a fatal error leaves in the log. The fakes and the callbacks in
 * StartupParts write into one Trace owned by the fixture, which the test reads after host_main has
 * been left. A successful start ends in an exception thrown from the fake run; fatal paths end the
 * process and are therefore run as death tests, which leave their evidence in the log file.
 */
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fatal.h"
#include "host/host_main.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// What the fake shell saw, in order.
struct Trace {
    // Step names in call order. Nothing locks the trace although build_context writes to it from
    // another thread, so it relies on the main thread recording nothing while the context is being
    // built.
    std::vector<std::string> steps;
    bool log_dir_ready_first = false;
    bool panic_hook_ready_first = false;
    std::thread::id context_thread;
    std::size_t context_stack = 0;
    bool context_done = false;
    // Copied on entry to build, since context_done alone would be true at the end of the run
    // whatever the order had been.
    bool context_done_before_build = false;
};

// Thrown by FakeApp::run, which may not return, to bring control out of host_main and back to the
// test.
struct RunReached {};

class FakeApp final : public shell::App {
  public:
    explicit FakeApp(Trace& trace) : trace_(trace) {}
    shell::AppHandle handle() override { return nullptr; }
    [[noreturn]] void run(shell::RunEventHook) override {
        trace_.steps.push_back("run");
        throw RunReached{};
    }

  private:
    Trace& trace_;
};

class FakeBuilder final : public shell::Builder {
  public:
    // With a build_failure, build records its step and then fails with that text; with nullopt it
    // hands out a FakeApp. The trace is held by reference and must outlive the builder and the
    // app.
    FakeBuilder(Trace& trace, std::optional<std::string> build_failure)
        : trace_(trace), build_failure_(std::move(build_failure)) {}
    Builder& plugin(std::unique_ptr<shell::Plugin>) override { return note("plugin"); }
    Builder& invoke_handler(shell::InvokeHandler) override { return note("invoke_handler"); }
    Builder& on_page_load(shell::PageLoadHook) override { return note("on_page_load"); }
    Builder& setup(shell::SetupHook hook) override {
        setup_hook_ = std::move(hook);
        return note("setup");
    }
    base::Result<std::unique_ptr<shell::App>> build(shell::Context) override {
        trace_.steps.push_back("build");
        trace_.context_done_before_build = trace_.context_done;
        if (build_failure_) {
            return base::fail(*build_failure_);
        }
        return std::make_unique<FakeApp>(trace_);
    }

  private:
    Builder& note(const char* step) {
        trace_.steps.push_back(step);
        return *this;
    }

    Trace& trace_;
    std::optional<std::string> build_failure_;
    shell::SetupHook setup_hook_;
};

// Whether `steps` holds `expected` in this order, each once, with other steps between.
bool in_order(const std::vector<std::string>& steps, const std::vector<std::string>& expected) {
    auto next = steps.begin();
    for (const std::string& step : expected) {
        // Counting first rejects a repeated step, which the search below would pass over.
        if (std::count(steps.begin(), steps.end(), step) != 1) {
            return false;
        }
        // The search resumes at the previous match, so an earlier step is not found again. For
        // steps a, x, b the expectation a, b matches at 0 and 2, while b, a matches at 2 and then
        // runs to the end.
        next = std::find(next, steps.end(), step);
        if (next == steps.end()) {
            return false;
        }
    }
    return true;
}

// pthread_getattr_np, a GNU extension, fills in the attributes of the running thread, so this
// reports the size the calling thread really has. It has to be called on the thread in question.
std::size_t own_stack_size() {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

class HostMain : public testing::Test {
  protected:
    // Points the program's data folder into the temporary directory, so the log folder that
    // host_main creates is the one log_dir() names.
    void SetUp() override { ::setenv("ProgramData", dir_.path().c_str(), 1); }
    void TearDown() override {
        // The hook is process-wide state and would otherwise carry over into the next test.
        base::set_panic_hook({});
        ::unsetenv("ProgramData");
    }

    fs::path log_dir() const { return dir_ / "DunelAccounting/logs"; }
    std::string launcher_log() const { return test::read_all(log_dir() / "launcher.log"); }

    // The callbacks capture the fixture, so the parts must not outlive the test. make_builder
    // takes its readings at the moment it is called, which shows what host_main had finished
    // before touching the shell.
    host::StartupParts parts(std::optional<std::string> build_failure = std::nullopt) {
        return host::StartupParts{
            .make_builder =
                [this, build_failure] {
                    trace_.steps.push_back("make_builder");
                    trace_.log_dir_ready_first =
                        log_dir_.get() != nullptr && fs::is_directory(log_dir());
                    // The hook is in place when a fatal error reaches "launcher.log".
                    base::run_guarded([] { base::fatal("probe"); });
                    // Reaching this line means run_guarded contained the fatal error. The message
                    // is expected on a line of its own, after a header ending in a colon.
                    trace_.panic_hook_ready_first = launcher_log().ends_with(":\nprobe\n");
                    return std::make_unique<FakeBuilder>(trace_, build_failure);
                },
            .assets = shell::Assets({}),
            .build_context =
                [this](shell::Assets assets) {
                    trace_.steps.push_back("build_context");
                    trace_.context_thread = std::this_thread::get_id();
                    trace_.context_stack = own_stack_size();
                    trace_.context_done = true;
                    return shell::Context{{}, {}, assets, {}};
                },
            .log_dir = log_dir_,
        };
    }

    test::TempDir dir_;
    logging::LogDir log_dir_;
    Trace trace_;
};

TEST_F(HostMain, PreparesLoggingAndThePanicHookBeforeTheShellAndBuildsTheContextFirst) {
    EXPECT_THROW(host::host_main(parts()), RunReached);

    ASSERT_FALSE(trace_.steps.empty());
    // Checked separately because in_order tolerates unlisted steps, even ahead of the first
    // expected one.
    EXPECT_EQ(trace_.steps.front(), "make_builder");
    EXPECT_TRUE(in_order(trace_.steps, {"make_builder", "plugin", "invoke_handler", "on_page_load",
                                        "setup", "build_context", "build", "run"}))
        << testing::PrintToString(trace_.steps);
    EXPECT_TRUE(trace_.log_dir_ready_first);
    EXPECT_TRUE(trace_.panic_hook_ready_first);
    EXPECT_NE(trace_.context_thread, std::this_thread::get_id());
    EXPECT_EQ(trace_.context_stack, host::kContextThreadStack);
    EXPECT_TRUE(trace_.context_done_before_build);
}

TEST_F(HostMain, AFailedBuildIsFatalWithTheShellsError) {
    // The statement runs in a child process, so its changes to trace_ are lost here, but the log
    // file it wrote remains on disk. The empty pattern accepts whatever goes to stderr.
    EXPECT_EXIT(host::host_main(parts("cannot open display: ")), testing::ExitedWithCode(101), "");
    const std::string log = launcher_log();
    EXPECT_NE(log.find("  PANIC: panicked at "), std::string::npos) << log;
    // The end of the log is compared because the probe from make_builder has already left an entry
    // before this one.
    EXPECT_TRUE(log.ends_with(":\nerror while building Dunel Accounting: cannot open display: \n"))
        << log;
}

TEST_F(HostMain, AFatalErrorWhileBuildingTheContextEndsTheProcessBeforeTheApplication) {
    auto failing = parts();
    // Fails on the context thread, yet the whole process has to exit with 101 instead of going on
    // to build the application.
    failing.build_context = [](shell::Assets) -> shell::Context {
        base::fatal("not a semantic version");
    };
    EXPECT_EXIT(host::host_main(std::move(failing)), testing::ExitedWithCode(101),
                "application context could not be built");
    const std::string log = launcher_log();
    EXPECT_TRUE(log.ends_with(":\nnot a semantic version\n")) << log;
    EXPECT_EQ(log.find("error while building"), std::string::npos) << log;
}

TEST_F(HostMain, StartsWithLoggingOffWhenTheLogFolderCannotBeCreated) {
    fs::create_directories(dir_ / "DunelAccounting");
    // A plain file where the folder should be makes creating the folder fail.
    test::write_all(log_dir(), "in the way");
    auto start = parts();
    // The usual make_builder probes the panic hook through launcher.log, which cannot exist in
    // this setup, so a plain one takes its place.
    start.make_builder = [this] {
        trace_.steps.push_back("make_builder");
        return std::make_unique<FakeBuilder>(trace_, std::nullopt);
    };
    EXPECT_THROW(host::host_main(std::move(start)), RunReached);
    EXPECT_EQ(log_dir_.get(), nullptr);
    EXPECT_EQ(trace_.steps.back(), "run");
}

}  // namespace
