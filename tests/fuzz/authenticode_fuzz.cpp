// libFuzzer entry: the installer's whole signature check (PE headers, certificate table,
// SignedData, timestamp token, chains and the publisher's name) must take any file without
// crashing or leaking. DUNEL_FUZZ_CODESIGN_ROOTS names the PEM roots of the seeds, which
// tests/fuzz/run makes with tests/fixtures/authenticode/make_signed_installers.py.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/own_file.h"
#include "updater/authenticode.h"

namespace {

struct FuzzSetting {
    std::string roots_pem;
    std::filesystem::path file;
    base::Clock::WallTime now = std::chrono::system_clock::now();
};

FuzzSetting* setting = nullptr;

std::string read_roots() {
    const char* path = std::getenv("DUNEL_FUZZ_CODESIGN_ROOTS");
    std::ifstream input(path != nullptr ? path : "", std::ios::binary);
    std::string pem{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    if (pem.empty()) {
        std::fprintf(stderr, "DUNEL_FUZZ_CODESIGN_ROOTS must name a PEM file of roots\n");
        std::exit(2);
    }
    return pem;
}

bool write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool written = true;
    for (std::size_t done = 0; written && done < size;) {
        const ssize_t got = ::write(fd, data + done, size - done);
        written = got > 0;
        done += written ? static_cast<std::size_t>(got) : 0;
    }
    return ::close(fd) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char folder[] = "/tmp/dunel-authenticode-fuzz-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    setting = new FuzzSetting{read_roots(), std::filesystem::path(folder) / "installer.exe"};
    std::atexit([] { std::filesystem::remove_all(setting->file.parent_path()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!write_file(setting->file, data, size)) {
        std::abort();
    }
    const auto file = platform::OwnFile::open_for_reading(setting->file);
    if (!file) {
        std::abort();
    }
    updater::verify_authenticode(
        *file, {setting->roots_pem, updater::shipped_code_signing_policy().expected_publishers},
        setting->now);
    return 0;
}
