#pragma once

#include <benchmark/benchmark.h>

namespace bench {

// Each benchmark runs several times; the ratios compare the medians, which a burst of
// load on a shared machine moves least.
inline constexpr const char* kMedian = "median";

inline void repeated(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(9)->ReportAggregatesOnly()->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace bench
