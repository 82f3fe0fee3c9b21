#include "services/supervisor.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "services/system_service_ops.h"

namespace services {
using namespace std::chrono_literals;

// Allocated and never deleted, so a supervisor thread that still reads the flag while the process
// winds down finds it valid.
StopFlag& APP_STOPPING = *new StopFlag(false);

namespace {

constexpr auto kWhileRunning = 3s;
constexpr auto kAfterExit = 2s;
constexpr auto kWhileSharing = 3s;
constexpr auto kWhilePortBusy = 2s;
constexpr auto kAfterStart = 3s;
constexpr auto kCrashWindow = 120s;
// The exit that finds this many earlier ones inside the window ends the supervisor.
constexpr std::size_t kEarlierCrashesAtLimit = 4;
constexpr auto kPortGrace = 20s;
// As taskkill, the kill asks and returns: a leftover that the system holds in
// uninterruptible sleep does not die of it.
constexpr auto kKillWait = 3s;
constexpr int kPortTestsAfterKill = 30;
constexpr auto kBetweenPortTests = 100ms;

constexpr std::string_view kSharingLine =
    "scanner already running on port 5088 (started by the other Dunel program) - sharing it";

struct SupervisorState {
    std::unique_ptr<ServiceChild> child;
    // Oldest first; entries that have left the window are dropped when the next exit is recorded.
    std::vector<base::Clock::Instant> crash_times;
    bool sharing_logged = false;
    // When the port was first seen taken without a healthy answer; empty while no such wait is
    // under way.
    std::optional<base::Clock::Instant> busy_since;
};

// Records an exit seen at `now`; tells whether it is the one that reaches the limit.
bool crash_limit_reached(std::vector<base::Clock::Instant>& crash_times, base::Clock::Instant now) {
    // An exit exactly 120 s old no longer counts. With exits at 0, 30, 60 and 90 s, a fifth at 119
    // s finds four earlier ones and reaches the limit, but a fifth at 120 s finds only three.
    std::erase_if(crash_times,
                  [&](base::Clock::Instant seen) { return now - seen >= kCrashWindow; });
    const std::size_t earlier = crash_times.size();
    crash_times.push_back(now);
    return earlier >= kEarlierCrashesAtLimit;
}

enum class Next { next_cycle, go_on, end };

// Step 2, with a child: polls it; on an exit writes the exit line and does the crash
// bookkeeping.
Next watch_child(const ServiceSpec& spec, SupervisorState& state, ServiceOps& ops,
                 base::Clock& clock, const StopFlag& stopping) {
    // Two layers: the outer one tells whether the poll worked, the inner one is empty while the
    // process runs.
    const auto polled = state.child->poll();
    if (polled && !*polled) {
        clock.sleep(kWhileRunning);
        return Next::next_cycle;
    }
    state.child.reset();
    // A failed poll says nothing about an exit, so no crash is counted. The process may still run,
    // and the port check that follows can then share it like any other healthy instance.
    if (!polled) {
        return Next::go_on;
    }
    // The flag is set before the child job is terminated, so an exit seen after that is expected
    // and is neither logged nor counted.
    if (stopping.load()) {
        return Next::end;
    }
    ops.log(spec.name + " exited unexpectedly: " + platform::describe(**polled));
    if (crash_limit_reached(state.crash_times, clock.now())) {
        ops.log(spec.name + " keeps crashing, stopped. See " + ops.service_log(spec.name).string());
        return Next::end;
    }
    clock.sleep(kAfterExit);
    return Next::go_on;
}

// Steps 3 and 4: shares a healthy instance, or waits for a port that is taken without
// one until the grace time has passed. Tells go_on when the service is to be started.
Next look_at_port(const ServiceSpec& spec, SupervisorState& state, ServiceOps& ops,
                  base::Clock& clock) {
    // Health comes before the plain port test, because a healthy instance also holds the port and
    // must be shared, not killed.
    if (ops.probe_health(spec.port)) {
        if (!state.sharing_logged) {
            ops.log(kSharingLine);
        }
        state.sharing_logged = true;
        clock.sleep(kWhileSharing);
        state.busy_since.reset();
        return Next::next_cycle;
    }
    if (!ops.port_in_use(spec.port)) {
        return Next::go_on;
    }
    if (!state.busy_since) {
        state.busy_since = clock.now();
    }
    // Leaving aside the time the tests take, passes at 0, 2, up to 18 s wait, and the pass at 20 s
    // frees the port.
    if (clock.now() - *state.busy_since < kPortGrace) {
        clock.sleep(kWhilePortBusy);
        state.sharing_logged = false;
        return Next::next_cycle;
    }
    // Nothing reports whether the port came free; the start is tried either way.
    free_service_port(spec.port, spec.image_name, ops, clock);
    return Next::go_on;
}

// Step 6.
Next start(const ServiceSpec& spec, SupervisorState& state, ServiceOps& ops, base::Clock& clock) {
    auto started = ops.start_child(spec);
    if (!started) {
        ops.log(spec.name + " could not start: " + started.error().text);
        return Next::end;
    }
    ops.log(spec.name + " started (pid " + std::to_string((*started)->pid()) + ")");
    state.child = std::move(*started);
    clock.sleep(kAfterStart);
    state.sharing_logged = false;
    state.busy_since.reset();
    return Next::next_cycle;
}

}  // namespace

void supervise_service(ServiceSpec spec, ServiceOps& ops, base::Clock& clock,
                       const StopFlag& stopping) {
    SupervisorState state;
    while (!stopping.load()) {
        if (state.child) {
            const Next watched = watch_child(spec, state, ops, clock, stopping);
            if (watched == Next::end) {
                return;
            }
            if (watched == Next::next_cycle) {
                continue;
            }
        }
        const Next looked = look_at_port(spec, state, ops, clock);
        if (looked == Next::next_cycle) {
            continue;
        }
        if (start(spec, state, ops, clock) == Next::end) {
            return;
        }
    }
}

void supervise_service(ServiceSpec spec) {
    SystemServiceOps ops(CHILD_JOB, logging::LOG_DIR);
    supervise_service(std::move(spec), ops, base::system_clock(), APP_STOPPING);
}

void free_service_port(std::uint16_t port, std::string_view image_name, ServiceOps& ops,
                       base::Clock& clock) {
    if (!ops.port_in_use(port)) {
        return;
    }
    ops.log("port " + std::to_string(port) + " busy, killing leftover " + std::string(image_name));
    ops.kill_image(image_name, kKillWait);
    for (int test = 0; test < kPortTestsAfterKill && ops.port_in_use(port); ++test) {
        clock.sleep(kBetweenPortTests);
    }
}

}  // namespace services
