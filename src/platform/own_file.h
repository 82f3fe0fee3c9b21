#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.h"

namespace platform {

// A regular file of the calling user with a single link, opened without following a
// symbolic link at its last component, so that another user of a shared folder cannot
// slip a file or a link of theirs under its name. The file is closed when the object goes.
class OwnFile {
  public:
    // Opens `path` for writing, creating it for its owner alone when it is missing. An
    // existing file is emptied, but only once it has proved to be a regular file of ours.
    static base::Result<OwnFile> create_or_empty(const std::filesystem::path& path);
    static base::Result<OwnFile> open_for_reading(const std::filesystem::path& path);

    OwnFile(OwnFile&& other) noexcept;
    OwnFile& operator=(OwnFile&&) = delete;
    ~OwnFile();

    // One write of the start of `bytes` (an interrupted one is repeated); the number of
    // bytes the system took.
    base::Result<std::size_t> write_some(std::span<const std::byte> bytes);

    // Fills `bytes` from `offset` on; fewer bytes only where the file ends.
    base::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> bytes) const;

    base::Result<std::uint64_t> size() const;

    // The system's handle: a file descriptor on POSIX.
    int native_handle() const { return fd_; }

  private:
    explicit OwnFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
