// One log line through append_log_line, against a bare open, write and close of the
// same line.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_folder.h"
#include "logging/log_files.h"
#include "repeated.h"

namespace {
namespace fs = std::filesystem;

// Both benchmarks log this same text, so their medians differ by the path taken and not by the
// message.
constexpr const char* kText = "scanner started (pid 48213)";

void BM_AppendLogLine(benchmark::State& state) {
    const bench::BenchFolder folder;
    logging::LogDir log_dir;
    log_dir.set(folder.path());
    for (auto _ : state) {
        logging::append_log_line("bench.log", kText, log_dir);
    }
    if (folder.path().empty() || !fs::exists(folder.path() / "bench.log")) {
        state.SkipWithError("no log line was written");
    }
}
BENCHMARK(BM_AppendLogLine)->Apply(bench::repeated);

void BM_BareLogLineWrite(benchmark::State& state) {
    const bench::BenchFolder folder;
    const std::string path = folder.path() / "bare.log";
    const std::string line = logging::format_log_line(platform::local_now(), kText);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
            state.SkipWithError("cannot write the log line");
            break;
        }
        ::close(fd);
    }
}
BENCHMARK(BM_BareLogLineWrite)->Apply(bench::repeated);

}  // namespace
