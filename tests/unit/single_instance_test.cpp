#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/local_socket.h"
#include "platform/user_id.h"
#include "shell/single_instance.h"
#include "support/fake_runtime.h"

namespace {

using namespace std::chrono_literals;
using shell::SecondStart;

// Start and instance_name() share this fixed session, so a raw socket in a test uses the same name
// as the plugin, whatever the environment says.
constexpr std::string_view kSession = "test-session";

// An identifier of this test process alone, so that tests running side by side never
// meet each other's instances.
std::string test_identifier() {
    static std::atomic<int> counter = 0;
    return "test.dunel.single-instance." + std::to_string(::getpid()) + "." +
           std::to_string(counter++);
}

// One start of the program inside this test process.
class Start {
  public:
    struct Settings {
        std::uint32_t user_id = platform::current_user_id();
        SecondStart hand_over = {{"/opt/dunel/dunel-accounting"}, "/home/user", std::nullopt};
        std::chrono::milliseconds reply_timeout = 10s;
    };

    // The callbacks capture `this`, so a Start has to stay at its address while its plugin lives.
    // end_process only sets a flag, since really ending would take the whole test process down.
    Start(const std::string& identifier, Settings settings)
        : runtime(std::make_shared<test::FakeRuntime>(identifier)),
          plugin(
              [this](const shell::AppHandle& app, const SecondStart& start) {
                  received_app = app.get();
                  received.push_back(start);
              },
              shell::SingleInstanceOptions{
                  .user_id = settings.user_id,
                  .session = std::string(kSession),
                  .hand_over = std::move(settings.hand_over),
                  .reply_timeout = settings.reply_timeout,
                  .end_process = [this] { ended = true; },
              }) {}

    explicit Start(const std::string& identifier) : Start(identifier, Settings{}) {}

    // Builds the application: true when this start ended there.
    bool build() {
        // The decision falls inside initialize(): if this start handed over, end_process has run
        // by the time it returns, so `ended` can be read at once.
        const auto initialized = plugin.initialize(runtime);
        EXPECT_TRUE(initialized) << initialized.error().text;
        return ended;
    }

    std::shared_ptr<test::FakeRuntime> runtime;
    shell::SingleInstancePlugin plugin;
    bool ended = false;
    const shell::Runtime* received_app = nullptr;
    std::vector<SecondStart> received;
};

std::string instance_name(const std::string& identifier, std::uint32_t user_id) {
    return shell::single_instance_name(identifier, user_id, kSession);
}

TEST(SingleInstanceName, IsTheIdentifierThenTheUserAndTheSession) {
    EXPECT_EQ(shell::single_instance_name("mk.dunel.accounting", 1000, "3"),
              "mk.dunel.accounting-sim-1000-3");
    EXPECT_EQ(shell::single_instance_name("id", 0, ":0"), "id-sim-0-:0");
}

TEST(SingleInstanceSession, IsTheSessionIdElseTheDisplay) {
    struct Case {
        const char* session_id;
        const char* display;
        std::string expected;
    };
    // An empty session id counts as unset and falls through to the display; with neither, the
    // session is the empty string.
    const Case cases[] = {
        {"c2", ":1", "c2"},
        {nullptr, ":1", ":1"},
        {"", ":1", ":1"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // A null value removes the variable, which is a different case from an empty string. The
        // last row leaves both variables unset for the rest of the process.
        const auto set = [](const char* name, const char* value) {
            value ? ::setenv(name, value, 1) : ::unsetenv(name);
        };
        set("XDG_SESSION_ID", c.session_id);
        set("DISPLAY", c.display);
        EXPECT_EQ(shell::current_session(), c.expected);
    }
}

TEST(SingleInstanceStart, CarriesTheCommandLineFolderAndActivationToken) {
    ::setenv("DESKTOP_STARTUP_ID", "launcher-1_TIME42", 1);
    ::setenv("XDG_ACTIVATION_TOKEN", "other", 1);
    // The startup id wins while both variables are set. The activation token counts only once the
    // first is gone, and an empty one counts as none.
    const SecondStart start = shell::this_start();
    ASSERT_FALSE(start.args.empty());
    EXPECT_TRUE(start.args[0].ends_with("unit_single_instance")) << start.args[0];
    EXPECT_EQ(start.cwd, std::filesystem::current_path().string());
    EXPECT_EQ(start.activation_token, "launcher-1_TIME42");

    ::unsetenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(shell::this_start().activation_token, "other");
    ::setenv("XDG_ACTIVATION_TOKEN", "", 1);
    EXPECT_EQ(shell::this_start().activation_token, std::nullopt);
}

TEST(SingleInstance, ASecondStartHandsOverAndEnds) {
    // The rows cover what the message format could damage: a backslash, a space, non-ASCII text,
    // an empty last argument, a missing token, and no arguments with an empty folder.
    const SecondStart hand_overs[] = {
        {{"/opt/dunel/dunel-accounting", "C:\\invoice 7.pdf", "ünicode", ""},
         "/home/user/docs",
         "launcher-1_TIME42"},
        {{"/opt/dunel/dunel-accounting"}, "/", std::nullopt},
        {{}, "", std::nullopt},
    };
    const std::string identifier = test_identifier();
    Start first(identifier);
    ASSERT_FALSE(first.build());

    for (const SecondStart& hand_over : hand_overs) {
        Start second(identifier, {.hand_over = hand_over});
        EXPECT_TRUE(second.build());
        // The second start has already had its answer, but the callback still waits in the first
        // runtime's queue until this call.
        ASSERT_TRUE(first.runtime->run_posted());
        ASSERT_FALSE(first.received.empty());
        EXPECT_EQ(first.received.back(), hand_over);
        EXPECT_EQ(first.received_app, first.runtime.get());
        EXPECT_TRUE(second.received.empty());
    }
    EXPECT_EQ(first.received.size(), std::size(hand_overs));
    // Only the start that brought a token hands it on for the window's focus.
    EXPECT_EQ(first.runtime->calls,
              std::vector<std::string>{"set_activation_token launcher-1_TIME42"});
}

TEST(SingleInstance, TheCallbackWaitsForTheUiThread) {
    const std::string identifier = test_identifier();
    Start first(identifier);
    first.build();
    Start second(identifier);
    ASSERT_TRUE(second.build());
    // The hand-over is answered on the listening thread; the callback is only posted.
    EXPECT_TRUE(first.received.empty());
    ASSERT_TRUE(first.runtime->run_posted());
    EXPECT_EQ(first.received.size(), 1u);
}

TEST(SingleInstance, AStartAfterTheRunningInstanceWentTakesOver) {
    const std::string identifier = test_identifier();
    {
        // Leaving the block destroys this Start and its plugin, which must release the name;
        // otherwise `first` could not become the instance that `second` finds.
        Start gone(identifier);
        gone.build();
    }
    Start first(identifier);
    EXPECT_FALSE(first.build());
    Start second(identifier);
    EXPECT_TRUE(second.build());
}

TEST(SingleInstance, AMarkerThatDoesNotAnswerLetsTheStartRunNormally) {
    const std::string identifier = test_identifier();
    // Holds the name and takes connections into its backlog, but never answers.
    auto stale = platform::listen_local(instance_name(identifier, platform::current_user_id()));
    ASSERT_TRUE(stale);
    // The connection itself succeeds, so only the reply timeout ends the wait; 50 ms instead of
    // the default 10 s keeps the test short.
    Start start(identifier, {.reply_timeout = 50ms});
    EXPECT_FALSE(start.build());
}

// A listener that takes every hand-over, as a running instance would, whoever runs it.
class AnsweringListener {
  public:
    explicit AnsweringListener(const std::string& name) : listener_(listen(name)) {
        thread_ = std::thread([this] {
            while (auto stream = listener_.accept()) {
                stream->set_deadline(std::chrono::steady_clock::now() + 5s);
                if (stream->receive_all(shell::kMaxHandOverBytes)) {
                    stream->send_all("ok");
                }
            }
        });
    }
    ~AnsweringListener() {
        listener_.stop();
        thread_.join();
    }

  private:
    static platform::LocalListener listen(const std::string& name) {
        auto listener = platform::listen_local(name);
        EXPECT_TRUE(listener);
        return std::move(*listener);
    }

    platform::LocalListener listener_;
    std::thread thread_;
};

TEST(SingleInstance, AListenerOfAnotherUserCannotBeReached) {
    const std::uint32_t me = platform::current_user_id();
    struct Case {
        std::uint32_t user_of_the_start;
        bool hands_over;
    };
    // The listener runs as `me`; a start that works for another user must not take it
    // for its own instance.
    for (const Case& c : {Case{me, true}, Case{me + 1, false}}) {
        const std::string identifier = test_identifier();
        // The name is built from the start's user id, so the start does find this listener. In the
        // second case the socket belongs to `me` while the start expects `me + 1`, and it must run
        // normally.
        AnsweringListener listener(instance_name(identifier, c.user_of_the_start));
        Start start(identifier, {.user_id = c.user_of_the_start});
        EXPECT_EQ(start.build(), c.hands_over) << "user " << c.user_of_the_start;
    }
}

// Connects to the running instance as a hand-crafted peer and tells whether it answered.
bool answered(const std::string& name, std::string_view message) {
    auto stream = platform::connect_local(name, 10s);
    EXPECT_TRUE(stream);
    // A refused message may be cut off while it is still being sent.
    if (!stream->send_all(message) || !stream->finish_sending()) {
        return false;
    }
    // A connection closed without a reply reads as empty and counts as refused. The text of a
    // reply is not compared.
    const auto reply = stream->receive_all(10);
    return reply && !reply->empty();
}

TEST(SingleInstance, TheRunningInstanceRefusesWhatItCannotTake) {
    const std::string identifier = test_identifier();
    Start first(identifier);
    first.build();
    const std::string name = instance_name(identifier, platform::current_user_id());

    // The message is the folder, the token and the arguments, each ended by a zero byte: 4 + 1 for
    // the folder, 1 for the empty token and 3 + 1 for the argument make 10. The explicit length
    // keeps the string from stopping at the first zero.
    EXPECT_TRUE(answered(name, std::string("/cwd\0\0arg\0", 10)));
    // Empties the queue, so that the count of 0 below speaks of the refused messages alone.
    ASSERT_TRUE(first.runtime->run_posted());

    std::string oversized = std::string("/cwd\0\0", 6);
    // One byte over the limit, yet well formed, since the last byte is made the end of the single
    // long argument. Only the size is left as a reason to refuse it.
    oversized.resize(shell::kMaxHandOverBytes + 1, 'a');
    oversized.back() = '\0';
    const std::string refused[] = {
        "",                             // nothing at all
        std::string("/cwd\0", 5),       // no token field
        std::string("/cwd\0\0arg", 9),  // a field without its end
        oversized,
    };
    for (const std::string& message : refused) {
        EXPECT_FALSE(answered(name, message)) << message.size() << " bytes";
    }
    EXPECT_EQ(first.runtime->posted_count(), 0u);

    // It still serves the next start.
    Start second(identifier);
    EXPECT_TRUE(second.build());
    EXPECT_TRUE(first.runtime->run_posted());
}

TEST(SingleInstance, TheRunningInstanceTakesNothingFromAnotherUser) {
    const std::string identifier = test_identifier();
    // This instance works for another user than the one this test runs as.
    const std::uint32_t other_user = platform::current_user_id() + 1;
    Start first(identifier, {.user_id = other_user});
    first.build();
    // This message is complete, with the folder "/", no token and no arguments, so the refusal has
    // to come from the peer's user id.
    EXPECT_FALSE(answered(instance_name(identifier, other_user), std::string("/\0\0", 3)));
    EXPECT_EQ(first.runtime->posted_count(), 0u);
}

TEST(SingleInstance, ASilentPeerDoesNotKeepTheRunningInstanceFromTheNextStart) {
    const std::string identifier = test_identifier();
    // The short timeout belongs to the running instance: it gives up on the silent peer after 50
    // ms, well within the 10 s that the second start waits for its reply.
    Start first(identifier, {.reply_timeout = 50ms});
    first.build();
    auto silent =
        platform::connect_local(instance_name(identifier, platform::current_user_id()), 1s);
    ASSERT_TRUE(silent);
    Start second(identifier);
    EXPECT_TRUE(second.build());
    EXPECT_TRUE(first.runtime->run_posted());
}

// A start that connects to the running instance and sends its hand-over a byte now and
// then, never finishing, until it is cut off or the test is done with it.
class DrippingPeer {
  public:
    explicit DrippingPeer(const std::string& name) : stream_(platform::connect_local(name, 10s)) {
        EXPECT_TRUE(stream_);
        thread_ = std::thread([this] {
            while (!done_ && stream_ && stream_->send_all("/")) {
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    ~DrippingPeer() {
        done_ = true;
        thread_.join();
    }

  private:
    std::expected<platform::LocalStream, platform::LocalSocketError> stream_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

TEST(SingleInstance, ADrippingPeerDoesNotKeepALaterStartFromHandingOver) {
    const std::string identifier = test_identifier();
    // The running instance would wait for the dripping peer longer than the later start
    // waits for its answer.
    Start first(identifier, {.reply_timeout = 5s});
    first.build();
    DrippingPeer dripping(instance_name(identifier, platform::current_user_id()));
    Start second(identifier, {.reply_timeout = 500ms});
    EXPECT_TRUE(second.build());
    EXPECT_TRUE(first.runtime->run_posted());
}

}  // namespace
