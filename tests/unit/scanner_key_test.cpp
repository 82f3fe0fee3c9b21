#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "services/scanner_key.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Pauses = std::vector<std::chrono::nanoseconds>;
using WallTime = base::Clock::WallTime;

const std::string kLowerKey(64, 'a');
const std::string kGiveUp = "scanner key: could not read or create the shared scanner key";

// A fake clock that keeps every pause it was asked for.
class PauseRecordingClock final : public base::Clock {
  public:
    Instant now() override { return fake_.now(); }
    WallTime wall_now() override { return fake_.wall_now(); }
    // The fake clock has to be told of the pause as well, since a file ages only as this clock
    // moves: one that is exactly 5 s old becomes stale after a pause of 100 ms.
    void sleep(std::chrono::nanoseconds duration) override {
        pauses_.push_back(duration);
        fake_.sleep(duration);
    }
    const Pauses& pauses() const { return pauses_; }

  private:
    base::FakeClock fake_;
    Pauses pauses_;
};

// 64 lower-case hexadecimal characters, as this program writes a key.
bool is_new_key(const std::string& key) {
    return key.size() == 64 && std::ranges::all_of(key, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The mask 07777 drops the file type but keeps the set-id and sticky bits, so a match with 0600
// also shows that none of those is set.
mode_t permission_bits(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

void set_last_write(const fs::path& path, WallTime time) {
    const auto since_epoch = time.time_since_epoch();
    // Rounding down, not towards zero, keeps the nanoseconds between 0 and 999,999,999 as
    // utimensat needs, even before the epoch: -0.3 s becomes -1 s and 700,000,000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const timespec stamp{seconds.count(), (since_epoch - seconds) / 1ns};
    const timespec times[2] = {stamp, stamp};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// One user's LOCALAPPDATA, log folder and clock. Every key it sees is checked
// against the log when it goes: no log line may hold a key.
class KeyHome {
  public:
    KeyHome() {
        fs::create_directory(dir_ / "logs");
        log_dir_.set(dir_ / "logs");
    }
    // The body runs while dir_ and the other members still exist, so the file and the log can be
    // read here. The file's last content joins the keys gathered during the test, so a key that no
    // load returned is searched for too.
    ~KeyHome() {
        remember(key_file_content());
        const std::string log = test::read_all(dir_ / "logs/launcher.log");
        for (const auto& key : keys_seen_) {
            EXPECT_EQ(log.find(key), std::string::npos) << "a key reached the log";
        }
    }

    const fs::path& dir() const { return dir_.path(); }
    std::string local_app_data() const { return (dir_ / "local").string(); }
    fs::path key_file() const { return dir_ / "local/Dunel/scanner/agent.key"; }
    logging::LogDir& log_dir() { return log_dir_; }
    PauseRecordingClock& clock() { return clock_; }

    std::string load() { return load_with(local_app_data()); }
    std::string load_with(const std::optional<std::string>& local_app_data) {
        std::string key = services::load_scanner_key(local_app_data, clock_, log_dir_);
        remember(key);
        return key;
    }

    void write_key_file(const std::string& content, WallTime last_write) {
        fs::create_directories(key_file().parent_path());
        test::write_all(key_file(), content);
        // The time is set after the write, because writing stamps the file with the real time. The
        // load judges the file's age by the fake clock, so the caller passes a time taken from
        // that clock.
        set_last_write(key_file(), last_write);
        remember(content);
    }
    std::string key_file_content() const { return test::read_all(key_file()); }

    // The texts of the lines in "launcher.log", without their time stamps.
    std::vector<std::string> log_texts() const {
        std::vector<std::string> texts;
        std::istringstream log(test::read_all(dir_ / "logs/launcher.log"));
        for (std::string line; std::getline(log, line);) {
            // Cuts the 21 characters of date, time and two blanks. Each line must be at least that
            // long, as substr throws when it starts beyond the end.
            texts.push_back(line.substr(std::string("2025-01-01 00:00:00  ").size()));
        }
        return texts;
    }

    void remember(const std::string& key) {
        // An empty string is found at position 0 of any text, so keeping one would make the
        // destructor's search fail after every load that gives no key.
        if (!key.empty()) {
            keys_seen_.push_back(key);
        }
    }

  private:
    test::TempDir dir_;
    logging::LogDir log_dir_;
    PauseRecordingClock clock_;
    std::vector<std::string> keys_seen_;
};

// Changes the working folder for a scope. That folder belongs to the whole process, so it has to
// be put back before other tests run, also when the scope is left early.
class WorkingFolder {
  public:
    explicit WorkingFolder(const fs::path& path) : before_(fs::current_path()) {
        fs::current_path(path);
    }
    ~WorkingFolder() { fs::current_path(before_); }

  private:
    fs::path before_;
};

TEST(ScannerKeyFile, CreatesAKeyInPrivateFoldersWhenNothingIsThere) {
    KeyHome home;
    const std::string key = home.load();
    EXPECT_TRUE(is_new_key(key)) << key.size();
    EXPECT_EQ(home.key_file_content(), key);
    EXPECT_EQ(permission_bits(home.key_file()), 0600);
    EXPECT_EQ(permission_bits(home.key_file().parent_path()), 0700);
    EXPECT_EQ(permission_bits(home.key_file().parent_path().parent_path()), 0700);
    EXPECT_TRUE(home.log_texts().empty());
    EXPECT_TRUE(home.clock().pauses().empty());

    // A second home, with no file of its own, must get a different key: this rules out a fixed
    // one.
    KeyHome other;
    EXPECT_NE(other.load(), key);
}

TEST(ScannerKeyFile, TakesAValidKeyTrimmedAndLeavesTheFileAsItIs) {
    const std::string upper(64, 'F');
    // 22 characters and 58 nines make 80: a key may be longer than 64 characters. Together with
    // the upper-case one it shows that a key on file is accepted in forms that is_new_key would
    // refuse.
    const std::string long_mixed = "0123456789abcdefABCDEF" + std::string(58, '9');
    const struct {
        std::string content;
        std::string key;
    } cases[] = {
        {kLowerKey + "\n", kLowerKey},
        {"  " + kLowerKey + "  ", kLowerKey},
        {"\r\n\t\v\f" + kLowerKey + "\r\n", kLowerKey},
        {"\u00A0" + kLowerKey + "\u3000", kLowerKey},  // no-break, ideographic space
        {"\u0085" + kLowerKey + "\u2028", kLowerKey},  // next line, line separator
        {upper, upper},
        {long_mixed, long_mixed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content));
        KeyHome home;
        // An hour is far beyond the five seconds after which an invalid file is replaced, so this
        // also shows that age does not matter for a valid key.
        home.write_key_file(c.content, home.clock().wall_now() - 1h);
        EXPECT_EQ(home.load(), c.key);
        EXPECT_EQ(home.key_file_content(), c.content);
        EXPECT_TRUE(home.clock().pauses().empty());
        EXPECT_TRUE(home.log_texts().empty());
    }
}

TEST(ScannerKeyFile, ReplacesAnInvalidFileOlderThanFiveSeconds) {
    // In order: one character short, empty, 64 characters with a "g" among them, and a blank in
    // the middle, which trimming at the ends does not remove. The last two hold a full key, but
    // the stray byte makes the whole content invalid.
    const std::string cases[] = {
        std::string(63, 'a'),
        "",
        std::string(30, 'a') + "g" + std::string(33, 'a'),
        std::string(32, 'a') + " " + std::string(32, 'a'),
        "\xFF" + kLowerKey,  // not UTF-8
        kLowerKey + "\xA0",  // not UTF-8: a no-break space's lone Latin-1 byte
    };
    for (const auto& content : cases) {
        SCOPED_TRACE(testing::PrintToString(content));
        KeyHome home;
        home.write_key_file(content, home.clock().wall_now() - 6s);
        const std::string key = home.load();
        EXPECT_TRUE(is_new_key(key));
        EXPECT_EQ(home.key_file_content(), key);
        // Even a file that is stale at the first look costs one pause before the new key is
        // returned.
        EXPECT_EQ(home.clock().pauses(), Pauses{100ms});
        EXPECT_TRUE(home.log_texts().empty());
    }
}

// The age limit is exclusive, and the age is taken anew after each pause. At exactly 5 s the first
// look finds the file still young; 100 ms later it is 5.1 s old and is replaced, which makes two
// pauses instead of one. A file 1 s old is only about 4 s old after 30 pauses, so the load gives
// up.
TEST(ScannerKeyFile, AnInvalidFileIsStaleOnlyWhenMoreThanFiveSecondsOld) {
    const std::string invalid(63, 'a');
    const struct {
        const char* name;
        // Subtracted from the fake clock's present time, so a negative value puts the last write
        // in the future.
        std::chrono::nanoseconds written_before_load;
        std::size_t pauses;  // 30 ends in the give-up
    } cases[] = {
        {"young for the whole load", 1s, 30},
        {"exactly 5 s, stale one pause later", 5s, 2},
        {"100 ns over 5 s", 5s + 100ns, 1},
        {"in the future", -10min, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyHome home;
        home.write_key_file(invalid, home.clock().wall_now() - c.written_before_load);
        const std::string key = home.load();
        // A count and a value in parentheses: 30 means thirty pauses of 100 ms, 3 s in all.
        EXPECT_EQ(home.clock().pauses(), Pauses(c.pauses, 100ms));
        if (c.pauses == 30) {
            EXPECT_EQ(key, "");
            // Giving up leaves the invalid file as it was, since another process may still be
            // writing it.
            EXPECT_EQ(home.key_file_content(), invalid);
            EXPECT_EQ(home.log_texts(), std::vector<std::string>{kGiveUp});
        } else {
            EXPECT_TRUE(is_new_key(key));
            EXPECT_EQ(home.key_file_content(), key);
            EXPECT_TRUE(home.log_texts().empty());
        }
    }
}

TEST(ScannerKeyFile, WithoutLocalAppDataThereIsNoKey) {
    KeyHome home;
    EXPECT_EQ(home.load_with(std::nullopt), "");
    EXPECT_EQ(home.log_texts(), std::vector<std::string>{"scanner key: LOCALAPPDATA is not set"});
    EXPECT_TRUE(home.clock().pauses().empty());
}

TEST(ScannerKeyFile, AnEmptyLocalAppDataMeansTheWorkingFolder) {
    KeyHome home;
    std::string key;
    {
        // The block ends before the checks, so they run with the old working folder back in place.
        // An empty value is not the same as a missing one: the key goes to a path relative to this
        // folder.
        WorkingFolder working(home.dir());
        key = home.load_with("");
    }
    EXPECT_TRUE(is_new_key(key));
    EXPECT_EQ(test::read_all(home.dir() / "Dunel/scanner/agent.key"), key);
    EXPECT_TRUE(home.log_texts().empty());
}

TEST(ScannerKeyFile, AFileInPlaceOfItsFolderIsLoggedWithThePath) {
    for (const std::string separator : {"", "/"}) {
        SCOPED_TRACE("LOCALAPPDATA ending in \"" + separator + "\"");
        KeyHome home;
        const fs::path folder = home.key_file().parent_path();
        fs::create_directories(folder.parent_path());
        test::write_all(folder, "in the way");

        EXPECT_EQ(home.load_with(home.local_app_data() + separator), "");
        const std::string expected = "scanner key: cannot create " + home.local_app_data() +
                                     "/Dunel/scanner: File exists (os error 17)";
        EXPECT_EQ(home.log_texts(), std::vector<std::string>{expected});
        EXPECT_EQ(test::read_all(folder), "in the way");
    }
}

TEST(ScannerKeyCell, ASecondReaderWaitsForTheFirstLoadAndGetsItsKey) {
    KeyHome home;
    services::ScannerKeyCell cell;
    // The two latches fix the order. "loading" opens once the first reader is inside its loader,
    // so the second is sure to come later; "release" keeps the first one there until the wait has
    // been observed.
    std::latch loading(1);
    std::latch release(1);
    auto first = std::async(std::launch::async, [&] {
        return services::scanner_key(cell, [&] {
            loading.count_down();
            release.wait();
            return home.load();
        });
    });
    loading.wait();
    // A plain bool is enough: it is read only after second.get(), by which time the other thread's
    // work is done and visible.
    bool second_loaded = false;
    auto second = std::async(std::launch::async, [&] {
        return services::scanner_key(cell, [&] {
            second_loaded = true;
            return std::string("another");
        });
    });
    EXPECT_EQ(second.wait_for(20ms), std::future_status::timeout);
    release.count_down();

    const std::string key = first.get();
    EXPECT_TRUE(is_new_key(key));
    EXPECT_EQ(second.get(), key);
    EXPECT_FALSE(second_loaded);
    EXPECT_EQ(services::scanner_key(cell), key);
}

// A failure is kept like a key: the second call does not run its loader again, so three calls make
// one load and one log line.
TEST(ScannerKeyCell, AFailedLoadAnswersEmptyForTheRestAndLogsOnce) {
    KeyHome home;
    services::ScannerKeyCell cell;
    int loads = 0;
    const auto load = [&] {
        ++loads;
        return home.load_with(std::nullopt);
    };
    EXPECT_EQ(services::scanner_key(cell, load), "");
    EXPECT_EQ(services::scanner_key(cell, load), "");
    EXPECT_EQ(services::scanner_key(cell), "");
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(home.log_texts().size(), 1u);
}

TEST(ScannerKeyRace, ProcessesLoadingTogetherEndWithTheOneKeyOnFile) {
    constexpr int kProcesses = 8;
    KeyHome home;
    // The children block reading this pipe until every write end is closed. Each child closes its
    // own copy and the parent closes the last one after the final fork, which lets all eight go at
    // once.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<std::pair<pid_t, int>> children;  // pid, read end of its answer
    for (int i = 0; i < kProcesses; ++i) {
        // The parent closes its write end before the next fork, so no later child inherits it.
        // When this child exits, the parent therefore reads end of file.
        int answer[2];
        ASSERT_EQ(::pipe(answer), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it never runs the destructors of the parent's
        // objects, such as the home whose folder the others still use.
        if (pid == 0) {
            ::close(start[1]);
            ::close(answer[0]);
            char go;
            (void)::read(start[0], &go, 1);  // end of file: all start together
            logging::LogDir log_dir;
            log_dir.set(home.dir() / "logs");
            const std::string key =
                services::load_scanner_key(home.local_app_data(), base::system_clock(), log_dir);
            // An empty key would also count as sent, 0 bytes of 0; the comparison with the file at
            // the end catches that.
            const bool sent =
                ::write(answer[1], key.data(), key.size()) == static_cast<ssize_t>(key.size());
            ::_exit(sent ? 0 : 1);
        }
        ::close(answer[1]);
        children.emplace_back(pid, answer[0]);
    }
    ::close(start[0]);
    ::close(start[1]);

    std::vector<std::string> keys;
    for (const auto& [pid, answer] : children) {
        std::string key;
        char buffer[256];
        // One read may return only part of the answer, so reading goes on to end of file before
        // the child is waited for.
        for (ssize_t got; (got = ::read(answer, buffer, sizeof buffer)) > 0;) {
            key.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(answer);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        home.remember(key);
        keys.push_back(key);
    }
    const std::string on_file = home.key_file_content();
    EXPECT_TRUE(is_new_key(on_file));
    // All eight answers must equal the file's final content: a process whose key was replaced by
    // another's would show up here.
    EXPECT_EQ(keys, std::vector<std::string>(kProcesses, on_file));
    EXPECT_TRUE(home.log_texts().empty());
}

}  // namespace
