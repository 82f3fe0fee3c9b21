#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/local_socket.h"
#include "platform/user_id.h"

namespace {

using namespace std::chrono_literals;
using Kind = platform::LocalSocketError::Kind;

// Unique per test process, so that tests running side by side never meet.
std::string unique_name(std::string_view what) {
    return "test.dunel.socket-" + std::to_string(::getpid()) + "-" + std::string(what);
}

TEST(LocalSocket, ANameHasOneListenerAndIsFreeAgainWhenItGoes) {
    const std::string name = unique_name("one-listener");
    {
        // The inner scope matters: the name is taken as long as this listener lives and is
        // released when it is destroyed at the closing brace.
        auto first = platform::listen_local(name);
        ASSERT_TRUE(first) << first.error().error.text;
        const auto second = platform::listen_local(name);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind, Kind::name_taken);
    }
    EXPECT_TRUE(platform::listen_local(name));
}

TEST(LocalSocket, ConnectingToANameNobodyListensOnSaysSo) {
    const auto stream = platform::connect_local(unique_name("nobody"), 1s);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().kind, Kind::nobody_listening);
}

TEST(LocalSocket, ANameOfUpToTheLimitIsTakenAndALongerOneRefused) {
    std::string name = unique_name("long-");
    // Pads the name with 'n' to exactly the limit, which must still be accepted; one more
    // character below must be refused.
    name.resize(platform::kMaxLocalSocketName, 'n');
    EXPECT_TRUE(platform::listen_local(name));

    name += 'n';
    const auto listener = platform::listen_local(name);
    ASSERT_FALSE(listener);
    EXPECT_EQ(listener.error().kind, Kind::other);
    // The connecting side refuses the long name as well.
    EXPECT_FALSE(platform::connect_local(name, 1s));
}

// Both ends of one connection.
class Connected : public ::testing::Test {
  protected:
    void SetUp() override {
        // The running test's name goes into the socket name, so tests of this fixture do not share
        // one.
        const std::string name =
            unique_name(::testing::UnitTest::GetInstance()->current_test_info()->name());
        auto listening = platform::listen_local(name);
        ASSERT_TRUE(listening) << listening.error().error.text;
        // Connecting before accepting works on a single thread because the connection waits in the
        // listener's queue until accept takes it.
        auto connected = platform::connect_local(name, 5s);
        ASSERT_TRUE(connected) << connected.error().error.text;
        auto accepted = listening->accept();
        ASSERT_TRUE(accepted) << accepted.error().text;
        // Reached only when all three steps succeeded. A failed ASSERT in SetUp keeps the test
        // body from running, so the tests can use the optionals without checking them.
        listener.emplace(std::move(*listening));
        client.emplace(std::move(*connected));
        server.emplace(std::move(*accepted));
    }

    std::optional<platform::LocalListener> listener;
    std::optional<platform::LocalStream> client;
    std::optional<platform::LocalStream> server;
};

TEST_F(Connected, BothEndsSeeTheUserAndExchangeBytesUntilTheEnd) {
    EXPECT_EQ(client->peer_user_id(), platform::current_user_id());
    EXPECT_EQ(server->peer_user_id(), platform::current_user_id());

    const std::string request(100'000, 'r');  // more than one socket buffer holds
    // Sending needs its own thread: send_all blocks once the buffers are full, and on one thread
    // nobody would be reading. finish_sending then marks the end that receive_all waits for.
    std::thread sender([&] {
        ASSERT_TRUE(client->send_all(request));
        ASSERT_TRUE(client->finish_sending());
    });
    // The limit equals the size of the request, so exactly the limit is still accepted.
    EXPECT_EQ(server->receive_all(request.size()), request);
    sender.join();
    // The client has finished sending but can still receive, as each direction is closed on its
    // own.
    ASSERT_TRUE(server->send_all("answer"));
    ASSERT_TRUE(server->finish_sending());
    EXPECT_EQ(client->receive_all(6), "answer");
}

TEST_F(Connected, ReceivingMoreThanTheLimitFails) {
    ASSERT_TRUE(client->send_all("12345"));
    ASSERT_TRUE(client->finish_sending());
    // Five bytes against a limit of four give an error, not the first four bytes.
    const auto received = server->receive_all(4);
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error().text, "the peer sent more than 4 bytes");
}

TEST_F(Connected, ASilentPeerEndsAReceiveAtTheDeadline) {
    server->set_deadline(std::chrono::steady_clock::now() + 20ms);
    const auto received = server->receive_all(10);
    ASSERT_FALSE(received);
    EXPECT_TRUE(received.error().text.ends_with("(os error 110)")) << received.error().text;
}

TEST_F(Connected, ADrippingPeerEndsTheWholeExchangeAtTheDeadline) {
    server->set_deadline(std::chrono::steady_clock::now() + 50ms);
    // Each byte comes long before the deadline; the peer would end only after seconds.
    std::atomic<bool> cut_off = false;
    std::thread dripping([&] {
        for (int byte = 0; byte < 1000 && !cut_off; ++byte) {
            if (!client->send_all("x")) {
                return;
            }
            std::this_thread::sleep_for(5ms);
        }
        (void)client->finish_sending();
    });
    const auto received = server->receive_all(10'000);
    cut_off = true;
    dripping.join();
    ASSERT_FALSE(received);
    EXPECT_TRUE(received.error().text.ends_with("(os error 110)")) << received.error().text;
    EXPECT_FALSE(server->send_all("late")) << "the deadline holds for sending too";
}

TEST(LocalSocket, StopEndsAWaitingAccept) {
    auto listener = platform::listen_local(unique_name("stop"));
    ASSERT_TRUE(listener);
    std::thread waiter([&] { EXPECT_FALSE(listener->accept()); });
    std::this_thread::sleep_for(20ms);  // most often the accept waits by now; either way works
    listener->stop();
    waiter.join();
    // The stop lasts: a later accept fails too and does not wait for a connection.
    EXPECT_FALSE(listener->accept());
}

// While it lives, this process can open one descriptor more and no other.
class OneDescriptorLeft {
  public:
    OneDescriptorLeft() {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &limits_), 0);
        const int lowest_free = ::dup(0);
        EXPECT_GE(lowest_free, 0);
        ::close(lowest_free);
        rlimit lowered = limits_;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~OneDescriptorLeft() { EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &limits_), 0); }

  private:
    rlimit limits_{};
};

// A peer that arrives while the process has no descriptor to spare stays queued; the
// listener takes it once there is one again, instead of giving up listening for good.
TEST(LocalSocket, AcceptOutlastsAShortageOfDescriptors) {
    const std::string name = unique_name("shortage");
    auto listener = platform::listen_local(name);
    ASSERT_TRUE(listener);
    bool accepted = false;
    std::optional<std::thread> waiter;
    std::optional<std::expected<platform::LocalStream, platform::LocalSocketError>> peer;
    {
        const OneDescriptorLeft shortage;
        peer.emplace(platform::connect_local(name, 1s));  // takes the last one
        waiter.emplace([&] { accepted = listener->accept().has_value(); });
        std::this_thread::sleep_for(50ms);
    }
    waiter->join();
    ASSERT_TRUE(*peer) << (*peer).error().error.text;
    EXPECT_TRUE(accepted);
}

TEST(LocalSocket, StopEndsAnAcceptThatWaitsOutAShortage) {
    const std::string name = unique_name("stop-in-shortage");
    auto listener = platform::listen_local(name);
    ASSERT_TRUE(listener);
    const OneDescriptorLeft shortage;
    const auto peer = platform::connect_local(name, 1s);
    ASSERT_TRUE(peer) << peer.error().error.text;
    std::thread waiter([&] { EXPECT_FALSE(listener->accept()); });
    std::this_thread::sleep_for(50ms);
    listener->stop();
    waiter.join();
}

TEST_F(Connected, NoSocketIsInheritedByAChild) {
    int sockets = 0;
    // Each entry here is a link for one open descriptor of this process, and the links of sockets
    // read "socket:[number]". Entries of another kind, or gone by the time they are read, are
    // skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (error || !target.string().starts_with("socket:")) {
            continue;
        }
        ++sockets;
        const int fd = std::stoi(entry.path().filename().string());
        // With FD_CLOEXEC set, the descriptor is closed when a child process executes its program.
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    // The listener and both streams make three; without this check the loop could find no socket
    // and still pass.
    EXPECT_GE(sockets, 3);
}

}  // namespace
