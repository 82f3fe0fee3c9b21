#include "shell/single_instance.h"

#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

#include "base/fatal.h"
#include "platform/command_line.h"
#include "platform/env.h"
#include "platform/process_exit.h"
#include "platform/user_id.h"

namespace shell {
namespace {

using Kind = platform::LocalSocketError::Kind;

// The running instance's answer once it has taken a hand-over.
constexpr std::string_view kTakenOver = "ok";

// The hand-over travels as NUL-terminated fields: the working folder, the activation
// token ("" for none), then each argument. None of them can hold a NUL itself.
std::string encode(const SecondStart& start) {
    std::string message;
    const auto add = [&](std::string_view field) {
        message += field;
        message += '\0';
    };
    add(start.cwd);
    // A missing token still takes up a field, so the arguments start at index 2 on the other side.
    // Folder "/home", no token and argument "a" travel as "/home", NUL, NUL, "a", NUL.
    add(start.activation_token.value_or(""));
    for (const std::string& arg : start.args) {
        add(arg);
    }
    return message;
}

std::optional<SecondStart> decode(std::string_view message) {
    std::vector<std::string> fields;
    while (!message.empty()) {
        const std::size_t end = message.find('\0');
        // Bytes without a closing NUL mean a truncated message, which is rejected as a whole.
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        fields.emplace_back(message.substr(0, end));
        message.remove_prefix(end + 1);
    }
    // The folder and token fields are required, though either may be empty; the argument list may
    // have no entries.
    if (fields.size() < 2) {
        return std::nullopt;
    }
    SecondStart start;
    start.cwd = std::move(fields[0]);
    if (!fields[1].empty()) {
        start.activation_token = std::move(fields[1]);
    }
    start.args.assign(std::make_move_iterator(fields.begin() + 2),
                      std::make_move_iterator(fields.end()));
    return start;
}

// Treats a variable that is set but empty like one that is not set, so that callers move on to
// their next choice.
std::optional<std::string> non_empty_env(const char* name) {
    auto value = platform::env_var(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Both processes must arrive at the same name to meet. Identifier "app", user 1000 and session "2"
// give "app-sim-1000-2".
std::string single_instance_name(std::string_view identifier, std::uint32_t user_id,
                                 std::string_view session) {
    return std::string(identifier) + "-sim-" + std::to_string(user_id) + "-" + std::string(session);
}

std::string current_session() {
    for (const char* name : {"XDG_SESSION_ID", "DISPLAY"}) {
        if (auto value = non_empty_env(name)) {
            return *value;
        }
    }
    return "";
}

SecondStart this_start() {
    SecondStart start;
    start.args = platform::command_line_args();
    std::error_code error;
    // This overload reports failure through `error` instead of throwing, so a working folder that
    // no longer exists gives an empty cwd.
    start.cwd = std::filesystem::current_path(error).string();
    start.activation_token = non_empty_env("DESKTOP_STARTUP_ID");
    if (!start.activation_token) {
        start.activation_token = non_empty_env("XDG_ACTIVATION_TOKEN");
    }
    return start;
}

SingleInstanceOptions SingleInstanceOptions::for_this_process() {
    return SingleInstanceOptions{
        .user_id = platform::current_user_id(),
        .session = current_session(),
        .hand_over = this_start(),
        .end_process = [] { platform::end_process(0); },
    };
}

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback on_second_instance,
                                           SingleInstanceOptions options)
    : on_second_instance_(std::move(on_second_instance)), options_(std::move(options)) {}

// The listener is stopped before the join, because the thread leaves its loop only when accept
// returns nothing. The thread is not joinable if this process never began to listen, and
// destroying one that still is would terminate the program.
SingleInstancePlugin::~SingleInstancePlugin() {
    if (listener_) {
        listener_->stop();
    }
    if (listening_thread_.joinable()) {
        listening_thread_.join();
    }
}

base::Status SingleInstancePlugin::initialize(const AppHandle& app) {
    const std::string name =
        single_instance_name(app->context().config.identifier, options_.user_id, options_.session);
    // A second try covers a running instance that ends between our two steps.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto listener = platform::listen_local(name);
        if (listener) {
            listener_.emplace(std::move(*listener));
            try {
                listening_thread_ = std::thread(
                    [this, app] { base::run_guarded([&] { serve_later_starts(app); }); });
            } catch (const std::system_error& error) {
                return std::unexpected(base::thread_spawn_error(error));
            }
            return {};
        }
        if (listener.error().kind != Kind::name_taken) {
            return base::fail("cannot listen for later starts: " + listener.error().error.text);
        }
        auto stream = platform::connect_local(name, options_.reply_timeout);
        if (stream) {
            if (hand_over(*stream)) {
                options_.end_process();
            }
            return {};
        }
        if (stream.error().kind != Kind::nobody_listening) {
            return {};
        }
    }
    return {};
}

bool SingleInstancePlugin::hand_over(platform::LocalStream& stream) const {
    // Anybody may take a name; only a listener of our own user is our instance.
    const auto listener_user = stream.peer_user_id();
    if (!listener_user || *listener_user != options_.user_id) {
        return false;
    }
    // The message has no length field, so finishing the sending side is what marks its end.
    if (!stream.send_all(encode(options_.hand_over)) || !stream.finish_sending()) {
        return false;
    }
    // Only the exact text "ok" counts; a failed read or another answer means that nobody took the
    // hand-over.
    const auto reply = stream.receive_all(kTakenOver.size());
    return reply && *reply == kTakenOver;
}

void SingleInstancePlugin::serve_later_starts(AppHandle app) {
    // Each start is served on a thread of its own, so that one that is slow, silent or
    // drips its bytes holds no other. The last of them are waited for here, each no
    // longer than its deadline.
    std::vector<std::future<void>> serving;
    while (auto stream = listener_->accept()) {
        stream->set_deadline(std::chrono::steady_clock::now() + options_.reply_timeout);
        // Only a start of our own user may bring this instance forward.
        const auto peer_user = stream->peer_user_id();
        if (!peer_user || *peer_user != options_.user_id) {
            continue;
        }
        std::erase_if(serving, [](const std::future<void>& peer) {
            return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        try {
            serving.push_back(
                std::async(std::launch::async, [this, app, stream = std::move(*stream)]() mutable {
                    base::run_guarded([&] { serve(std::move(stream), app); });
                }));
        } catch (const std::system_error&) {
            // Without a thread the start gets no answer and runs as a normal instance.
        }
    }
}

void SingleInstancePlugin::serve(platform::LocalStream stream, const AppHandle& app) const {
    const auto message = stream.receive_all(kMaxHandOverBytes);
    if (!message) {
        return;
    }
    auto start = decode(*message);
    if (!start || !stream.send_all(kTakenOver)) {
        return;
    }
    // The task waits in the application's own queue, so it must not keep it alive.
    app->post([callback = on_second_instance_, weak_app = std::weak_ptr<Runtime>(app),
               start = std::move(*start)] {
        if (const AppHandle app = weak_app.lock()) {
            if (start.activation_token) {
                app->set_activation_token(*start.activation_token);
            }
            callback(app, start);
        }
    });
}

}  // namespace shell
