#include "logging/log_files.h"

#include <limits>
#include <string>

#include "base/utf8.h"
#include "platform/files.h"

namespace logging {
namespace fs = std::filesystem;

// Allocated and never deleted, so threads still logging while the process exits find a live cell.
LogDir& LOG_DIR = *new LogDir;

namespace {

constexpr std::uint64_t kRotationThreshold = 5'242'880;
constexpr std::string_view kLogSuffix = ".log";
constexpr std::string_view kOldSuffix = ".old.log";

bool is_rotation_candidate(std::string_view name) {
    // "app.old.log" also ends in ".log"; without the second test it would itself be moved, to
    // "app.old.old.log".
    return name.ends_with(kLogSuffix) && !name.ends_with(kOldSuffix);
}

// The longest stamp: six fields of the most digits a field can have, each with the
// character after it, and the second blank.
constexpr int kMostFieldDigits = std::numeric_limits<unsigned>::digits10 + 1;
constexpr std::size_t kLongestStamp = 6 * (kMostFieldDigits + 1) + 1;

}  // namespace

std::string format_log_line(const platform::LocalTime& time, std::string_view text) {
    // Formatted by hand: every host thread logs, and a line should cost little more
    // than its open, write and close.
    char stamp[kLongestStamp];
    char* end = stamp;
    const auto put = [&end](int value, int min_digits, char after) {
        char digits[kMostFieldDigits];
        int count = 0;
        unsigned rest = value < 0 ? 0u : static_cast<unsigned>(value);
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0 || count < min_digits);
        while (count > 0) {
            *end++ = digits[--count];
        }
        *end++ = after;
    };
    put(time.year, 4, '-');
    put(time.month, 2, '-');
    put(time.day, 2, ' ');
    put(time.hour, 2, ':');
    put(time.minute, 2, ':');
    put(time.second, 2, ' ');
    *end++ = ' ';
    std::string line;
    line.reserve(static_cast<std::size_t>(end - stamp) + text.size() + 1);
    line.append(stamp, end);
    line.append(text);
    line.push_back('\n');
    return line;
}

void append_log_line(std::string_view file_name, std::string_view text, LogDir& log_dir) {
    const fs::path* dir = log_dir.get();
    if (dir == nullptr) {
        return;
    }
    const std::string line = format_log_line(platform::local_now(), text);
    std::string path = dir->native();
    if (!path.empty() && path.back() != '/') {
        path.push_back('/');
    }
    path.append(file_name);
    (void)platform::append_whole(path, line);
}

void write_app_log(std::string_view level, std::string_view message, LogDir& log_dir) {
    std::string text;
    text.reserve(level.size() + message.size() + 3);
    text.append("[").append(level).append("] ").append(message);
    append_log_line(kAppLog, text, log_dir);
}

fs::path service_log_path(std::string_view service_name, const LogDir& log_dir) {
    const std::string file_name = std::string(service_name) + std::string(kLogSuffix);
    const fs::path* dir = log_dir.get();
    return dir == nullptr ? fs::path(file_name) : *dir / file_name;
}

base::Status prepare_log_dir(const LauncherPaths& paths, LogDir& log_dir) {
    if (paths.log_dir.empty()) {
        return base::fail("the log folder is unknown");
    }
    if (auto created = platform::create_dirs(paths.log_dir); !created) {
        return base::fail("cannot create " + paths.log_dir.string() + ": " + created.error().text);
    }
    log_dir.set(paths.log_dir);
    auto entries = platform::list_dir(paths.log_dir);
    if (!entries) {
        return {};
    }
    for (const auto& entry : *entries) {
        const std::string name = base::to_utf8_lossy(entry.name);
        if (!is_rotation_candidate(name) || entry.size <= kRotationThreshold) {
            continue;
        }
        const fs::path source = paths.log_dir / entry.name;
        const fs::path target = fs::path(source).replace_extension("old.log");
        (void)platform::remove_file(target);
        (void)platform::rename_replace(source, target);
    }
    return {};
}

}  // namespace logging
