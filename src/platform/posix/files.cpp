#include "platform/files.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace fs = std::filesystem;

base::Status append_whole(const fs::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        return std::unexpected(last_os_error());
    }
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return std::unexpected(written < 0 ? last_os_error() : os_error(EIO));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

base::Status create_dirs(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error) {
        return std::unexpected(os_error(error.value()));
    }
    return {};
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
