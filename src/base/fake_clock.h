#pragma once

#include <chrono>
#include <mutex>

#include "base/clock.h"

namespace base {

// A clock for tests: sleep() advances both clocks at once instead of waiting.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(WallTime wall_start = WallTime(std::chrono::hours(24 * 365 * 50)))
        : wall_(wall_start) {}

    Instant now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    WallTime wall_now() override {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    void sleep(std::chrono::nanoseconds duration) override {
        std::lock_guard lock(mutex_);
        move_on(duration);
        slept_ += duration;
    }

    // Time that passes without a sleep, as work would take it.
    void advance(std::chrono::nanoseconds duration) {
        std::lock_guard lock(mutex_);
        move_on(duration);
    }

    // Seconds since the fake's start, for readable test expectations.
    std::chrono::nanoseconds elapsed() {
        std::lock_guard lock(mutex_);
        return now_ - Instant{};
    }
    std::chrono::nanoseconds total_slept() {
        std::lock_guard lock(mutex_);
        return slept_;
    }

  private:
    void move_on(std::chrono::nanoseconds duration) {
        now_ += duration;
        wall_ += std::chrono::duration_cast<WallTime::duration>(duration);
    }

    std::mutex mutex_;
    Instant now_{};
    WallTime wall_;
    std::chrono::nanoseconds slept_{0};
};

}  // namespace base
