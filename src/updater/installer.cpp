/*
 * Fetches an installer over HTTPS into the temporary folder, checks its signature and starts it.
 * download_and_run_installer leaves the work to download_and_start, whose steps run in a fixed
 * order: name check, download, reopening, signature check, start. A failure up to the signature
 * check skips the remaining steps and comes back as an error, whose text is logged and shown. The
 * network, the signature check, the message box and the log folder are reached through
 * InstallerEnv.
 */
#include "updater/installer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "platform/detached_start.h"
#include "platform/temp_folder.h"
#include "updater/authenticode.h"
#include "updater/message_box.h"

namespace updater {
namespace {

namespace flags = shell::message_box_flags;

// Bounds the memory of a download whatever the body's length: 20000 bytes pass through in at least
// three reads.
constexpr std::size_t kCopyBlock = 8192;

// Only such a version text goes into the file name: it cannot leave the folder or name
// another file.
bool fits_file_name(const std::string& version) {
    // "1.4.2-rc1" passes, "../x" fails at its slash. The ranges are spelled out so that the locale
    // has no say. An empty text passes too.
    return std::ranges::all_of(version, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-';
    });
}

// Repeats write_some because one call may take only part of the bytes: if 5000 of 8192 are
// written, the next call gets the other 3192.
base::Status write_all(platform::OwnFile& file, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const auto written = file.write_some(bytes);
        if (!written) {
            return std::unexpected(written.error());
        }
        // Without this, a write that takes nothing and reports no error would keep the loop
        // running for ever.
        if (*written == 0) {
            return base::fail("failed to write whole buffer");
        }
        bytes = bytes.subspan(*written);
    }
    return {};
}

// Streams the body into the file through one buffer, each block written before the next
// is read.
base::Status copy_body(HttpsResponse& body, platform::OwnFile& file) {
    std::array<std::byte, kCopyBlock> buffer;
    for (;;) {
        const auto got = body.read(buffer);
        if (!got) {
            return base::fail(got.error().text);
        }
        if (*got == 0) {
            return {};
        }
        // Only the first *got bytes belong to this read; what follows them may be left over from a
        // longer one.
        if (auto written = write_all(file, std::span(buffer).first(*got)); !written) {
            return written;
        }
    }
}

// The file is created or emptied only once the reply's head has come with a status below
// 400. The body closes before the file.
base::Status download(const std::string& url, const std::filesystem::path& target,
                      const InstallerEnv& env) {
    // Locals are destroyed in reverse order of declaration, so this empty optional takes its place
    // ahead of the response and is filled further down.
    std::optional<platform::OwnFile> file;
    auto response = env.get(url, kInstallerDownloadLimit);
    if (!response) {
        return std::unexpected(std::move(response.error()));
    }
    auto created = platform::OwnFile::create_or_empty(target);
    if (!created) {
        return std::unexpected(std::move(created.error()));
    }
    file.emplace(std::move(*created));
    return copy_body(*response, *file);
}

// Everything up to the start; the error is the failure that ends the call.
base::Status download_and_start(const std::string& version, const std::string& download_url,
                                const InstallerEnv& env) {
    if (!fits_file_name(version)) {
        return base::fail("the version \"" + version +
                          "\" has characters other than ASCII letters, digits, \".\" and \"-\"");
    }
    const auto target = platform::temp_folder() / ("DunelAccounting-Setup-" + version + ".exe");
    if (auto downloaded = download(download_url, target, env); !downloaded) {
        return downloaded;
    }
    // The file that is checked is the very file that is started.
    const auto installer = platform::OwnFile::open_for_reading(target);
    if (!installer) {
        return std::unexpected(installer.error());
    }
    // Has to stay ahead of start_detached: a failed check returns here, before anything is run.
    if (auto checked = env.check_signature(*installer); !checked) {
        return checked;
    }
    const int result = platform::start_detached(*installer, target,
                                                {"/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART"});
    // ShellExecute reports success with a value above 32. A failed start is logged here and the
    // function still returns success, so the caller shows no box for it.
    if (result <= 32) {
        logging::append_log_line(
            logging::kLauncherLog,
            "could not start installer, ShellExecute returned " + std::to_string(result),
            env.log_dir);
    }
    return {};
}

}  // namespace

InstallerEnv program_installer_env(shell::AppHandle app) {
    return InstallerEnv{
        .get = [](const std::string& url,
                  std::chrono::milliseconds deadline) { return https_get(url, deadline); },
        .check_signature =
            [](const platform::OwnFile& installer) {
                // The time is taken at each check, not when the environment is built.
                return verify_authenticode(installer, shipped_code_signing_policy(),
                                           base::system_clock().wall_now());
            },
        .message_box = [app = std::move(app)](
                           const std::string& text,
                           std::uint32_t box_flags) { return message_box(app, text, box_flags); },
        .log_dir = logging::LOG_DIR,
    };
}

void download_and_run_installer(const std::string& version, const std::string& download_url,
                                const InstallerEnv& env) {
    const auto outcome = download_and_start(version, download_url, env);
    if (outcome) {
        return;
    }
    const std::string& text = outcome.error().text;
    // Logged first, because the message box blocks until it is answered.
    logging::append_log_line(logging::kLauncherLog, "update download failed: " + text, env.log_dir);
    env.message_box("Ажурирањето не успеа да се симне:\n" + text, flags::kOk | flags::kIconWarning);
}

}  // namespace updater
