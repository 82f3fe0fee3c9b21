/*
 * Starts shell scripts through platform::start_detached() and has them write down how they were
 * started: arguments, standard streams, parent, session, signals and open descriptors. A script
 * waits for the file `go` and then creates `record`, which lets a test act between the start and
 * the recording. The parameterized test at the end covers programs that cannot be started and the
 * code given for each.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/detached_start.h"
#include "platform/own_file.h"
#include "platform/posix/unique_fd.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Contains;
using testing::Gt;
using testing::Not;

// A script that waits until `go` exists, then records what it got in `record`.
std::string recording_script(const std::string& name, const fs::path& go, const fs::path& record) {
    // The wait ends after 400 rounds of 0.05 s, about 20 s, even if `go` never appears. The
    // standard streams are read before the block whose output is redirected, or std1 would show
    // the record. The final mv makes the record appear complete in one step. Paths and name stand
    // in single quotes and must not contain one. The cut fields count blanks, so a blank in the
    // process name would shift them.
    return "#!/bin/sh\n"
           "i=0\n"
           "while [ ! -e '" +
           go.string() +
           "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
           "std=\"$(for fd in 0 1 2; do echo \"std$fd:$(readlink /proc/$$/fd/$fd)\"; done)\"\n"
           "{\n"
           "  echo 'name:" +
           name +
           "'\n"
           "  echo \"$std\"\n"
           "  for a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
           "  echo \"ppid:$(cut -d' ' -f4 /proc/$$/stat)\"\n"
           "  echo \"sid:$(cut -d' ' -f6 /proc/$$/stat)\"\n"
           // Read by the shell itself: a shell blocks its signals for a moment while it
           // forks a reader, which would see that passing mask.
           "  while IFS= read -r line; do case \"$line\" in SigBlk:*|SigIgn:*) "
           "echo \"$line\";; esac; done < /proc/$$/status\n"
           "  for f in /proc/$$/fd/*; do echo \"open:$(readlink \"$f\")\"; done\n"
           "} > '" +
           record.string() + ".part' && mv '" + record.string() + ".part' '" + record.string() +
           "'\n";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text after the last line end is dropped: "a\nb" gives just "a". The script ends its lines
    // properly, so nothing is lost there.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// The recorded lines once the file is there; empty after a generous wait.
std::vector<std::string> wait_for_record(const fs::path& record) {
    // 1000 rounds of 20 ms make about 20 s, and the wait stops as soon as the file exists.
    for (int i = 0; i < 1000 && !fs::exists(record); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    return lines_of(test::read_all(record));
}

// Returns what follows the prefix, in the order of the lines. Comparing the result with a list of
// one therefore also checks that the line occurs exactly once.
std::vector<std::string> with_prefix(const std::vector<std::string>& lines,
                                     const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines) {
        if (line.starts_with(prefix)) {
            found.push_back(line.substr(prefix.size()));
        }
    }
    return found;
}

class DetachedStart : public testing::Test {
  protected:
    fs::path write_file(const std::string& name, const std::string& content) {
        const fs::path path = dir_ / name;
        test::write_all(path, content);
        // Execute rights are left out on purpose, so that a successful start shows that
        // start_detached() added them.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }

    platform::OwnFile open(const fs::path& path) {
        auto file = platform::OwnFile::open_for_reading(path);
        EXPECT_TRUE(file) << file.error().text;
        return std::move(*file);
    }

    // Must stay ahead of the two paths below, whose initializers use it.
    test::TempDir dir_;
    fs::path go_ = dir_ / "go";
    fs::path record_ = dir_ / "record";
};

TEST_F(DetachedStart, RunsTheProgramDetachedWithItsArgumentsAsGiven) {
    const fs::path path = write_file("installer", recording_script("installer", go_, record_));
    // A descriptor of the host that is not close-on-exec must still not reach the program.
    const fs::path marker = write_file("marker", "");
    const platform::UniqueFd leaky(::open(marker.c_str(), O_RDONLY));
    // A shell on the way would split the blank and interpret the characters of the last argument;
    // the record must show all three unchanged.
    const std::vector<std::string> args{"/SILENT", "two words", "$HOME;*|"};

    const int result = platform::start_detached(open(path), path, args);
    // The program still waits for `go`: the start did not wait for it.
    EXPECT_FALSE(fs::exists(record_));
    // Only now may the script go on, after the missing record has shown that the start returned
    // first.
    test::write_all(go_, "");

    // A result above 32 counts as started; the failures in the table at the end give 31, 2 and 5.
    EXPECT_THAT(result, Gt(32));
    const auto record = wait_for_record(record_);
    EXPECT_EQ(with_prefix(record, "arg:"), args);
    EXPECT_EQ(with_prefix(record, "std0:"), std::vector<std::string>{"/dev/null"});
    EXPECT_EQ(with_prefix(record, "std1:"), std::vector<std::string>{"/dev/null"});
    EXPECT_EQ(with_prefix(record, "std2:"), std::vector<std::string>{"/dev/null"});
    // The program must be neither a direct child of this process nor a member of its session.
    EXPECT_THAT(with_prefix(record, "ppid:"), Not(Contains(std::to_string(::getpid()))));
    EXPECT_THAT(with_prefix(record, "sid:"), Not(Contains(std::to_string(::getsid(0)))));
    EXPECT_THAT(with_prefix(record, "open:"), Not(Contains(marker.string())));
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// An ignored signal stays ignored across an exec; the host ignores SIGPIPE (GLib).
TEST_F(DetachedStart, StartsTheProgramWithEverySignalAtItsDefault) {
    const fs::path path = write_file("installer", recording_script("installer", go_, record_));
    // Created before the start, because this test needs no pause between start and record.
    test::write_all(go_, "");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    // Keeps the earlier handling of SIGPIPE, which is put back right after the start so that other
    // tests in this process are not affected.
    struct sigaction pipe_before {};
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &pipe_before), 0);
    const int result = platform::start_detached(open(path), path, {});
    ::sigaction(SIGPIPE, &pipe_before, nullptr);

    EXPECT_THAT(result, Gt(32));
    const auto record = wait_for_record(record_);
    // The masks are hexadecimal with one bit per signal. An inherited ignore of SIGPIPE, signal
    // 13, would show as 0000000000001000.
    EXPECT_EQ(with_prefix(record, "SigIgn:\t"), std::vector<std::string>{"0000000000000000"});
    EXPECT_EQ(with_prefix(record, "SigBlk:\t"), std::vector<std::string>{"0000000000000000"});
}

TEST_F(DetachedStart, RunsTheOpenedFileWhateverThePathNamesByNow) {
    const fs::path path = write_file("installer", recording_script("checked", go_, record_));
    const platform::OwnFile checked = open(path);
    const fs::path swapped = write_file("swapped", recording_script("swapped", go_, record_));
    // The path now leads to the other script, while `checked` still holds the file opened before.
    // The recorded name tells which of the two ran.
    fs::rename(swapped, path);
    test::write_all(go_, "");

    EXPECT_THAT(platform::start_detached(checked, path, {}), Gt(32));
    EXPECT_EQ(with_prefix(wait_for_record(record_), "name:"), std::vector<std::string>{"checked"});
}

// An "@" in content stands for the path of an interpreter file, which is known only once the test
// has made its temporary directory.
struct Unstartable {
    const char* what;
    std::string content;
    int code;
    friend void PrintTo(const Unstartable& p, std::ostream* out) { *out << p.what; }
};

class UnstartableProgram : public testing::TestWithParam<Unstartable> {};

TEST_P(UnstartableProgram, GivesTheShellsCode) {
    test::TempDir dir;
    const fs::path interpreter = dir / "not-executable";
    test::write_all(interpreter, "");
    std::string content = GetParam().content;
    // Replaces the first "@" only; content without one is written as it is.
    if (const auto at = content.find("@"); at != std::string::npos) {
        content.replace(at, 1, interpreter.string());
    }
    test::write_all(dir / "program", content);
    const auto program = platform::OwnFile::open_for_reading(dir / "program");
    ASSERT_TRUE(program) << program.error().text;
    EXPECT_EQ(platform::start_detached(*program, dir / "program", {"/SILENT"}), GetParam().code);
}

// The first program is 2 + 510 = 512 bytes. The zeros need the counting constructor, since a plain
// literal would end at the first of them.
INSTANTIATE_TEST_SUITE_P(
    DetachedStart, UnstartableProgram,
    testing::Values(Unstartable{"a Windows program", "MZ" + std::string(510, '\0'), 31},
                    Unstartable{"a missing interpreter", "#!/no/such/interpreter\n", 2},
                    Unstartable{"an interpreter without execute rights", "#!@\n", 5}),
    [](const auto& info) {
        std::string name = info.param.what;
        // gtest accepts only letters, digits and underscores in these names, so the blanks of the
        // description are replaced.
        std::ranges::replace_if(
            name, [](char c) { return c == ' '; }, '_');
        return name;
    });

}  // namespace
