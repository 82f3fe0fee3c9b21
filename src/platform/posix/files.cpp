#include "platform/files.h"

#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

// Writes all of `bytes`, repeating the write for any remainder.
base::Status write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing of a non-empty rest sets no errno, so it is reported as EIO;
        // trying again could spin forever.
        if (written <= 0) {
            return std::unexpected(written < 0 ? last_os_error() : os_error(EIO));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The outcome of a mkdir that found something at `path`: fine only for a folder, else
// the mkdir's own error.
base::Status existing_dir(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return {};
    }
    return std::unexpected(os_error(EEXIST));
}

}  // namespace

base::Status append_whole(const std::string& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        return std::unexpected(last_os_error());
    }
    return write_whole(fd.get(), bytes);
}

// Tries the full path first and climbs only when a parent is missing. With only a present, a/b/c
// fails with ENOENT, the inner call makes a/b, and the second mkdir makes c. Parents get the same
// mode, narrowed by the umask.
base::Status create_dirs(const fs::path& path, fs::perms mode) {
    const auto mode_bits = static_cast<mode_t>(mode);
    if (::mkdir(path.c_str(), mode_bits) == 0) {
        return {};
    }
    if (errno == EEXIST) {
        return existing_dir(path);
    }
    const fs::path parent = path.parent_path();
    // An empty parent, or one equal to the path as at the root, leaves nothing to climb to, so the
    // recursion stops.
    if (errno != ENOENT || parent.empty() || parent == path) {
        return std::unexpected(last_os_error());
    }
    if (auto made = create_dirs(parent, mode); !made) {
        return made;
    }
    if (::mkdir(path.c_str(), mode_bits) == 0) {
        return {};
    }
    // Another process may have made the folder since the first attempt; that counts as success.
    return errno == EEXIST ? existing_dir(path) : std::unexpected(last_os_error());
}

NewFileResult write_new_file(const fs::path& path, std::string_view bytes, fs::perms mode) {
    using Outcome = NewFileResult::Outcome;
    UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd) {
        // Saved at once, because later calls may change errno. O_EXCL makes any existing name,
        // even a dangling link, fail with EEXIST.
        const int code = errno;
        return {code == EEXIST ? Outcome::already_exists : Outcome::create_failed, os_error(code)};
    }
    if (auto written = write_whole(fd.get(), bytes); !written) {
        // The file stays behind with whatever was written; write_failed, unlike create_failed,
        // tells the caller that it exists.
        return {Outcome::write_failed, std::move(written.error())};
    }
    return {Outcome::written, {}};
}

base::Result<std::chrono::system_clock::time_point> last_write_time(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(last_os_error());
    }
    const auto since_epoch =
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

base::Result<std::vector<DirEntry>> list_dir(const fs::path& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return std::unexpected(last_os_error());
    }
    std::vector<DirEntry> entries;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        // Describes a link itself, not its target. An entry that vanished since readdir returned
        // it is left out.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        entries.push_back(DirEntry{std::string(name), static_cast<std::uint64_t>(info.st_size)});
    }
    ::closedir(dir);
    return entries;
}

base::Status remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

base::Status rename_replace(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(last_os_error());
    }
    return {};
}

base::Result<std::string> read_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::unexpected(last_os_error());
    }
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(last_os_error());
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace platform
