#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace platform {

// Opens `path` for appending (creating it when missing), writes all of `bytes` with
// append writes repeated for any remainder, and closes it.
base::Status append_whole(const std::filesystem::path& path, std::string_view bytes);

// Creates `path` and every missing parent; folders that exist already are fine.
base::Status create_dirs(const std::filesystem::path& path);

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
