#pragma once

// At most one running instance per user and login session. The first start takes a
// local socket name and listens on it; a later start hands its command line over to the
// first and ends at once with exit code 0, before it opens any window or writes any log.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/local_socket.h"
#include "shell/shell.h"

namespace shell {

// What a second start hands to the running instance.
struct SecondStart {
    std::vector<std::string> args;
    std::string cwd;
    // The desktop's start-up activation token, which lets the running instance take the
    // foreground.
    std::optional<std::string> activation_token;

    bool operator==(const SecondStart&) const = default;
};

// Runs on the UI thread of the running instance.
using SecondInstanceCallback = std::function<void(const AppHandle&, const SecondStart&)>;

// The name every start of one user's login session agrees on.
std::string single_instance_name(std::string_view identifier, std::uint32_t user_id,
                                 std::string_view session);

// The login session: XDG_SESSION_ID, else the display, else "".
std::string current_session();

// This process's command line, working folder and activation token.
SecondStart this_start();

// A hand-over larger than this is refused.
inline constexpr std::size_t kMaxHandOverBytes = 1024 * 1024;

struct SingleInstanceOptions {
    // The user whose instance this is; a listener of any other user cannot be reached.
    std::uint32_t user_id;
    std::string session;
    // What this start hands over when an instance of the session is running.
    SecondStart hand_over;
    // How long a whole hand-over may take: a start's wait for the running instance, and
    // the running instance's wait for each start.
    std::chrono::milliseconds reply_timeout{3000};
    // Ends the process once the running instance has taken over.
    std::function<void()> end_process;

    static SingleInstanceOptions for_this_process();
};

class SingleInstancePlugin final : public Plugin {
  public:
    explicit SingleInstancePlugin(
        SecondInstanceCallback on_second_instance,
        SingleInstanceOptions options = SingleInstanceOptions::for_this_process());
    // Stops listening; the name is free once the plug-in is gone.
    ~SingleInstancePlugin() override;

    std::string name() const override { return "single-instance"; }
    // Ends this process when another instance of the session took the hand-over;
    // otherwise this instance becomes the running one, or, when a running one cannot be
    // reached, a normal instance beside it.
    base::Status initialize(const AppHandle& app) override;

  private:
    // Hands this start to the listener at the other end; true when it took it over.
    bool hand_over(platform::LocalStream& stream) const;
    void serve_later_starts(AppHandle app);
    // Takes one start's hand-over and posts it to the UI thread.
    void serve(platform::LocalStream stream, const AppHandle& app) const;

    SecondInstanceCallback on_second_instance_;
    SingleInstanceOptions options_;
    std::optional<platform::LocalListener> listener_;
    std::thread listening_thread_;
};

}  // namespace shell
