// Runs the benchmarks, then prints how each measured path compares with its bare
// baseline: the ratio of their medians against its target. Repetitions of different
// benchmarks are interleaved unless the command line says otherwise, so that a change of
// load on the machine falls on both sides of a ratio.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "repeated.h"

namespace {

struct Ratio {
    const char* measured;
    const char* baseline;
    const char* label;
    double target;
};

constexpr Ratio kRatios[] = {
    {"BM_ServeMainScript", "BM_BareBrotliDecode", "serve main script / bare Brotli decode", 1.05},
    {"BM_AppendLogLine", "BM_BareLogLineWrite", "append_log_line / bare open, write, close", 1.3},
    {"BM_VerifyLargeInstaller", "BM_BareSha256OfLargeInstaller",
     "signature check of a 200 MB installer / bare SHA-256 of it", 1.1},
};

// The console report, keeping each benchmark's median time per iteration.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    // Coloured only on a terminal: a reporter of our own does not follow --benchmark_color.
    MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == bench::kMedian &&
                !run.error_occurred) {
                medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    const double* median(const std::string& name) const {
        const auto found = medians_.find(name);
        return found == medians_.end() ? nullptr : &found->second;
    }

  private:
    std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, interleave);
    args.push_back(nullptr);
    int count = int(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
#if defined(__SANITIZE_ADDRESS__)
    std::printf("note: built with AddressSanitizer; the ratios of a plain build count\n");
#endif
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Ratio& ratio : kRatios) {
        const double* measured = reporter.median(ratio.measured);
        const double* baseline = reporter.median(ratio.baseline);
        if (measured != nullptr && baseline != nullptr) {
            std::printf("ratio %s = %.2f (target <= %.2f)\n", ratio.label, *measured / *baseline,
                        ratio.target);
        }
    }
    benchmark::Shutdown();
    return 0;
}
