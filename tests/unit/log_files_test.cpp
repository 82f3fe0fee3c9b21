#include <filesystem>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "logging/log_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using logging::LogDir;

TEST(LogLine, HasTheExactBytes) {
    const platform::LocalTime time{2025, 3, 7, 9, 5, 3};
    const std::string line = logging::format_log_line(time, "x");
    EXPECT_EQ(line, "2025-03-07 09:05:03  x\n");
    // 19 characters of time, two spaces, the message "x" and the newline make 23.
    EXPECT_EQ(line.size(), 23u);
    // A year of five digits is not cut, and a newline inside the message is kept as it is.
    EXPECT_EQ(logging::format_log_line({12345, 12, 31, 23, 59, 59}, "a\nb"),
              "12345-12-31 23:59:59  a\nb\n");
}

TEST(LogLine, NoFieldValueIsCutOrOverruns) {
    constexpr int kMost = std::numeric_limits<int>::max();
    constexpr int kLeast = std::numeric_limits<int>::min();
    EXPECT_EQ(logging::format_log_line({kMost, kMost, kMost, kMost, kMost, kMost}, "x"),
              "2147483647-2147483647-2147483647 2147483647:2147483647:2147483647  x\n");
    EXPECT_EQ(logging::format_log_line({kLeast, kLeast, kLeast, kLeast, kLeast, kLeast}, "x"),
              "0000-00-00 00:00:00  x\n");
    EXPECT_EQ(logging::format_log_line({0, 0, 0, 0, 0, 0}, ""), "0000-00-00 00:00:00  \n");
}

TEST(LogFiles, AppendsTimeStampedLinesAndRecreatesADeletedFile) {
    test::TempDir dir;
    LogDir log_dir;
    ASSERT_TRUE(logging::prepare_log_dir({dir.path(), dir.path(), dir / "logs"}, log_dir));

    logging::write_app_log("warn", "boom", log_dir);
    const std::string line = test::read_all(dir / "logs/app.log");
    // The 21 are the 19 characters of time and two spaces; with the 12 of "[warn] boom\n" the line
    // has 33 bytes.
    EXPECT_EQ(line.size(), 21u + std::string("[warn] boom\n").size());
    EXPECT_TRUE(line.ends_with("  [warn] boom\n")) << line;

    // The next line must create the file anew; a handle kept open on the deleted file would lose
    // it.
    fs::remove(dir / "logs/app.log");
    logging::append_log_line("app.log", "again", log_dir);
    EXPECT_TRUE(test::read_all(dir / "logs/app.log").ends_with("  again\n"));
}

TEST(LogFiles, NothingIsWrittenWhileTheLogFolderIsEmpty) {
    test::TempDir dir;
    const fs::path before = fs::current_path();
    // A log written under a relative path would land in the current folder, so that folder is made
    // the temp one, where the last check would find it.
    fs::current_path(dir.path());
    LogDir log_dir;
    logging::append_log_line("launcher.log", "lost", log_dir);
    // With no folder set the path is the bare file name.
    EXPECT_EQ(logging::service_log_path("scanner", log_dir), fs::path("scanner.log"));
    // The current folder belongs to the whole process, and the temp folder is about to be removed,
    // so it is put back first.
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LogFiles, ServiceLogIsNamedAfterTheService) {
    LogDir log_dir;
    log_dir.set("/var/logs");
    EXPECT_EQ(logging::service_log_path("scanner", log_dir), fs::path("/var/logs/scanner.log"));
}

TEST(LogFiles, AFolderThatCannotBeCreatedFailsWithTheSystemsErrorAndLeavesLoggingOff) {
    struct Case {
        const char* in_the_way;  // a file at this path
        const char* log_dir;
        const char* system_text;
    };
    const Case cases[] = {
        {"logs", "logs", "File exists (os error 17)"},
        {"data", "data/logs", "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        test::write_all(dir / c.in_the_way, "a file");
        LogDir log_dir;
        const auto result = logging::prepare_log_dir({{}, {}, dir / c.log_dir}, log_dir);
        ASSERT_FALSE(result) << c.log_dir;
        EXPECT_EQ(result.error().text,
                  "cannot create " + (dir / c.log_dir).string() + ": " + c.system_text);
        EXPECT_EQ(log_dir.get(), nullptr);
    }
}

TEST(LogFiles, AnUnknownFolderFailsAndCreatesNothing) {
    test::TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    LogDir log_dir;
    const auto result = logging::prepare_log_dir({dir.path(), {}, {}}, log_dir);
    logging::append_log_line("launcher.log", "lost", log_dir);
    fs::current_path(before);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "the log folder is unknown");
    EXPECT_EQ(log_dir.get(), nullptr);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LogFiles, AFileThatCannotBeWrittenLosesOnlyItsOwnLines) {
    test::TempDir dir;
    LogDir log_dir;
    ASSERT_TRUE(logging::prepare_log_dir({{}, {}, dir / "logs"}, log_dir));
    fs::create_directory(dir / "logs/app.log");

    logging::write_app_log("info", "lost", log_dir);
    logging::append_log_line("launcher.log", "kept", log_dir);

    EXPECT_TRUE(fs::is_empty(dir / "logs/app.log"));
    EXPECT_TRUE(test::read_all(dir / "logs/launcher.log").ends_with("  kept\n"));
}

TEST(LogFiles, AFolderThatIsGoneLosesTheLinesQuietly) {
    test::TempDir dir;
    LogDir log_dir;
    ASSERT_TRUE(logging::prepare_log_dir({{}, {}, dir / "logs"}, log_dir));
    fs::remove(dir / "logs");
    test::write_all(dir / "logs", "a file in its place");

    logging::append_log_line("launcher.log", "lost", log_dir);
    logging::write_app_log("info", "lost", log_dir);

    EXPECT_EQ(test::read_all(dir / "logs"), "a file in its place");
}

TEST(LogFiles, TheFirstLogFolderStays) {
    test::TempDir dir;
    LogDir log_dir;
    ASSERT_TRUE(logging::prepare_log_dir({{}, {}, dir / "first"}, log_dir));
    // The second call succeeds and creates its folder, yet the LogDir keeps the path it was given
    // first.
    ASSERT_TRUE(logging::prepare_log_dir({{}, {}, dir / "second"}, log_dir));
    EXPECT_TRUE(fs::is_directory(dir / "second"));
    EXPECT_EQ(*log_dir.get(), dir / "first");
}

TEST(LogRotation, MovesOnlyOversizedLogsAside) {
    constexpr std::uintmax_t kLimit = 5'242'880;
    struct Case {
        std::string name;
        std::uintmax_t size;
        std::string expected_name;  // where the content is afterwards
    };
    const Case cases[] = {
        {"launcher.log", kLimit, "launcher.log"},      {"app.log", kLimit + 1, "app.old.log"},
        {"other.old.log", 9'000'000, "other.old.log"}, {"launcher.LOG", kLimit + 1, "launcher.LOG"},
        {"cold.log", kLimit + 1, "cold.old.log"},      {"a.b.log", kLimit + 1, "a.b.old.log"},
        {"old.log", kLimit + 1, "old.old.log"},        {"notes.txt", kLimit + 1, "notes.txt"},
    };
    test::TempDir dir;
    const fs::path logs = dir / "logs";
    fs::create_directories(logs);
    for (const auto& c : cases) {
        test::write_all(logs / c.name, c.name);
        fs::resize_file(logs / c.name, c.size);
    }
    test::write_all(logs / "launcher.old.log", "older");
    fs::resize_file(logs / "launcher.log", kLimit + 1);  // now it must replace the older one

    LogDir log_dir;
    ASSERT_TRUE(logging::prepare_log_dir({{}, {}, logs}, log_dir));

    for (const auto& c : cases) {
        if (c.name == "launcher.log") {
            continue;
        }
        ASSERT_TRUE(fs::exists(logs / c.expected_name)) << c.name;
        EXPECT_EQ(fs::file_size(logs / c.expected_name), c.size) << c.name;
        EXPECT_TRUE(test::read_all(logs / c.expected_name).starts_with(c.name)) << c.name;
        if (c.expected_name != c.name) {
            EXPECT_FALSE(fs::exists(logs / c.name)) << c.name;
        }
    }
    EXPECT_FALSE(fs::exists(logs / "launcher.log"));
    EXPECT_EQ(fs::file_size(logs / "launcher.old.log"), kLimit + 1);
}

TEST(LogRotation, AFileOfExactlyTheLimitStays) {
    test::TempDir dir;
    const fs::path logs = dir / "logs";
    fs::create_directories(logs);
    test::write_all(logs / "launcher.log", "x");
    // The limit is 5 * 1024 * 1024 bytes, and only a larger file is moved.
    fs::resize_file(logs / "launcher.log", 5'242'880);
    LogDir log_dir;
    ASSERT_TRUE(logging::prepare_log_dir({{}, {}, logs}, log_dir));
    EXPECT_EQ(fs::file_size(logs / "launcher.log"), 5'242'880u);
    EXPECT_FALSE(fs::exists(logs / "launcher.old.log"));
}

}  // namespace
