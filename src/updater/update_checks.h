#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "logging/log_files.h"
#include "shell/shell.h"
#include "updater/release.h"
#include "updater/update_state.h"

namespace updater {

inline constexpr std::chrono::seconds kFirstCheckDelay{10};
inline constexpr std::chrono::seconds kCheckInterval{21'600};
inline constexpr std::chrono::seconds kRefusalWindow{86'400};

// What both update roads work with; program_update_env() gives the program's own.
struct UpdateEnv {
    std::function<base::Result<Release>()> fetch_latest_release;
    std::function<void(const std::string& version, const std::string& download_url)>
        download_and_run_installer;
    std::function<int(const std::string& text, std::uint32_t flags)> message_box;
    base::Clock& clock;
    logging::LogDir& log_dir;
    UpdateFlag& in_progress;
    DeclinedUpdateCell& declined;
};

// The release list, the installer and the message box of `app`, the system clock, the
// process's log folder and update state.
UpdateEnv program_update_env(shell::AppHandle app);

// One check of the automatic road: a newer version that the user has not refused in the
// last 86,400 s is offered in a Yes/No question; Yes downloads it, any other answer is
// remembered as a refusal.
void run_scheduled_check(const std::string& current_version, const UpdateEnv& env);

// The automatic road: the first check 10 s from now, each next one 21,600 s after the
// end of the last, with the running version read afresh each time. Never returns.
[[noreturn]] void run_update_loop(const std::function<std::string()>& current_version,
                                  const UpdateEnv& env);
[[noreturn]] void run_update_loop(const shell::AppHandle& app);

// The manual road, run on a thread of its own once "install_update" has set the flag:
// installs a newer version without asking, or says why not. Always clears the flag.
// `app` serves only its message boxes.
void run_manual_update_check(std::string current_version, const UpdateEnv& env);
void run_manual_update_check(std::string current_version, shell::AppHandle app);

}  // namespace updater
