#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/setup.h"

namespace {

// Records the windows asked for; fails them when told to.
class WindowRecorder final : public shell::Runtime {
  public:
    std::vector<shell::WindowSpec> built;
    std::optional<std::string> failure;

    void post(std::function<void()>) override {}
    const shell::Context& context() const override { return context_; }
    std::shared_ptr<shell::Window> window(std::string_view) override { return nullptr; }
    base::Result<std::shared_ptr<shell::Window>> build_window(
        const shell::WindowSpec& spec) override {
        // Checked before the recording, so built holds only windows that were reported as made.
        if (failure) {
            return base::fail(*failure);
        }
        built.push_back(spec);
        // A null window still counts as success here; set-up is only told that the build went
        // well.
        return std::shared_ptr<shell::Window>();
    }
    int message_box(std::string_view, std::string_view, std::uint32_t) override {
        return shell::kAnswerNone;
    }

  private:
    shell::Context context_{{}, {}, shell::Assets({}), {}};
};

const logging::LauncherPaths kPaths{"/opt/dunel", "/srv/DunelAccounting",
                                    "/srv/DunelAccounting/logs"};

struct Launch {
    shell::AppHandle app;
    std::optional<logging::LauncherPaths> paths;
};

class SetupApp : public testing::Test {
  protected:
    // Runs the started thread's task at once, as the launcher would on its own thread.
    host::ThreadStarter run_now() {
        // The task runs inside the call, so launch_ is filled when setup_app returns and needs no
        // lock or wait. Both this and the launcher below capture the fixture, which has to outlive
        // them.
        return [this](std::function<void()> task) {
            ++threads_started_;
            task();
            return base::Status{};
        };
    }
    host::LauncherTask record_launch() {
        return [this](shell::AppHandle app, logging::LauncherPaths paths) {
            launch_.app = std::move(app);
            launch_.paths = std::move(paths);
        };
    }

    std::shared_ptr<WindowRecorder> runtime_ = std::make_shared<WindowRecorder>();
    int threads_started_ = 0;
    Launch launch_;
};

TEST_F(SetupApp, OpensTheMainWindowThenStartsTheLauncherWithTheHandleAndThePaths) {
    ASSERT_TRUE(host::setup_app(runtime_, kPaths, record_launch(), run_now()));

    // Stops the test when nothing was built, since front() on an empty vector is undefined.
    ASSERT_EQ(runtime_->built.size(), 1u);
    const shell::WindowSpec& spec = runtime_->built.front();
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.page, "index.html");
    EXPECT_EQ(spec.title, "Dunel Accounting");
    // Both sizes are optional, so they must be present before their fields are read.
    ASSERT_TRUE(spec.inner_size && spec.min_inner_size);
    EXPECT_EQ(spec.inner_size->width, 1280);
    EXPECT_EQ(spec.inner_size->height, 800);
    EXPECT_EQ(spec.min_inner_size->width, 1024);
    EXPECT_EQ(spec.min_inner_size->height, 640);
    EXPECT_TRUE(spec.maximized);

    EXPECT_EQ(threads_started_, 1);
    // The launcher must get the very runtime the window was built on, not another one.
    EXPECT_EQ(launch_.app, runtime_);
    ASSERT_TRUE(launch_.paths);
    EXPECT_EQ(launch_.paths->root, kPaths.root);
    EXPECT_EQ(launch_.paths->data_dir, kPaths.data_dir);
    EXPECT_EQ(launch_.paths->log_dir, kPaths.log_dir);
}

TEST_F(SetupApp, AWindowThatCannotBeBuiltIsTheFailureAndStartsNoThread) {
    runtime_->failure = "no web view";
    const auto result = host::setup_app(runtime_, kPaths, record_launch(), run_now());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "no web view");
    // The window comes first, so its failure has to end the set-up before the thread starter is
    // called.
    EXPECT_EQ(threads_started_, 0);
}

TEST_F(SetupApp, AThreadThatCannotBeStartedIsFatal) {
    const host::ThreadStarter refuse = [](std::function<void()>) {
        return base::Status(
            base::fail("failed to spawn thread: Resource temporarily unavailable (os error 11)"));
    };
    try {
        (void)host::setup_app(runtime_, kPaths, record_launch(), refuse);
        FAIL() << "no fatal error";
    } catch (const base::FatalError& error) {
        EXPECT_EQ(error.info().message,
                  "failed to spawn thread: Resource temporarily unavailable (os error 11)");
    }
    EXPECT_EQ(runtime_->built.size(), 1u);
    EXPECT_FALSE(launch_.paths);
}

}  // namespace
