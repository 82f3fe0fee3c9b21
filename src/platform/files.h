#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// Opens `path` for appending (creating it when missing), writes all of `bytes` with
// append writes repeated for any remainder, and closes it. Takes the path as the system
// spells it: the log facility calls this for every line.
base::Status append_whole(const std::string& path, std::string_view bytes);

// Creates `path` and every missing parent, each new folder with `mode` (less the
// process's mask); folders that exist already are fine and keep their mode.
base::Status create_dirs(const std::filesystem::path& path,
                         std::filesystem::perms mode = std::filesystem::perms::all);

// What write_new_file did; `error` holds the system's text of a failure.
struct NewFileResult {
    enum class Outcome { written, already_exists, create_failed, write_failed };
    Outcome outcome;
    base::Error error;
};

// Creates `path` with `mode` only when nothing is there yet (one atomic step) and
// writes all of `bytes` into it. A failed write leaves the file in place as it is.
NewFileResult write_new_file(const std::filesystem::path& path, std::string_view bytes,
                             std::filesystem::perms mode);

// The time of the file's last write, on the wall clock.
base::Result<std::chrono::system_clock::time_point> last_write_time(
    const std::filesystem::path& path);

struct DirEntry {
    std::string name;  // the file name's bytes as the system gives them
    std::uint64_t size;
};

// The entries of one folder (not of its subfolders), in the system's order; entries
// whose details cannot be read are left out.
base::Result<std::vector<DirEntry>> list_dir(const std::filesystem::path& path);

base::Status remove_file(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file at `to`.
base::Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// The whole content of an existing file.
base::Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace platform
