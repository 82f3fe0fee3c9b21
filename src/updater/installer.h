#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "logging/log_files.h"
#include "platform/own_file.h"
#include "shell/shell.h"
#include "updater/http_client.h"

namespace updater {

// The whole download, from the request to the end of the body.
inline constexpr std::chrono::seconds kInstallerDownloadLimit{600};

// What the installer download works with; program_installer_env() gives the program's own.
struct InstallerEnv {
    std::function<base::Result<HttpsResponse>(const std::string& url,
                                              std::chrono::milliseconds deadline)>
        get;
    // The downloaded installer's code signature and publisher.
    std::function<base::Status(const platform::OwnFile& installer)> check_signature;
    std::function<int(const std::string& text, std::uint32_t flags)> message_box;
    logging::LogDir& log_dir;
};

// The release-list client, the Authenticode check against the built-in settings, the
// message box of `app` and the process's log folder.
InstallerEnv program_installer_env(shell::AppHandle app);

// Downloads the installer of `version` from `download_url` into the temporary folder as
// "DunelAccounting-Setup-<version>.exe", checks its signature and starts it silently,
// without waiting for it. A failure before the start is logged and shown in a message box
// (this call waits until it is closed); a failed start is only logged.
void download_and_run_installer(const std::string& version, const std::string& download_url,
                                const InstallerEnv& env);

}  // namespace updater
