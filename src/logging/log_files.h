#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/once_cell.h"
#include "logging/launcher_paths.h"
#include "platform/local_time.h"

namespace logging {

using LogDir = base::OnceCell<std::filesystem::path>;

// The log folder, filled by the first successful prepare_log_dir; while it is empty
// every log line is dropped.
extern LogDir& LOG_DIR;

inline constexpr std::string_view kLauncherLog = "launcher.log";
inline constexpr std::string_view kAppLog = "app.log";

// "YYYY-MM-DD hh:mm:ss  " + text + "\n", the exact bytes of one log line.
std::string format_log_line(const platform::LocalTime& time, std::string_view text);

// Appends one time-stamped line to `file_name` in the log folder. Never fails loudly:
// with no log folder, or when the file cannot be written, the line is lost.
void append_log_line(std::string_view file_name, std::string_view text, LogDir& log_dir = LOG_DIR);

// Appends "[" + level + "] " + message to "app.log".
void write_app_log(std::string_view level, std::string_view message, LogDir& log_dir = LOG_DIR);

// The service's own log file: the log folder joined with name + ".log" (a bare file
// name while the log folder is empty). Creates nothing.
std::filesystem::path service_log_path(std::string_view service_name,
                                       const LogDir& log_dir = LOG_DIR);

// Creates the log folder, fills the log folder cell unless it is filled, and moves
// oversized logs aside. Fails only when there is no folder to fill it with: an unknown
// one ("the log folder is unknown", nothing created) or one that cannot be created
// ("cannot create <path>: <system text>").
base::Status prepare_log_dir(const LauncherPaths& paths, LogDir& log_dir = LOG_DIR);

}  // namespace logging
