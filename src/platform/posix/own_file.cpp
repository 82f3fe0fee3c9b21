#include "platform/own_file.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"
#include "platform/posix/unique_fd.h"

namespace platform {
namespace {

// Opens `path` and keeps it only when it is a regular file of ours under this one name: a
// hard link that another user made to it could be swapped or kept after the check.
// O_NONBLOCK keeps the open from hanging on a FIFO put in its place; it is cleared again
// for the file itself.
base::Result<UniqueFd> open_own(const std::filesystem::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd) {
        return std::unexpected(last_os_error());
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return std::unexpected(last_os_error());
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return base::fail(path.string() + ": not a regular file owned by this user");
    }
    if (info.st_nlink != 1) {
        return base::fail(path.string() + ": the file has more than one link");
    }
    const int status_flags = ::fcntl(fd.get(), F_GETFL);
    if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(last_os_error());
    }
    return fd;
}

}  // namespace

base::Result<OwnFile> OwnFile::create_or_empty(const std::filesystem::path& path) {
    // O_TRUNC is left out because the open itself would then empty a file not yet checked.
    auto fd = open_own(path, O_WRONLY | O_CREAT);
    if (!fd) {
        return std::unexpected(std::move(fd.error()));
    }
    while (::ftruncate(fd->get(), 0) != 0) {
        if (errno != EINTR) {
            return std::unexpected(last_os_error());
        }
    }
    // release gives the descriptor up, so that only the OwnFile closes it.
    return OwnFile(fd->release());
}

base::Result<OwnFile> OwnFile::open_for_reading(const std::filesystem::path& path) {
    auto fd = open_own(path, O_RDONLY);
    if (!fd) {
        return std::unexpected(std::move(fd.error()));
    }
    return OwnFile(fd->release());
}

// Leaves -1 behind, so that the descriptor is not closed twice.
OwnFile::OwnFile(OwnFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OwnFile::~OwnFile() {
    UniqueFd closing(fd_);
}

base::Result<std::size_t> OwnFile::write_some(std::span<const std::byte> bytes) {
    for (;;) {
        // A short write is returned as it is; sending the rest is up to the caller.
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written >= 0) {
            return static_cast<std::size_t>(written);
        }
        if (errno != EINTR) {
            return std::unexpected(last_os_error());
        }
    }
}

base::Result<std::size_t> OwnFile::read_at(std::uint64_t offset, std::span<std::byte> bytes) const {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // pread leaves the file position alone. For 20 bytes at offset 90 of a 100-byte file, the
        // first call gets 10, the next 0, and the result is 10.
        const ssize_t got = ::pread(fd_, bytes.data() + filled, bytes.size() - filled,
                                    static_cast<off_t>(offset + filled));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(last_os_error());
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

base::Result<std::uint64_t> OwnFile::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return std::unexpected(last_os_error());
    }
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace platform
