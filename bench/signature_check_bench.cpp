// The whole signature check of a 200 MB installer, signed at run time with the test
// fixtures' certificates, against a bare SHA-256 of the same file read the same way.

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "bench_folder.h"
#include "platform/own_file.h"
#include "repeated.h"
#include "updater/authenticode.h"

namespace {
namespace fs = std::filesystem;

constexpr int kInstallerMegabytes = 200;
constexpr const char* kPublisher = "CN=Dunel DOOEL,O=Dunel DOOEL,L=Skopje,C=MK";

// The signed installer and the root it chains to, made once for the whole run and removed
// at its end; `root_pem` stays empty when they could not be made.
struct LargeInstaller {
    LargeInstaller() {
        const std::string command = std::string(DUNEL_BENCH_PYTHON) + " '" +
                                    DUNEL_SIGNED_INSTALLERS_SCRIPT + "' --large-installer " +
                                    std::to_string(kInstallerMegabytes) + " '" +
                                    folder.path().string() + "' >/dev/null";
        if (folder.path().empty() || std::system(command.c_str()) != 0) {
            return;
        }
        std::ifstream root(folder.path() / "root.pem");
        root_pem.assign(std::istreambuf_iterator<char>(root), std::istreambuf_iterator<char>());
    }

    bench::BenchFolder folder;
    fs::path file = folder.path() / "large.exe";
    std::string root_pem;
};

const LargeInstaller* large_installer() {
    static const LargeInstaller installer;
    return installer.root_pem.empty() ? nullptr : &installer;
}

void BM_VerifyLargeInstaller(benchmark::State& state) {
    const LargeInstaller* installer = large_installer();
    if (installer == nullptr) {
        state.SkipWithError("the large installer could not be made");
        return;
    }
    for (auto _ : state) {
        const auto file = platform::OwnFile::open_for_reading(installer->file);
        const auto verified =
            file ? updater::verify_authenticode(*file, {installer->root_pem, kPublisher},
                                                std::chrono::system_clock::now())
                 : base::Status(std::unexpected(file.error()));
        if (!verified) {
            state.SkipWithError(verified.error().text.c_str());
            break;
        }
    }
}
BENCHMARK(BM_VerifyLargeInstaller)->Apply(bench::repeated);

void BM_BareSha256OfLargeInstaller(benchmark::State& state) {
    const LargeInstaller* installer = large_installer();
    if (installer == nullptr) {
        state.SkipWithError("the large installer could not be made");
        return;
    }
    // The check's own block size.
    auto buffer = std::make_unique<std::array<unsigned char, 64 * 1024>>();
    for (auto _ : state) {
        const int fd = ::open(installer->file.c_str(), O_RDONLY | O_CLOEXEC);
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                              &EVP_MD_CTX_free);
        EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
        for (ssize_t got; (got = ::read(fd, buffer->data(), buffer->size())) > 0;) {
            EVP_DigestUpdate(context.get(), buffer->data(), static_cast<std::size_t>(got));
        }
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        EVP_DigestFinal_ex(context.get(), digest.data(), nullptr);
        benchmark::DoNotOptimize(digest.data());
        ::close(fd);
    }
}
BENCHMARK(BM_BareSha256OfLargeInstaller)->Apply(bench::repeated);

}  // namespace
