/*
 * Runs the two ways to an update: a scheduled check that asks the user first, and a manual one
 * that goes straight to the installer. Both fetch the latest release, compare it with the running
 * version and end in download(). They share the in-progress flag, which the scheduled check takes
 * only just before the download, while the manual check expects its caller to have set it.
 * Refusals concern the scheduled check alone. Everything outside is reached through UpdateEnv, so
 * the same logic runs with other parts put in.
 */
#include "updater/update_checks.h"

#include <optional>
#include <string_view>
#include <utility>

#include "updater/installer.h"
#include "updater/message_box.h"
#include "updater/release_list.h"
#include "updater/version.h"

namespace updater {
namespace {

namespace flags = shell::message_box_flags;

void log_line(const UpdateEnv& env, const std::string& text) {
    logging::append_log_line(logging::kLauncherLog, text, env.log_dir);
}

std::string update_question(const std::string& newest, const std::string& current) {
    return "Достапна е нова верзија на Dunel Accounting (" + newest +
           ").\nВашата верзија: " + current +
           "\n\nДа се ажурира сега?\nПрограмата ќе се затвори и повторно ќе се отвори.\n"
           "Зачувајте ги отворените документи пред да продолжите.";
}

// Versions are compared as text, so a refusal of "1.5" silences neither "1.6" nor "1.5.0". At
// exactly 86,400 s the refusal no longer counts; with checks at least 21,600 s apart, the fourth
// one after it may ask again.
bool refused_recently(const std::string& version, const UpdateEnv& env) {
    const auto now = env.clock.now();
    return env.declined.with([&](const std::optional<DeclinedUpdate>& declined) {
        return declined && declined->declined_version == version &&
               now - declined->declined_at < kRefusalWindow;
    });
}

void remember_refusal(const std::string& version, const UpdateEnv& env) {
    // Read after the user has answered, so the window runs from the answer and not from when the
    // question appeared.
    const auto now = env.clock.now();
    env.declined.with([&](std::optional<DeclinedUpdate>& declined) {
        declined = DeclinedUpdate{version, now};
    });
}

// Clears the flag however the scope ends, a fatal error included, so that a failed
// update never blocks the next one.
class ClearOnExit {
  public:
    // To be created only by the holder of the flag, since the destructor clears it without asking
    // who set it.
    explicit ClearOnExit(UpdateFlag& flag) : flag_(flag) {}
    ~ClearOnExit() { flag_.store(false); }
    ClearOnExit(const ClearOnExit&) = delete;
    ClearOnExit& operator=(const ClearOnExit&) = delete;

  private:
    UpdateFlag& flag_;
};

void download(const Release& release, const UpdateEnv& env) {
    // value() throws on an empty address; it relies on fetch_latest_release giving only records
    // that have one.
    env.download_and_run_installer(release.version, release.download_url.value());
}

}  // namespace

// The callbacks hold their own copies of `app`, so they stay usable after the caller's handle is
// gone; the flag, the refusal and the log folder are the process's own and shared by every
// environment made here.
UpdateEnv program_update_env(shell::AppHandle app) {
    return UpdateEnv{
        .fetch_latest_release = [] { return fetch_latest_release(); },
        .download_and_run_installer =
            [app](const std::string& version, const std::string& download_url) {
                download_and_run_installer(version, download_url, program_installer_env(app));
            },
        .message_box = [app](const std::string& text,
                             std::uint32_t box_flags) { return message_box(app, text, box_flags); },
        .clock = base::system_clock(),
        .log_dir = logging::LOG_DIR,
        .in_progress = UPDATE_IN_PROGRESS,
        .declined = DECLINED_UPDATE,
    };
}

void run_scheduled_check(const std::string& current_version, const UpdateEnv& env) {
    const auto release = env.fetch_latest_release();
    // A failure is only logged, without a message box, because the user did not ask for this
    // check; the next round tries again.
    if (!release) {
        log_line(env, "update check failed: " + release.error().text);
        return;
    }
    if (!is_newer_version(release->version, current_version) ||
        refused_recently(release->version, env)) {
        return;
    }
    log_line(env, "update available: " + current_version + " -> " + release->version);
    const int answer = env.message_box(update_question(release->version, current_version),
                                       flags::kYesNo | flags::kIconInformation);
    if (answer != shell::kAnswerYes) {
        remember_refusal(release->version, env);
        return;
    }
    // The exchange tests and takes the flag in one step. It comes after the question, so an
    // unanswered question does not keep a manual check from starting.
    if (env.in_progress.exchange(true)) {
        return;  // a manual check holds the flag and does the update itself
    }
    // Must stay below the exchange: created earlier, it would clear the flag of a manual check on
    // the early return.
    ClearOnExit clear(env.in_progress);
    download(*release, env);
}

void run_update_loop(const std::function<std::string()>& current_version, const UpdateEnv& env) {
    env.clock.sleep(kFirstCheckDelay);
    for (;;) {
        run_scheduled_check(current_version(), env);
        env.clock.sleep(kCheckInterval);
    }
}

void run_update_loop(const shell::AppHandle& app) {
    // The lambda refers to the caller's `app`, which must live as long as the loop, that is, for
    // good.
    run_update_loop([&app] { return app->context().package.version.to_string(); },
                    program_update_env(app));
}

void run_manual_update_check(std::string current_version, const UpdateEnv& env) {
    // Stands first so that each way out, a failed fetch or no newer version included, gives back
    // the flag that the caller set.
    ClearOnExit clear(env.in_progress);
    const auto release = env.fetch_latest_release();
    if (!release) {
        log_line(env, "release list failed: " + release.error().text);
        env.message_box("Листата на верзии не е достапна:\n" + release.error().text,
                        flags::kOk | flags::kIconWarning);
        return;
    }
    // Refusals are not looked up here: a version turned down a minute ago is still installed on
    // request.
    if (!is_newer_version(release->version, current_version)) {
        env.message_box("Ја користите најновата верзија.", flags::kOk | flags::kIconInformation);
        return;
    }
    log_line(env, "update requested: " + current_version + " -> " + release->version);
    download(*release, env);
}

void run_manual_update_check(std::string current_version, shell::AppHandle app) {
    run_manual_update_check(std::move(current_version), program_update_env(std::move(app)));
}

}  // namespace updater
