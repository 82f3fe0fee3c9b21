/*
 * Implements the clock interface with the standard steady and system clocks and a sleep that
 * really blocks the calling thread.
 */
#include "base/clock.h"

#include <thread>

namespace base {

Clock::Instant SystemClock::now() {
    return std::chrono::steady_clock::now();
}

Clock::WallTime SystemClock::wall_now() {
    return std::chrono::system_clock::now();
}

void SystemClock::sleep(std::chrono::nanoseconds duration) {
    std::this_thread::sleep_for(duration);
}

Clock& system_clock() {
    // Never deleted, so code that runs during static destruction can still use it.
    static auto* clock = new SystemClock;
    return *clock;
}

}  // namespace base
