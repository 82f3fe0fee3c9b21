#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/fake_clock.h"
#include "base/fatal.h"
#include "base/once_cell.h"
#include "base/utf8.h"
#include "support/refused_threads.h"

namespace {

using namespace std::chrono_literals;

TEST(OnceCell, ReadNeverWaitsAndLaterFillersWaitForTheFirst) {
    base::OnceCell<int> cell;
    EXPECT_EQ(cell.get(), nullptr);

    std::atomic<bool> filling{false};
    std::atomic<bool> release{false};
    std::thread first([&] {
        // The first filler reports that it is running and then holds the cell until release is
        // set, so the steps in between surely meet a cell that is being filled.
        cell.get_or_init([&] {
            filling = true;
            while (!release) {
                std::this_thread::yield();
            }
            return 7;
        });
    });
    while (!filling) {
        std::this_thread::yield();
    }
    EXPECT_EQ(cell.get(), nullptr);  // being filled still reads as empty

    std::atomic<int> second_value{0};
    std::thread second([&] { second_value = cell.get_or_init([] { return 8; }); });
    // Gives the second thread time to reach the cell. If it starts late, the check below passes
    // without having shown the wait, but it cannot fail wrongly.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(second_value, 0);
    release = true;
    first.join();
    second.join();
    EXPECT_EQ(second_value, 7);
    ASSERT_NE(cell.get(), nullptr);
    EXPECT_EQ(*cell.get(), 7);
    EXPECT_FALSE(cell.set(9));
    EXPECT_EQ(*cell.get(), 7);
}

TEST(Fatal, DescriptionNamesTheLocationAndTheMessageOnItsOwnLine) {
    try {
        base::fatal("boom");
    } catch (const base::FatalError& error) {
        const std::string text = base::describe(error.info());
        const std::string prefix = std::string("panicked at ") + __FILE__ + ":";
        EXPECT_TRUE(text.starts_with(prefix)) << text;
        EXPECT_TRUE(text.ends_with(":\nboom")) << text;
        return;
    }
    FAIL() << "fatal did not throw";
}

TEST(Fatal, DescriptionWithoutMessageHasNoSecondLine) {
    const base::PanicInfo info{std::source_location::current(), std::nullopt};
    EXPECT_EQ(base::describe(info).find('\n'), std::string::npos);
}

TEST(Fatal, GuardedThreadReportsToTheHookAndEndsOnlyItself) {
    std::atomic<int> reports{0};
    std::string seen;
    // The hook refers to locals of this test, so it must be removed before they go out of scope.
    // seen needs no lock, because the worker is joined before this thread triggers the next
    // report.
    base::set_panic_hook([&](const base::PanicInfo& info) {
        seen = base::describe(info);
        ++reports;
    });
    std::thread worker([] { base::run_guarded([] { base::fatal("on a worker"); }); });
    worker.join();
    EXPECT_TRUE(base::run_guarded([] {}));
    EXPECT_FALSE(base::run_guarded([] { throw std::runtime_error("plain"); }));
    base::set_panic_hook(nullptr);
    // The fatal error on the worker and the runtime_error make two; the empty function adds none.
    EXPECT_EQ(reports, 2);
    EXPECT_TRUE(seen.ends_with(":\nplain")) << seen;
}

TEST(Fatal, AThreadTheSystemRefusesGivesTheSystemsReason) {
    const std::string text = test::run_where_threads_are_refused([] {
        const base::Status spawned = base::spawn_detached([] {});
        return spawned ? std::string("started") : spawned.error().text;
    });
    EXPECT_EQ(text, "failed to spawn thread: Resource temporarily unavailable (os error 11)");
}

TEST(FakeClock, SleepAdvancesBothClocksAtOnce) {
    base::FakeClock clock;
    const auto start = clock.now();
    const auto wall_start = clock.wall_now();
    // Six hours pass without a real wait.
    clock.sleep(21'600s);
    EXPECT_EQ(clock.now() - start, 21'600s);
    EXPECT_EQ(clock.wall_now() - wall_start, 21'600s);
    EXPECT_EQ(clock.total_slept(), 21'600s);
}

TEST(Utf8, Validation) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The rejected forms by number: C0 AF spells U+002F in two bytes, ED A0 80 would be U+D800,
    // and F4 90 80 80 would be U+110000.
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\xD0\x9D\xD0\xB5", true},   // Cyrillic
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xC0\xAF", false},          // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // cut short
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::is_valid_utf8(c.bytes), c.valid) << c.bytes;
    }
}

TEST(Utf8, CountsAndCutsByCodePoint) {
    const std::string text = "a\xD0\x9D\xE2\x80\xA6z";  // a, Н, …, z
    // The characters take 1, 2, 3 and 1 bytes. Two of them end at byte 3 and three at byte 6;
    // asking for ten gives the whole length, 7.
    EXPECT_EQ(base::count_code_points(text), 4u);
    EXPECT_EQ(base::prefix_bytes(text, 2), 3u);
    EXPECT_EQ(base::prefix_bytes(text, 3), 6u);
    EXPECT_EQ(base::prefix_bytes(text, 10), text.size());
    EXPECT_EQ(base::to_utf8_lossy("a\xFFz"), "a\xEF\xBF\xBDz");
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n\v\f\r", ""},
        {"\xC2\x85\xC2\xA0key\xE3\x80\x80", "key"},  // NEL, NBSP, ideographic space
        {"\xE2\x80\xAF"
         "a b\xE2\x80\xA8",
         "a b"},                                 // narrow NBSP, line separator
        {"\xE2\x80\x8Bkey", "\xE2\x80\x8Bkey"},  // zero-width space is no white space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::trim_white_space(c.text), c.trimmed) << c.text;
    }
}

}  // namespace
