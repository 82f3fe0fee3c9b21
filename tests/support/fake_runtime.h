/*
 * Lets a test drive code written against the shell interfaces without a window system. FakeRuntime
 * hands every FakeWindow a reference to its one call list, so the order of operations can be
 * checked across windows. Code under test may post tasks from other threads, and the test's thread
 * waits for them in run_posted(). Only that queue is locked; the call list and the window map are
 * for one thread at a time. Windows come from add_window(), since build_window() fails.
 */
#pragma once

// A stand-in for the running application: tasks posted to the UI thread wait in a queue
// until the test runs them, and windows are fakes that record what was asked of them.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace test {

// Writes into a list it does not own, so a window must not be used after the runtime that made it
// is gone.
class FakeWindow final : public shell::Window {
  public:
    explicit FakeWindow(std::string label, std::vector<std::string>& calls)
        : label_(std::move(label)), calls_(calls) {}

    // Names of the operations that fail.
    std::vector<std::string> failing;

    std::string label() const override { return label_; }
    base::Status unminimize() override { return record("unminimize"); }
    base::Status show() override { return record("show"); }
    base::Status set_focus() override { return record("set_focus"); }

  private:
    base::Status record(const std::string& operation) {
        // Recorded before the check for failure, so a failed attempt is listed too. With "show" in
        // `failing`, show() returns "show failed" and the list still gains "show".
        calls_.push_back(operation);
        for (const std::string& failure : failing) {
            if (failure == operation) {
                return base::fail(operation + " failed");
            }
        }
        return {};
    }

    std::string label_;
    std::vector<std::string>& calls_;
};

class FakeRuntime final : public shell::Runtime {
  public:
    explicit FakeRuntime(std::string identifier = "test.dunel.fake")
        : context_{shell::Config{}, shell::PackageInfo{}, shell::Assets({}), shell::Icon{}} {
        context_.config.identifier = std::move(identifier);
    }

    // Every window operation, in order, across all windows.
    std::vector<std::string> calls;

    std::shared_ptr<FakeWindow> add_window(const std::string& label) {
        auto window = std::make_shared<FakeWindow>(label, calls);
        // A second window with the same label takes the first one's place in the lookup; the first
        // lives on only while someone holds it.
        windows_[label] = window;
        return window;
    }

    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(task));
        }
        // Signalled after the lock is released, so a woken waiter need not wait for the mutex
        // again.
        posted_signal_.notify_all();
    }

    // Waits (at most `limit`) for a posted task and runs it; false when none came.
    bool run_posted(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            // The condition is checked before waiting and after each wake-up, so a task posted
            // earlier is found at once and a spurious wake-up does no harm.
            if (!posted_signal_.wait_for(lock, limit, [&] { return !posted_.empty(); })) {
                return false;
            }
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        // Runs with the lock released, because a task that posts another one would otherwise block
        // on the mutex its own thread holds.
        task();
        return true;
    }

    std::size_t posted_count() {
        std::lock_guard lock(mutex_);
        return posted_.size();
    }

    const shell::Context& context() const override { return context_; }

    std::shared_ptr<shell::Window> window(std::string_view label) override {
        const auto found = windows_.find(std::string(label));
        return found == windows_.end() ? nullptr : found->second;
    }

    base::Result<std::shared_ptr<shell::Window>> build_window(const shell::WindowSpec&) override {
        return base::fail("the fake builds no windows");
    }

    int message_box(std::string_view, std::string_view, std::uint32_t) override {
        return shell::kAnswerNone;
    }

    void set_activation_token(std::string token) override {
        // Goes into the same list as the window operations, so a test can check that the token
        // came before, say, "set_focus".
        calls.push_back("set_activation_token " + token);
    }

  private:
    shell::Context context_;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
    std::mutex mutex_;
    std::condition_variable posted_signal_;
    std::deque<std::function<void()>> posted_;
};

}  // namespace test
