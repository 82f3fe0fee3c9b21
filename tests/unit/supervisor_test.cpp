#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "services/supervisor.h"

namespace {

using namespace std::chrono_literals;
using platform::ExitStatus;
using std::chrono::milliseconds;

// What one start of the service does.
struct Run {
    // When the supervisor sees the child end, counted from its own start; never when
    // unset. The poll that comes closest before it is taken to see it at exactly this time.
    std::optional<milliseconds> ends_at = {};
    // Needs ends_at: without one, poll() reports the child as running before it looks here. When
    // this is set, exit_code is not used.
    bool poll_fails = false;  // the poll at ends_at fails instead of telling the exit
    int exit_code = 3;
    std::string start_error = {};  // when set, the start fails with it
};

// Such a child lives until the supervisor is stopped, so its scenario needs a stop_at; without one
// the one-hour limit in sleep() fails the test.
Run runs_on() {
    return Run{};
}
// `at` is a time on the scenario's clock, not the child's age: exits_at(40s) for a child started
// at 12 s lets it live for 28 s.
Run exits_at(milliseconds at, int code = 3) {
    return Run{.ends_at = at, .exit_code = code};
}
Run poll_fails_at(milliseconds at) {
    return Run{.ends_at = at, .poll_fails = true};
}
Run start_fails(std::string error) {
    return Run{.start_error = std::move(error)};
}

// Half open: probe_health() answers healthy at `from` but no longer at `to`, so {0s, 9s} is
// unhealthy at 9 s.
struct Interval {
    milliseconds from;
    milliseconds to;
};

struct Line {
    milliseconds at;
    std::string text;
    bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* out) {
    *out << line.at.count() << " ms: \"" << line.text << "\"";
}

struct Scenario {
    std::string name;
    std::vector<Run> runs = {};
    std::vector<Interval> healthy = {};  // when the health probe answers healthy
    int port_taken_tests = 0;            // the first this many port tests find the port taken
    std::vector<Interval> taken = {};    // ... and so does every port test in these
    // How long a killed leftover takes to end: it may never end, held by the system.
    milliseconds leftover_ends_in = {};
    std::optional<milliseconds> stop_at = {};  // the exit hook sets the stop flag then
    bool stop_as_child_ends = false;           // ... or just as the child ends
    std::vector<Line> lines = {};
    milliseconds ends_at = {};
    std::vector<milliseconds> kills = {};
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// Pids count up from 101 in the order of the starts, so they also show which run a line belongs
// to.
Line started(milliseconds at, int pid) {
    return {at, "scanner started (pid " + std::to_string(pid) + ")"};
}
Line exited(milliseconds at, int code = 3) {
    return {at, "scanner exited unexpectedly: exit status: " + std::to_string(code)};
}
Line gave_up(milliseconds at) {
    return {at, "scanner keeps crashing, stopped. See /logs/scanner.log"};
}
Line sharing(milliseconds at) {
    return {at,
            "scanner already running on port 5088 (started by the other Dunel program) - "
            "sharing it"};
}
Line busy(milliseconds at) {
    return {at, "port 5088 busy, killing leftover ScannerService.exe"};
}

// The world the supervisor acts on, scripted by a scenario, with a fake clock in which
// nothing takes time but sleeps.
class ScriptedWorld final : public services::ServiceOps, public base::Clock {
  public:
    // Checks once before the supervisor runs, because sleep() would notice a stop_at of 0 s only
    // after the first cycle had begun.
    explicit ScriptedWorld(const Scenario& scenario) : scenario_(scenario) { check_stop(); }

    Instant now() override { return clock_.now(); }
    WallTime wall_now() override { return clock_.wall_now(); }
    void sleep(std::chrono::nanoseconds duration) override {
        clock_.sleep(duration);
        // Turns a supervisor that does not stop into a failed test instead of an endless one.
        if (clock_.elapsed() > 1h) {
            throw std::runtime_error("the supervisor did not end");
        }
        // The flag changes only after the full sleep: with stop_at 7 s and a sleep from 6 s to 9 s
        // it is set at 9 s, which is where that scenario ends.
        check_stop();
    }

    base::Result<std::unique_ptr<services::ServiceChild>> start_child(
        const services::ServiceSpec&) override {
        if (starts_ == scenario_.runs.size()) {
            throw std::runtime_error("more starts than the scenario has runs");
        }
        const Run& run = scenario_.runs[starts_++];
        if (!run.start_error.empty()) {
            return base::fail(run.start_error);
        }
        return std::make_unique<Child>(*this, run, 100 + static_cast<int>(starts_));
    }
    bool probe_health(std::uint16_t port) override {
        EXPECT_EQ(port, 5088);
        return within(scenario_.healthy);
    }
    bool port_in_use(std::uint16_t port) override {
        EXPECT_EQ(port, 5088);
        return ++port_tests_ <= scenario_.port_taken_tests || within(scenario_.taken);
    }
    void kill_image(std::string_view image_name, milliseconds wait_at_most) override {
        EXPECT_EQ(image_name, "ScannerService.exe");
        kills_.push_back(elapsed());
        clock_.advance(std::min(wait_at_most, scenario_.leftover_ends_in));
    }
    void log(std::string_view text) override { lines_.push_back({elapsed(), std::string(text)}); }
    std::filesystem::path service_log(std::string_view name) override {
        return std::filesystem::path("/logs") / (std::string(name) + ".log");
    }

    const services::StopFlag& stopping() const { return stopping_; }
    milliseconds elapsed() { return std::chrono::duration_cast<milliseconds>(clock_.elapsed()); }
    const std::vector<Line>& lines() const { return lines_; }
    const std::vector<milliseconds>& kills() const { return kills_; }

  private:
    class Child final : public services::ServiceChild {
      public:
        // The child forwards its polls to the world, which owns the clock and the stop flag that
        // its end may move, so the world must outlive it.
        Child(ScriptedWorld& world, const Run& run, int pid)
            : world_(world), run_(run), pid_(pid) {}
        std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
        base::Result<std::optional<ExitStatus>> poll() override { return world_.poll(run_); }

      private:
        ScriptedWorld& world_;
        const Run& run_;
        int pid_;
    };

    base::Result<std::optional<ExitStatus>> poll(const Run& run) {
        // The supervisor polls a child every 3 s, so an end 3 s or more ahead belongs to a later
        // poll. For exits_at(10s) after a start at 0 s, the polls at 3 and 6 s find 7 and 4 s left
        // and report it running; at 9 s only 1 s is left, so that poll tells the exit.
        if (!run.ends_at || *run.ends_at - elapsed() >= 3s) {
            return std::nullopt;
        }
        // An end already past leaves the clock alone: exits_at(0s) is first seen by the poll at 3
        // s and logged with that time.
        if (*run.ends_at > elapsed()) {
            clock_.advance(*run.ends_at - elapsed());
        }
        // Set before the result goes back, so the supervisor meets the exit and the stop flag
        // together.
        if (scenario_.stop_as_child_ends) {
            stopping_ = true;
        }
        if (run.poll_fails) {
            return base::fail("Bad file descriptor (os error 9)");
        }
        return ExitStatus{ExitStatus::Kind::exited, run.exit_code};
    }

    bool within(const std::vector<Interval>& intervals) {
        const auto at = elapsed();
        return std::ranges::any_of(intervals, [&](const Interval& interval) {
            return at >= interval.from && at < interval.to;
        });
    }

    void check_stop() {
        // Only ever sets the flag. It does not run after the jump in poll(), so a stop_at passed
        // during such a jump takes effect at the end of the next sleep.
        if (scenario_.stop_at && elapsed() >= *scenario_.stop_at) {
            stopping_ = true;
        }
    }

    // Only a reference, so the scenario has to outlive the world, as the one from GetParam() does.
    const Scenario& scenario_;
    base::FakeClock clock_;
    services::StopFlag stopping_{false};
    std::size_t starts_ = 0;
    int port_tests_ = 0;
    std::vector<Line> lines_;
    std::vector<milliseconds> kills_;
};

services::ServiceSpec scanner_spec() {
    return services::ServiceSpec{
        .program = "/root/services/scanner/ScannerService.exe",
        .work_dir = "/root/services/scanner",
        .env = {{"SCANNER_AGENT_KEY", "secret"}},
        .name = "scanner",
        .image_name = "ScannerService.exe",
        .port = 5088,
    };
}

// Longer than the hour that sleep() allows, so a healthy interval that ends here lasts for the
// whole scenario.
constexpr milliseconds kForever = 24h;

class SupervisorCycle : public testing::TestWithParam<Scenario> {};

TEST_P(SupervisorCycle, WritesItsLinesAndEndsAsScripted) {
    const Scenario& scenario = GetParam();
    ScriptedWorld world(scenario);
    // The world is passed twice, as operations and as clock, so that log lines, kills and sleeps
    // share one time.
    services::supervise_service(scanner_spec(), world, world, world.stopping());
    EXPECT_EQ(world.lines(), scenario.lines);
    EXPECT_EQ(world.elapsed(), scenario.ends_at);
    EXPECT_EQ(world.kills(), scenario.kills);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, SupervisorCycle,
    testing::Values(
        // Exits seen 0, 30, 60, 90 and 119 s after the first one.
        Scenario{
            .name = "the fifth exit within 120 s ends it",
            .runs = {exits_at(10s), exits_at(40s), exits_at(70s), exits_at(100s), exits_at(129s)},
            .lines = {started(0s, 101), exited(10s), started(12s, 102), exited(40s),
                      started(42s, 103), exited(70s), started(72s, 104), exited(100s),
                      started(102s, 105), exited(129s), gave_up(129s)},
            .ends_at = 129s},
        // Exits seen 0, 30, 60, 90 and 120 s after the first one, then at 125 s.
        Scenario{.name = "an exit 120 s back no longer counts",
                 .runs = {exits_at(10s), exits_at(40s), exits_at(70s), exits_at(100s),
                          exits_at(130s), exits_at(135s)},
                 .lines = {started(0s, 101), exited(10s), started(12s, 102), exited(40s),
                           started(42s, 103), exited(70s), started(72s, 104), exited(100s),
                           started(102s, 105), exited(130s), started(132s, 106), exited(135s),
                           gave_up(135s)},
                 .ends_at = 135s},
        Scenario{.name = "a service that exits at once is started five times",
                 .runs = {exits_at(0s, 0), exits_at(0s, 0), exits_at(0s, 0), exits_at(0s, 0),
                          exits_at(0s, 0)},
                 .lines = {started(0s, 101), exited(3s, 0), started(5s, 102), exited(8s, 0),
                           started(10s, 103), exited(13s, 0), started(15s, 104), exited(18s, 0),
                           started(20s, 105), exited(23s, 0), gave_up(23s)},
                 .ends_at = 23s},
        Scenario{.name = "a failed poll forgets the child silently and counts no crash",
                 .runs = {poll_fails_at(5s), poll_fails_at(10s), poll_fails_at(15s),
                          poll_fails_at(20s), poll_fails_at(25s), runs_on()},
                 .stop_at = 30s,
                 .lines = {started(0s, 101), started(5s, 102), started(10s, 103), started(15s, 104),
                           started(20s, 105), started(25s, 106)},
                 .ends_at = 31s},
        Scenario{.name = "the sharing line is written once per sharing period",
                 .runs = {runs_on()},
                 .healthy = {{0s, 9s}, {15s, 24s}},
                 .port_taken_tests = 3,
                 .stop_at = 30s,
                 .lines = {sharing(0s), sharing(15s), started(24s, 101)},
                 .ends_at = 30s},
        Scenario{.name = "sharing after a start writes the line again",
                 .runs = {exits_at(10s)},
                 .healthy = {{0s, 3s}, {12s, kForever}},
                 .stop_at = 14s,
                 .lines = {sharing(0s), started(3s, 101), exited(10s), sharing(12s)},
                 .ends_at = 15s},
        // Taken at the tests of 0, 2, ... 20 s, at the test before the kill and at the
        // first three tests after it.
        Scenario{.name = "a port taken for 20 s is freed by killing the image",
                 .runs = {runs_on()},
                 .port_taken_tests = 11 + 1 + 3,
                 .stop_at = 22s,
                 .lines = {busy(20s), started(20300ms, 101)},
                 .ends_at = 23300ms,
                 .kills = {20s}},
        Scenario{.name = "a killed leftover that does not end holds the supervisor 3 s at most",
                 .runs = {runs_on()},
                 .port_taken_tests = 1000,
                 .leftover_ends_in = kForever,
                 .stop_at = 25s,
                 .lines = {busy(20s), started(26s, 101)},
                 .ends_at = 29s,
                 .kills = {20s}},
        // Taken at 0 to 8 s, then healthy at 10 to 19 s, then taken again from 22 s on.
        Scenario{.name = "a port taken again after sharing waits 20 s anew",
                 .runs = {runs_on()},
                 .healthy = {{10s, 20s}},
                 .port_taken_tests = 1000,
                 .stop_at = 45s,
                 .lines = {sharing(10s), busy(42s), started(45s, 101)},
                 .ends_at = 48s,
                 .kills = {42s}},
        // Taken at 0 to 8 s, free for the start at 10 s, taken again when the child has
        // exited.
        Scenario{.name = "a port taken again after a start waits 20 s anew",
                 .runs = {exits_at(15s), runs_on()},
                 .taken = {{0s, 10s}, {17s, kForever}},
                 .stop_at = 41s,
                 .lines = {started(10s, 101), exited(15s), busy(37s), started(40s, 102)},
                 .ends_at = 43s,
                 .kills = {37s}},
        Scenario{.name = "a port that frees itself before the kill is not killed",
                 .runs = {runs_on()},
                 .port_taken_tests = 11,
                 .stop_at = 22s,
                 .lines = {started(20s, 101)},
                 .ends_at = 23s},
        Scenario{.name = "after the kill the start follows the 30th port test",
                 .runs = {runs_on()},
                 .port_taken_tests = 1000,
                 .stop_at = 25s,
                 .lines = {busy(20s), started(23s, 101)},
                 .ends_at = 26s,
                 .kills = {20s}},
        Scenario{.name = "a failed start ends it without a retry",
                 .runs = {start_fails("Permission denied (os error 13)")},
                 .lines = {{0s, "scanner could not start: Permission denied (os error 13)"}},
                 .ends_at = 0s},
        Scenario{.name = "stopping while the child runs ends at the next cycle",
                 .runs = {runs_on()},
                 .stop_at = 7s,
                 .lines = {started(0s, 101)},
                 .ends_at = 9s},
        Scenario{.name = "a child that ends as the host closes is neither logged nor restarted",
                 .runs = {exits_at(10s)},
                 .stop_as_child_ends = true,
                 .lines = {started(0s, 101)},
                 .ends_at = 10s},
        Scenario{.name = "stopping in the sleep after an exit still probes and starts",
                 .runs = {exits_at(10s), runs_on()},
                 .stop_at = 11s,
                 .lines = {started(0s, 101), exited(10s), started(12s, 102)},
                 .ends_at = 15s},
        Scenario{.name = "stopping while sharing ends at the next cycle",
                 .healthy = {{0s, kForever}},
                 .stop_at = 4s,
                 .lines = {sharing(0s)},
                 .ends_at = 6s},
        Scenario{.name = "stopping while the port is taken ends at the next cycle",
                 .port_taken_tests = 1000,
                 .stop_at = 5s,
                 .lines = {},
                 .ends_at = 6s},
        Scenario{.name = "stopped before the first cycle does nothing",
                 .runs = {runs_on()},
                 .stop_at = 0s,
                 .lines = {},
                 .ends_at = 0s}),
    [](const testing::TestParamInfo<Scenario>& info) {
        std::string name;
        for (const char c : info.param.name) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(ExitStatusText, ShowsTheExitCodeOrTheSignalInDecimal) {
    // exited() builds this same text into the expected lines, so the two have to change together.
    EXPECT_EQ(platform::describe({ExitStatus::Kind::exited, 3}), "exit status: 3");
    EXPECT_EQ(platform::describe({ExitStatus::Kind::exited, 0}), "exit status: 0");
    EXPECT_EQ(platform::describe({ExitStatus::Kind::killed_by_signal, 9}), "signal: 9");
}

}  // namespace
