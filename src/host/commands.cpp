/*
 * Answers the commands that the web application sends to the host. command_handler binds the real
 * services into a CommandEnv, and handle_command picks the command by name and reaches the log,
 * version, key and updater only through that environment, so other implementations can be put in
 * their place. Log text from the page is cleaned and shortened before it is written. A manual
 * update runs on its own thread, with a shared flag keeping a second one from starting.
 */
#include "host/commands.h"

#include <string_view>
#include <utility>

#include "base/fatal.h"
#include "base/utf8.h"
#include "services/scanner_key.h"
#include "updater/update_checks.h"

namespace host {
namespace {

constexpr std::size_t kMaxLevelLetters = 10;
constexpr std::size_t kMaxMessageCodePoints = 8000;
// Appended after the cut, so a shortened message is longer than the limit by this mark.
constexpr std::string_view kCutMark = " \u2026[cut]";
constexpr std::string_view kContinuationIndent = "    ";

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The level's ASCII letters, in their order, at most ten; no default for an empty result.
std::string log_level(std::string_view level) {
    std::string letters;
    for (char c : level) {
        if (letters.size() == kMaxLevelLetters) {
            break;
        }
        if (is_ascii_letter(c)) {
            letters += c;
        }
    }
    return letters;
}

// Works from left to right and never searches the inserted text again, so replacing a line feed by
// a line feed plus blanks comes to an end. `from` must not be empty, or the search would stay at
// the same place forever.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    for (std::size_t start = 0;;) {
        const std::size_t found = text.find(from, start);
        // When nothing more is found, the length is huge and substr limits it to the rest of the
        // text.
        result += text.substr(start, found - start);
        if (found == std::string_view::npos) {
            return result;
        }
        result += to;
        start = found + from.size();
    }
}

// CR LF becomes LF, the text is cut after 8000 code points, and continuation lines are
// indented by four blanks so that they stand out in the log file.
std::string log_message(std::string_view message) {
    // Done first, so that a line end counts as one code point and the cut cannot fall between CR
    // and LF.
    std::string text = replace_all(message, "\r\n", "\n");
    if (base::count_code_points(text) > kMaxMessageCodePoints) {
        // The limit is in code points but resize takes bytes; prefix_bytes converts it without
        // splitting a character.
        text.resize(base::prefix_bytes(text, kMaxMessageCodePoints));
        text += kCutMark;
    }
    // Indenting comes after the cut, so the added blanks do not use up the limit.
    return replace_all(text, "\n", "\n" + std::string(kContinuationIndent));
}

// Both arguments are checked before anything is written, so a bad request leaves no partial log
// entry.
shell::InvokeReply app_log(const shell::InvokeRequest& request, const CommandEnv& env) {
    const auto level = shell::string_arg(request, "level");
    if (!level) {
        return std::unexpected(level.error().text);
    }
    const auto message = shell::string_arg(request, "message");
    if (!message) {
        return std::unexpected(message.error().text);
    }
    logging::write_app_log(log_level(*level), log_message(*message), env.log_dir);
    // A null pointer becomes JSON null: success with no value.
    return nullptr;
}

shell::InvokeReply install_update(const CommandEnv& env) {
    // exchange sets the flag and returns its old value in one atomic step, so of two simultaneous
    // requests only one goes on. This function does not clear the flag again.
    if (env.update_in_progress.exchange(true)) {
        return std::unexpected(std::string("Новата верзија веќе се симнува."));
    }
    env.start_manual_update_check(env.package_version());
    return nullptr;
}

}  // namespace

// An empty result means the command is not one of these, which differs from a reply that carries
// an error.
std::optional<shell::InvokeReply> handle_command(const shell::InvokeRequest& request,
                                                 const CommandEnv& env) {
    if (request.command == "app_log") {
        return app_log(request, env);
    }
    if (request.command == "app_version") {
        return nlohmann::json(env.package_version());
    }
    if (request.command == "scanner_key") {
        return nlohmann::json(env.scanner_key());
    }
    if (request.command == "install_update") {
        return install_update(env);
    }
    return std::nullopt;
}

// running_app is kept and called only when a command needs it, not while the handler is being
// built.
shell::InvokeHandler command_handler(RunningApp running_app) {
    CommandEnv env{
        .package_version = [running_app] { return package_version_text(running_app()); },
        .scanner_key = [] { return services::scanner_key(); },
        .update_in_progress = updater::UPDATE_IN_PROGRESS,
        .start_manual_update_check =
            [running_app](std::string current_version) {
                // The application is fetched on the calling thread, before the new one starts; the
                // thread then works on its own captured values.
                const auto spawned = base::spawn_detached([current_version, app = running_app()] {
                    updater::run_manual_update_check(current_version, app);
                });
                if (!spawned) {
                    base::fatal(spawned.error().text);
                }
            },
        .log_dir = logging::LOG_DIR,
    };
    // The environment moves into the returned handler and lives as long as it does.
    return [env = std::move(env)](const shell::InvokeRequest& request) {
        return handle_command(request, env);
    };
}

}  // namespace host
