#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace base {

// A cell filled at most once. A caller of get_or_init that arrives while another
// thread fills the cell waits for that filling to end; get() never waits.
template <class T>
class OnceCell {
  public:
    // The value, or nullptr while the cell is empty or still being filled.
    const T* get() const { return filled_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

    // Fills the cell with init() unless it is filled; returns the stored value.
    template <class Init>
    const T& get_or_init(Init&& init) {
        if (const T* value = get()) {
            return *value;
        }
        std::lock_guard lock(filling_);
        if (!filled_.load(std::memory_order_relaxed)) {
            value_.emplace(std::forward<Init>(init)());
            filled_.store(true, std::memory_order_release);
        }
        return *value_;
    }

    // Stores `value` when the cell is empty; tells whether this call filled it.
    bool set(T value) {
        bool stored = false;
        get_or_init([&] {
            stored = true;
            return std::move(value);
        });
        return stored;
    }

  private:
    std::mutex filling_;
    std::optional<T> value_;
    std::atomic<bool> filled_{false};
};

}  // namespace base
