#pragma once

#include <mutex>
#include <utility>

namespace base {

// A value that is only ever touched under its own lock: with() holds the lock for the
// length of one call and no longer.
template <class T>
class Locked {
  public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    template <class Access>
    decltype(auto) with(Access&& access) {
        std::lock_guard lock(mutex_);
        return std::forward<Access>(access)(value_);
    }

  private:
    std::mutex mutex_;
    T value_{};
};

}  // namespace base
