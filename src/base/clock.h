#pragma once

#include <chrono>

namespace base {

// Time as the host's logic sees it: a monotonic clock, the wall clock and sleeping.
// Logic takes a Clock& so that tests can drive time without waiting.
class Clock {
  public:
    using Instant = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual Instant now() = 0;
    virtual WallTime wall_now() = 0;
    virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

class SystemClock final : public Clock {
  public:
    Instant now() override;
    WallTime wall_now() override;
    void sleep(std::chrono::nanoseconds duration) override;
};

// The clock of the running program; never destroyed.
Clock& system_clock();

}  // namespace base
