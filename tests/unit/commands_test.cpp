/*
 * Tests the commands a page can send to the host, and the log lines they and page loads leave
 * behind. The fixture calls handle_command() with an environment of fixed answers, a temporary log
 * directory and a flag that marks a running update. Tests read the effects back through app_log(),
 * the flag and the list of started checks. One test replaces the recorded start with real threads,
 * to show when the flag is released.
 */
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "host/commands.h"
#include "host/page_load.h"
#include "support/temp_dir.h"
#include "updater/update_checks.h"

namespace {

using nlohmann::json;
// 10 characters of date, a blank, 8 of time and two blanks make 21.
constexpr std::size_t kTimeStamp = 21;  // "YYYY-MM-DD hh:mm:ss  "

std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

class HostCommands : public testing::Test {
  protected:
    // The log directory has to be set before a test sends a command, since app_log() reads app.log
    // from there.
    HostCommands() { log_dir.set(dir.path()); }

    std::optional<shell::InvokeReply> call(std::string command, json args = json::object()) {
        return host::handle_command({std::move(command), std::move(args)}, env);
    }

    // "app.log" with the time stamps taken off; continuation lines begin with blanks.
    std::string app_log() {
        if (!std::filesystem::exists(dir / "app.log")) {
            return "";
        }
        const std::string text = test::read_all(dir / "app.log");
        std::string lines;
        for (std::size_t start = 0; start < text.size();) {
            // Takes the line with its line end, also when the last line has none. For "ab\ncd" the
            // first end is 3; then find() gives npos, the minimum is 4 and the end is 5. Empty
            // text never gets here, so size() - 1 does not wrap.
            const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
            const std::string_view line = std::string_view(text).substr(start, end - start);
            // Four blanks mark a continuation, which has no time stamp to remove. Any other line
            // must have at least kTimeStamp characters, or substr() throws and the test fails.
            lines += line.starts_with("    ") ? line : line.substr(kTimeStamp);
            start = end;
        }
        return lines;
    }

    test::TempDir dir;
    logging::LogDir log_dir;
    // The tests and env share this flag: a command sets it, and the tests look at it here.
    updater::UpdateFlag in_progress{false};
    std::vector<std::string> started_checks;
    // Declared last because it uses the members above, which must be constructed before it and
    // outlive it.
    host::CommandEnv env{
        .package_version = [] { return std::string("1.4.2"); },
        .scanner_key = [] { return std::string(64, 'a'); },
        .update_in_progress = in_progress,
        .start_manual_update_check =
            [this](std::string version) { started_checks.push_back(std::move(version)); },
        .log_dir = log_dir,
    };
};

struct AppLogCase {
    std::string name;
    std::string level;
    std::string message;
    std::string logged;  // after the time stamp, without the final line end
};

// A level keeps its first ten ASCII letters. The limit of 8000 characters applies after CR LF has
// become LF and before the indent is added: 4000 times "a\r\n" is 12000 characters, shrinks to
// 8000 and stays whole, while 4001 times "a\n" is 8002 and loses its last pair.
const AppLogCase kAppLogCases[] = {
    {"PunctuationLeavesTheLevel", "Warn!!", "x", "[Warn] x"},
    {"CyrillicLevelIsEmpty", "грешка", "x", "[] x"},
    {"EmptyLevelStaysEmpty", "", "x", "[] x"},
    {"LevelKeepsTenLetters", "informational", "x", "[informatio] x"},
    {"LettersAfterTheTenthAreDropped", "a1b2c3d4e5f6g7h8i9j0kl", "x", "[abcdefghij] x"},
    {"EightThousandCharactersStayWhole", "error", repeat("a", 8000),
     "[error] " + repeat("a", 8000)},
    {"OneMoreIsCut", "error", repeat("a", 8001), "[error] " + repeat("a", 8000) + " …[cut]"},
    {"CodePointsCountNotBytes", "warn", repeat("ж", 8000), "[warn] " + repeat("ж", 8000)},
    {"CutKeepsWholeCharacters", "warn", repeat("ж", 8001),
     "[warn] " + repeat("ж", 8000) + " …[cut]"},
    {"CrLfBecomesAnIndentedLine", "warn", "a\r\nb", "[warn] a\n    b"},
    {"ALoneCrStays", "warn", "a\rb", "[warn] a\rb"},
    {"ATrailingLfIsIndentedToo", "warn", "a\n", "[warn] a\n    "},
    {"CrLfPairsCanBringAMessageUnderTheLimit", "warn", repeat("a\r\n", 4000),
     "[warn] " + repeat("a\n    ", 4000)},
    {"TheIndentDoesNotCountTowardsTheCut", "warn", repeat("a\n", 4001),
     "[warn] " + repeat("a\n    ", 4000) + " …[cut]"},
};

void PrintTo(const AppLogCase& c, std::ostream* out) {
    *out << c.name;
}

class AppLog : public HostCommands, public testing::WithParamInterface<AppLogCase> {};

TEST_P(AppLog, WritesTheCleanedLine) {
    const AppLogCase& c = GetParam();
    const auto reply = call("app_log", {{"level", c.level}, {"message", c.message}});
    // The reply has two layers: the optional says whether the command is known, the inner result
    // whether it succeeded. Both must hold before value() is used.
    ASSERT_TRUE(reply);
    ASSERT_TRUE(*reply);
    EXPECT_TRUE(reply->value().is_null());
    EXPECT_EQ(app_log(), c.logged + "\n");
}

// gtest builds test names from the name field, so these must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(HostCommands, AppLog, testing::ValuesIn(kAppLogCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(HostCommands, OnlyTheFourExactNamesAreHandled) {
    // Near misses in letter case, a trailing blank or a hyphen must count as unknown, not as
    // failed commands. The arguments would suit app_log, so a lenient match would show up in the
    // log.
    for (const char* name : {"App_Log", "APP_VERSION", "app_version ", "scanner-key", "", "quit"}) {
        EXPECT_FALSE(call(name, {{"level", "warn"}, {"message", "x"}})) << name;
    }
    EXPECT_EQ(app_log(), "");
    EXPECT_TRUE(started_checks.empty());
}

TEST_F(HostCommands, BadArgumentsAreRejectedAndLogNothing) {
    struct Case {
        json args;
        std::string argument;
    };
    // A null message and a number as the level are refused just like an absent argument. The error
    // has to name the argument in backquotes as well as the command.
    const Case cases[] = {
        {{{"level", "warn"}}, "message"},
        {{{"level", 5}, {"message", "x"}}, "level"},
        {{{"message", "x"}}, "level"},
        {{{"level", "warn"}, {"message", nullptr}}, "message"},
    };
    for (const Case& c : cases) {
        const auto reply = call("app_log", c.args);
        ASSERT_TRUE(reply) << c.args;
        ASSERT_FALSE(*reply) << c.args;
        EXPECT_NE(reply->error().find("`" + c.argument + "`"), std::string::npos) << reply->error();
        EXPECT_NE(reply->error().find("app_log"), std::string::npos) << reply->error();
    }
    EXPECT_EQ(app_log(), "");
}

TEST_F(HostCommands, ExtraKeysAreIgnored) {
    const auto reply =
        call("app_log", {{"level", "warn"}, {"message", "x"}, {"extra", {{"deep", {1, 2}}}}});
    ASSERT_TRUE(reply && *reply);
    EXPECT_EQ(app_log(), "[warn] x\n");
}

TEST_F(HostCommands, VersionAndKeyAreAnsweredAsText) {
    // A command that takes no arguments must also accept null in place of an object.
    EXPECT_EQ(call("app_version", nullptr), shell::InvokeReply(json("1.4.2")));
    EXPECT_EQ(call("scanner_key"), shell::InvokeReply(json(std::string(64, 'a'))));
}

TEST_F(HostCommands, InstallUpdateStartsOneCheckWhileTheFlagIsSet) {
    // The fixture's start function just notes the version and runs no check, so nothing clears the
    // flag and the second request is refused.
    EXPECT_EQ(call("install_update"), shell::InvokeReply(nullptr));
    EXPECT_TRUE(in_progress.load());
    EXPECT_EQ(call("install_update"),
              shell::InvokeReply(std::unexpected(std::string("Новата верзија веќе се симнува."))));
    EXPECT_EQ(started_checks, std::vector<std::string>{"1.4.2"});
}

// The command and the manual check together: the flag holds off a second request for
// exactly as long as the check runs.
TEST_F(HostCommands, AThirdRequestIsAcceptedOnceTheCheckHasEnded) {
    base::FakeClock clock;
    updater::DeclinedUpdateCell declined;
    std::promise<void> list_answered;
    // Shared, so that the function below can be copied and waited on by both checks. Once the
    // value is set, the later check passes straight through.
    std::shared_future<void> answered = list_answered.get_future().share();
    const updater::UpdateEnv update_env{
        .fetch_latest_release = [answered]() -> base::Result<updater::Release> {
            // Keeps the first check running until the test lets it go, so the second request
            // surely arrives while the flag is set.
            answered.wait();
            return updater::Release{"1.4.2", "https://127.0.0.1/setup.exe"};
        },
        .download_and_run_installer = [](const std::string&, const std::string&) {},
        .message_box = [](const std::string&, std::uint32_t) { return shell::kAnswerOk; },
        .clock = clock,
        .log_dir = log_dir,
        .in_progress = in_progress,
        .declined = declined,
    };
    std::vector<std::thread> checks;
    // The threads refer to update_env, so they must be joined before this test returns. The
    // version is captured by value because the parameter ends with the call.
    env.start_manual_update_check = [&](std::string version) {
        checks.emplace_back(
            [&update_env, version] { updater::run_manual_update_check(version, update_env); });
    };

    EXPECT_EQ(call("install_update"), shell::InvokeReply(nullptr));
    EXPECT_FALSE(*call("install_update"));
    list_answered.set_value();
    // The flag may be read as cleared only after the check has ended, and the join guarantees
    // that.
    checks.front().join();
    EXPECT_FALSE(in_progress.load());
    EXPECT_EQ(call("install_update"), shell::InvokeReply(nullptr));
    checks.back().join();
    EXPECT_EQ(checks.size(), 2u);
}

TEST_F(HostCommands, EachFinishedPageLoadWritesOneLine) {
    const std::string url = "dunel://localhost/index.html";
    // A started phase writes nothing, while loading the same address again writes a second,
    // identical line.
    host::on_page_load({url, shell::PageLoadPhase::started}, "1.4.2", log_dir);
    EXPECT_EQ(app_log(), "");
    host::on_page_load({url, shell::PageLoadPhase::finished}, "1.4.2", log_dir);
    host::on_page_load({url, shell::PageLoadPhase::started}, "1.4.2", log_dir);
    host::on_page_load({url, shell::PageLoadPhase::finished}, "1.4.2", log_dir);
    const std::string line = "[info] page loaded: dunel://localhost/index.html (v1.4.2)\n";
    EXPECT_EQ(app_log(), line + line);
}

}  // namespace
