/*
 * Checks what a panic leaves in launcher.log and what a fatal error does to the thread it happens
 * on. The fixture gives each test a new temporary folder with a prepared log directory. Two tests
 * call the handler directly and read the log right after it returns; the third installs it as the
 * hook and polls the file, because there the writer is a detached thread.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/fatal.h"
#include "host/panic.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The lines of `file` once it holds at least `count` of them (it is written by another
// thread), or what it holds after a generous wait.
std::string wait_for_lines(const fs::path& file, std::size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string content;
    while (std::chrono::steady_clock::now() < give_up) {
        content = test::read_all(file);
        if (static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')) >= count) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return content;
}

class PanicHook : public testing::Test {
  protected:
    void SetUp() override {
        // If this assertion fails, GoogleTest skips the test body, so no test runs with a log_dir_
        // that was not filled in.
        ASSERT_TRUE(logging::prepare_log_dir({dir_.path(), dir_.path(), dir_ / "logs"}, log_dir_));
    }
    // The hook is set through a free function and not per fixture, so without this reset it would
    // stay installed after the fixture and its log_dir_ are gone.
    void TearDown() override { base::set_panic_hook({}); }

    fs::path launcher_log() const { return dir_ / "logs/launcher.log"; }

    test::TempDir dir_;
    logging::LogDir log_dir_;
};

TEST_F(PanicHook, WritesTheDescriptionWithItsMessageOnTheNextLine) {
    const auto location = std::source_location::current();
    host::on_panic(base::PanicInfo{location, "boom"}, log_dir_);

    const std::string expected = "  PANIC: panicked at " + std::string(location.file_name()) + ":" +
                                 std::to_string(location.line()) + ":" +
                                 std::to_string(location.column()) + ":\nboom\n";
    const std::string content = test::read_all(launcher_log());
    EXPECT_EQ(content.substr(19), expected);  // after "YYYY-MM-DD hh:mm:ss"
}

TEST_F(PanicHook, APanicWithoutMessageIsOneLine) {
    host::on_panic(base::PanicInfo{std::source_location::current(), std::nullopt}, log_dir_);
    const std::string content = test::read_all(launcher_log());
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 1);
    EXPECT_NE(content.find("  PANIC: panicked at "), std::string::npos);
}

TEST_F(PanicHook, AFatalErrorOnAThreadEndsOnlyThatThread) {
    host::install_panic_hook(log_dir_);
    bool after_fatal = false;
    ASSERT_TRUE(base::spawn_detached([&] {
        base::fatal("launcher failed");
        after_fatal = true;
    }));

    // The record is complete at two lines, the description and then the message; stopping at one
    // could catch the file between them.
    const std::string content = wait_for_lines(launcher_log(), 2);
    EXPECT_NE(content.find("  PANIC: panicked at "), std::string::npos) << content;
    EXPECT_TRUE(content.ends_with(":\nlauncher failed\n")) << content;
    EXPECT_FALSE(after_fatal);
}

}  // namespace
