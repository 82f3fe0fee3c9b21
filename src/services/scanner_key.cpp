/*
 * Obtains a key that several processes share through one file. scanner_key loads it once into a
 * cell by way of load_scanner_key, which turns a failure into a log line and "". The work is in
 * read_or_create_key: each pass reads the file, and if that gives no valid key, tries to create it
 * with a new one. Creation fails when the file exists, so one process's key wins and the others go
 * back to reading.
 */
#include "services/scanner_key.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/utf8.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/random.h"

namespace services {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Never deleted, so the references that scanner_key returns stay valid until the process ends.
ScannerKeyCell& SCANNER_KEY = *new ScannerKeyCell;

namespace {

// With kPause, 30 attempts sleep about 3 seconds in total before giving up.
constexpr int kAttempts = 30;
constexpr auto kPause = 100ms;
// An invalid file older than this was left by a writer that stopped.
constexpr auto kStaleAge = 5s;
constexpr std::size_t kMinKeyLength = 64;
// Each byte becomes two hex digits, so 32 bytes give exactly the 64 characters of kMinKeyLength.
// With fewer, every new key would be rejected when read back.
constexpr std::size_t kNewKeyBytes = 32;

// File times compare in the 100 ns units of the Windows file clock.
using FileTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length check also catches a file still being written: 40 good digits are not yet a key.
// Longer keys and upper-case digits are accepted.
bool is_valid_key(std::string_view text) {
    return text.size() >= kMinKeyLength && std::ranges::all_of(text, is_hex_digit);
}

// The file's key, trimmed; nothing when the file is unreadable or holds no valid key.
std::optional<std::string> read_valid_key(const fs::path& file) {
    const auto content = platform::read_file(file);
    if (!content || !base::is_valid_utf8(*content)) {
        return std::nullopt;
    }
    const std::string_view text = base::trim_white_space(*content);
    if (!is_valid_key(text)) {
        return std::nullopt;
    }
    return std::string(text);
}

base::Result<std::string> new_key() {
    std::array<std::uint8_t, kNewKeyBytes> bytes{};
    if (!platform::fill_random(bytes)) {
        return base::fail("no OS randomness");
    }
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string key;
    key.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        // High half first: 0xA7 becomes "a7".
        key.push_back(kDigits[byte >> 4]);
        key.push_back(kDigits[byte & 0x0F]);
    }
    return key;
}

// Removes the file when its last write lies more than kStaleAge in the past; a file
// from the future is left alone.
void remove_if_stale(const fs::path& file, base::Clock& clock) {
    const auto written = platform::last_write_time(file);
    if (!written) {
        return;
    }
    // Both times are brought to the same unit before subtracting. A file written 6 s ago is
    // removed, one of exactly 5 s stays, and a future time gives a negative age.
    const auto now = std::chrono::floor<FileTicks>(clock.wall_now());
    const auto written_at = std::chrono::floor<FileTicks>(*written);
    if (now - written_at > kStaleAge) {
        (void)platform::remove_file(file);
    }
}

base::Result<std::string> read_or_create_key(const std::optional<std::string>& local_app_data,
                                             base::Clock& clock) {
    if (!local_app_data) {
        return base::fail("LOCALAPPDATA is not set");
    }
    const fs::path file = fs::path(*local_app_data) / "Dunel" / "scanner" / "agent.key";
    const fs::path folder = file.parent_path();
    using Outcome = platform::NewFileResult::Outcome;
    // Only an existing file without a valid key leads to another pass; success and every other
    // failure return at once.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Reading comes first on each pass, so a key that another process has finished meanwhile
        // is taken before a new one is made.
        if (auto key = read_valid_key(file)) {
            return *std::move(key);
        }
        if (auto made = platform::create_dirs(folder, fs::perms::owner_all); !made) {
            return base::fail("cannot create " + folder.string() + ": " + made.error().text);
        }
        auto key = new_key();
        if (!key) {
            return key;
        }
        // The file must not exist yet: overwriting it could replace a key another process already
        // uses. Only the owner may read or write it.
        const auto created =
            platform::write_new_file(file, *key, fs::perms::owner_read | fs::perms::owner_write);
        switch (created.outcome) {
            case Outcome::written:
                return key;
            case Outcome::create_failed:
                return base::fail("cannot create " + file.string() + ": " + created.error.text);
            case Outcome::write_failed:
                return base::fail("cannot write " + file.string() + ": " + created.error.text);
            case Outcome::already_exists:
                break;
        }
        // Another process won the create: wait for its key, or clear a file it left
        // half-written.
        remove_if_stale(file, clock);
        // Also follows a removal; the next pass then finds no file and can create it.
        clock.sleep(kPause);
    }
    return base::fail("could not read or create the shared scanner key");
}

}  // namespace

std::string load_scanner_key(const std::optional<std::string>& local_app_data, base::Clock& clock,
                             logging::LogDir& log_dir) {
    auto key = read_or_create_key(local_app_data, clock);
    if (!key) {
        logging::append_log_line(logging::kLauncherLog, "scanner key: " + key.error().text,
                                 log_dir);
        // scanner_key stores this "" like any other result, so the load is not tried again in this
        // process.
        return {};
    }
    return *std::move(key);
}

const std::string& scanner_key(ScannerKeyCell& cell, const std::function<std::string()>& load) {
    return cell.get_or_init(load);
}

const std::string& scanner_key(ScannerKeyCell& cell) {
    // The environment is read inside the loader, so only the first load looks at it.
    return scanner_key(cell, [] {
        return load_scanner_key(platform::env_var("LOCALAPPDATA"), base::system_clock());
    });
}

}  // namespace services
