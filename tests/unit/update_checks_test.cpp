/*
 * Drives both roads of the update check, the automatic loop and the manual one, with a fake clock
 * and scripted fetch, box and download functions. The fixture owns what the roads share: log
 * folder, in-progress flag and record of the last refusal. In the loop, each check reads the
 * running version, fetches the release and may then ask and download; an exception ends the loop
 * when the script is used up. The tests compare how far each check got, what was logged and when
 * it began. The manual road has to install without a question, keep the refusal record and clear
 * the flag.
 */
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "base/fatal.h"
#include "support/temp_dir.h"
#include "updater/update_checks.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::seconds;
using updater::DeclinedUpdate;
using updater::Release;

constexpr auto kBoxTime = 30s;        // the user takes this long to answer
constexpr auto kDownloadTime = 120s;  // and the download this long
constexpr std::string_view kDownloadUrl = "https://127.0.0.1/DunelAccounting-Setup.exe";

// Thrown by the fake version source as the way out of run_update_loop().
struct EndOfScript {};

// One check of the automatic road as the fakes play it.
struct ScriptedCheck {
    std::optional<std::string> listed;  // nothing: the release list cannot be read
    // With this default, a row that gives only a newer version is one the user refuses when asked.
    int answer = shell::kAnswerNo;
    std::string current = "1.4.2";
    bool manual_check_running = false;  // holds the flag for the whole check
    bool download_fails = false;
};

// The furthest stage a check reached: the fakes raise it from quiet to asked to downloaded.
enum class Outcome { quiet, asked, downloaded };

class UpdateRoads : public testing::Test {
  protected:
    UpdateRoads() { log_dir.set(dir.path()); }

    // The texts of "launcher.log" without their time stamps.
    std::vector<std::string> launcher_lines() {
        std::vector<std::string> lines;
        std::istringstream file(test::read_all(dir / "launcher.log"));
        for (std::string line; std::getline(file, line);) {
            // The time stamp and its separator take up 21 characters; a shorter line would make
            // substr() throw and fail the test.
            lines.push_back(line.substr(21));
        }
        return lines;
    }

    std::optional<DeclinedUpdate> refusal() {
        return declined.with([](const auto& record) { return record; });
    }

    // Takes the functions in the order in which a check calls them, while UpdateEnv is filled with
    // the download before the box. Clock, log folder, flag and record are the fixture's, so a test
    // can read afterwards what a check did to them.
    updater::UpdateEnv env_with(
        std::function<base::Result<Release>()> fetch,
        std::function<int(const std::string&, std::uint32_t)> box,
        std::function<void(const std::string&, const std::string&)> download) {
        return {std::move(fetch), std::move(download), std::move(box), clock,
                log_dir,          in_progress,         declined};
    }

    base::FakeClock clock;
    test::TempDir dir;
    logging::LogDir log_dir;
    updater::UpdateFlag in_progress{false};
    updater::DeclinedUpdateCell declined;
};

Release listed(std::string version) {
    return Release{std::move(version), std::string(kDownloadUrl)};
}

// Runs the automatic loop through `script`; the loop ends when the script does.
class AutomaticRoad : public UpdateRoads {
  protected:
    std::vector<Outcome> run(const std::vector<ScriptedCheck>& script) {
        std::size_t next = 0;
        // The loop must read the version before it calls another fake: that read has already
        // raised `next`, so the current check is the one before it. With `next` still 0 the index
        // would wrap around.
        const auto check = [&] { return script[next - 1]; };
        const auto fetch = [&]() -> base::Result<Release> {
            check_times.push_back(std::chrono::duration_cast<seconds>(clock.elapsed()));
            // Opens the entry of this check at the lowest stage; box and download overwrite it
            // through back(), which keeps outcomes and check_times equally long.
            outcomes.push_back(Outcome::quiet);
            // Also frees the flag for a check without a manual one, so the check after a busy one
            // can download again.
            in_progress.store(check().manual_check_running);
            if (!check().listed) {
                return base::fail("connection refused");
            }
            return listed(*check().listed);
        };
        const auto box = [&](const std::string&, std::uint32_t flags) {
            EXPECT_EQ(flags, 0x44u);
            outcomes.back() = Outcome::asked;
            clock.advance(kBoxTime);
            return check().answer;
        };
        const auto download = [&](const std::string& version, const std::string& url) {
            EXPECT_EQ(version, *check().listed);
            EXPECT_EQ(url, kDownloadUrl);
            // The loop must have taken the flag before it downloads, so that a manual check can
            // tell that an update is under way.
            EXPECT_TRUE(in_progress.load());
            outcomes.back() = Outcome::downloaded;
            clock.advance(kDownloadTime);
            if (check().download_fails) {
                // The download returns nothing, so a failure shows only as this log line and the
                // loop goes on to its next wait.
                logging::append_log_line("launcher.log", "update download failed: broken", log_dir);
            }
        };
        const auto current_version = [&] {
            if (next == script.size()) {
                // Reached at the start of the check after the last scripted one, so that last one
                // has run completely.
                throw EndOfScript{};
            }
            return script[next++].current;
        };
        EXPECT_THROW(updater::run_update_loop(current_version, env_with(fetch, box, download)),
                     EndOfScript);
        return outcomes;
    }

    // Each check starts 21,600 s after the end of the one before, the first at 10 s.
    void expect_checks_on_time() {
        ASSERT_FALSE(check_times.empty());
        EXPECT_EQ(check_times[0], 10s);
        for (std::size_t i = 1; i < check_times.size(); ++i) {
            // A check that asked at 10 s ends at 40 s, so the next starts at 21,640 s. One that
            // also downloaded ends at 160 s, and the next starts at 21,760 s.
            seconds took = 0s;
            if (outcomes[i - 1] != Outcome::quiet) {
                took += kBoxTime;
            }
            if (outcomes[i - 1] == Outcome::downloaded) {
                took += kDownloadTime;
            }
            EXPECT_EQ(check_times[i], check_times[i - 1] + took + 21'600s) << "check " << i;
        }
    }

    std::vector<seconds> check_times;
    std::vector<Outcome> outcomes;
};

struct LoopCase {
    std::string name;
    std::vector<ScriptedCheck> script;
    std::vector<Outcome> outcomes;
    std::vector<std::string> lines;
};

constexpr int kYes = shell::kAnswerYes;
constexpr int kNo = shell::kAnswerNo;
constexpr auto quiet = Outcome::quiet;
constexpr auto asked = Outcome::asked;
constexpr auto downloaded = Outcome::downloaded;
// Has to be defined before kLoopCases, which copies it while the globals are initialised in their
// order.
const std::string kOffer150 = "update available: 1.4.2 -> 1.5.0";

const LoopCase kLoopCases[] = {
    {"EqualOrOlderVersionsStayQuiet",
     {{"1.4.2"}, {"1.4.1"}, {"1.4.2.0"}, {"v1.4.2"}},
     {quiet, quiet, quiet, quiet},
     {}},
    {"ARefusedVersionReturnsAtTheFourthCheckAfter",
     {{"1.5.0"}, {"1.5.0"}, {"1.5.0"}, {"1.5.0"}, {"1.5.0"}},
     {asked, quiet, quiet, quiet, asked},
     {kOffer150, kOffer150}},
    {"ABoxThatCannotBeShownCountsAsRefusal",
     {{"1.5.0", shell::kAnswerNone}, {"1.5.0"}},
     {asked, quiet},
     {kOffer150}},
    {"AnotherNewerVersionIsAskedAtOnce",
     {{"1.5.0"}, {"1.6.0"}},
     {asked, asked},
     {kOffer150, "update available: 1.4.2 -> 1.6.0"}},
    {"TheSameNumberWrittenOtherwiseCountsAsDifferent",
     {{"1.5.0"}, {"v1.5.0"}},
     {asked, asked},
     {kOffer150, "update available: 1.4.2 -> v1.5.0"}},
    {"YesDuringAManualCheckStartsAndRecordsNothing",
     {{"1.5.0", kYes, "1.4.2", true}, {"1.5.0"}},
     {asked, asked},
     {kOffer150, kOffer150}},
    {"AYesDownloadsAndClearsTheFlagAfterwards", {{"1.5.0", kYes}}, {downloaded}, {kOffer150}},
    {"AHostStillRunningAfterAYesIsAskedAgain",
     {{"1.5.0", kYes}, {"1.5.0"}},
     {downloaded, asked},
     {kOffer150, kOffer150}},
    {"AFailedDownloadRecordsNoRefusal",
     {{"1.5.0", kYes, "1.4.2", false, true}, {"1.5.0"}},
     {downloaded, asked},
     {kOffer150, "update download failed: broken", kOffer150}},
    {"AListErrorIsLoggedAndShowsNothing",
     {{std::nullopt}, {"1.4.2"}},
     {quiet, quiet},
     {"update check failed: connection refused"}},
    {"TheRunningVersionIsReadAtEachCheck",
     {{"1.5.0", kYes}, {"1.5.0", kNo, "1.5.0"}, {"1.6.0", kNo, "1.5.0"}},
     {downloaded, quiet, asked},
     {kOffer150, "update available: 1.5.0 -> 1.6.0"}},
};

void PrintTo(const LoopCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

class LoopScenario : public AutomaticRoad, public testing::WithParamInterface<LoopCase> {};

TEST_P(LoopScenario, AsksLogsAndWaitsAsScheduled) {
    const LoopCase& scenario = GetParam();
    EXPECT_EQ(run(scenario.script), scenario.outcomes);
    EXPECT_EQ(launcher_lines(), scenario.lines);
    expect_checks_on_time();
    // The loop must clear a flag it took itself, but leave one that a manual check holds, so the
    // last row decides the expected state.
    EXPECT_EQ(in_progress.load(), scenario.script.back().manual_check_running);
}

INSTANTIATE_TEST_SUITE_P(UpdateLoop, LoopScenario, testing::ValuesIn(kLoopCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(UpdateRoads, TheQuestionHasItsSixLines) {
    std::string question;
    std::uint32_t flags = 0;
    const auto env = env_with([] { return listed("1.5.0"); },
                              [&](const std::string& text, std::uint32_t box_flags) {
                                  question = text, flags = box_flags;
                                  // Answers no without moving the clock, which is why the time of
                                  // the refusal must equal clock.now() below.
                                  return kNo;
                              },
                              [](const std::string&, const std::string&) {});
    updater::run_scheduled_check("1.4.2", env);

    EXPECT_EQ(flags, 0x44u);
    EXPECT_EQ(question,
              "Достапна е нова верзија на Dunel Accounting (1.5.0).\n"
              "Вашата верзија: 1.4.2\n"
              "\n"
              "Да се ажурира сега?\n"
              "Програмата ќе се затвори и повторно ќе се отвори.\n"
              "Зачувајте ги отворените документи пред да продолжите.");
    ASSERT_TRUE(refusal());
    EXPECT_EQ(refusal()->declined_version, "1.5.0");
    EXPECT_EQ(refusal()->declined_at, clock.now());
}

TEST_F(UpdateRoads, AYesDuringAManualCheckLeavesTheFlagToIt) {
    // Plays a manual check that holds the flag. The yes must then start no download, leave the
    // flag for its holder to clear and record no refusal.
    in_progress.store(true);
    bool downloaded = false;
    const auto env = env_with([] { return listed("1.5.0"); },
                              [](const std::string&, std::uint32_t) { return kYes; },
                              [&](const std::string&, const std::string&) { downloaded = true; });
    updater::run_scheduled_check("1.4.2", env);

    EXPECT_FALSE(downloaded);
    EXPECT_TRUE(in_progress.load());
    EXPECT_FALSE(refusal());
}

TEST_F(UpdateRoads, AFatalErrorInTheDownloadStillClearsTheFlag) {
    // base::fatal() leaves by an exception here, so the flag has to be cleared while the stack
    // unwinds, not by a statement after the download.
    const auto env = env_with([] { return listed("1.5.0"); },
                              [](const std::string&, std::uint32_t) { return kYes; },
                              [](const std::string&, const std::string&) { base::fatal("boom"); });
    EXPECT_THROW(updater::run_scheduled_check("1.4.2", env), base::FatalError);
    EXPECT_FALSE(in_progress.load());

    // A manual check starts with the flag already set by its caller and must clear it even when it
    // fails.
    in_progress.store(true);
    EXPECT_THROW(updater::run_manual_update_check("1.4.2", env), base::FatalError);
    EXPECT_FALSE(in_progress.load());
}

// Without `listed` the fetch fails. Without `box_text` no box may appear, and box_flags is not
// used.
struct ManualCase {
    std::string name;
    std::optional<std::string> listed;
    std::optional<std::string> box_text;
    std::uint32_t box_flags;
    std::vector<std::string> lines;
    bool downloads;
};

const ManualCase kManualCases[] = {
    {"ListErrorIsLoggedAndShown",
     std::nullopt,
     "Листата на верзии не е достапна:\nconnection refused",
     0x30,
     {"release list failed: connection refused"},
     false},
    {"NoNewerVersionIsShownOnly", "1.4.2", "Ја користите најновата верзија.", 0x40, {}, false},
    {"OlderVersionIsShownOnly", "1.3.9", "Ја користите најновата верзија.", 0x40, {}, false},
    {"NewerVersionIsInstalledWithoutAQuestion",
     "1.5.0",
     std::nullopt,
     0,
     {"update requested: 1.4.2 -> 1.5.0"},
     true},
};

void PrintTo(const ManualCase& scenario, std::ostream* out) {
    *out << scenario.name;
}

class ManualScenario : public UpdateRoads, public testing::WithParamInterface<ManualCase> {};

TEST_P(ManualScenario, NeverAsksNeverRecordsAndAlwaysClearsTheFlag) {
    const ManualCase& scenario = GetParam();
    // Refuses the very version that the last case offers; a manual check must install it all the
    // same.
    const auto refused_before = DeclinedUpdate{"1.5.0", clock.now()};
    declined.with([&](auto& record) { record = refused_before; });
    // Moves away from the time of the old refusal, so that a record written anew would show in
    // declined_at even with the same version.
    clock.advance(1'000'000s);
    in_progress.store(true);  // as "install_update" left it

    std::vector<std::pair<std::string, std::uint32_t>> boxes;
    bool downloaded = false;
    const auto env = env_with(
        [&]() -> base::Result<Release> {
            if (!scenario.listed) {
                return base::fail("connection refused");
            }
            return listed(*scenario.listed);
        },
        [&](const std::string& text, std::uint32_t flags) {
            boxes.emplace_back(text, flags);
            // Even this yes must not start a download when the box only tells of an error or that
            // nothing newer exists.
            return kYes;
        },
        [&](const std::string& version, const std::string& url) {
            EXPECT_EQ(version, *scenario.listed);
            EXPECT_EQ(url, kDownloadUrl);
            // The flag has to stay set throughout the download and be clear only once the check
            // returns.
            EXPECT_TRUE(in_progress.load());
            downloaded = true;
        });
    updater::run_manual_update_check("1.4.2", env);

    std::vector<std::pair<std::string, std::uint32_t>> expected_boxes;
    if (scenario.box_text) {
        expected_boxes.emplace_back(*scenario.box_text, scenario.box_flags);
    }
    EXPECT_EQ(boxes, expected_boxes);
    EXPECT_EQ(downloaded, scenario.downloads);
    EXPECT_EQ(launcher_lines(), scenario.lines);
    EXPECT_FALSE(in_progress.load());
    ASSERT_TRUE(refusal());
    EXPECT_EQ(refusal()->declined_version, refused_before.declined_version);
    EXPECT_EQ(refusal()->declined_at, refused_before.declined_at);
}

INSTANTIATE_TEST_SUITE_P(ManualCheck, ManualScenario, testing::ValuesIn(kManualCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
