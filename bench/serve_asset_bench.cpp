// Serving the main script through the resolver and decompression, against a bare Brotli
// decode of the same stream into a new buffer.

#include <memory>

#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include "bench_assets.h"
#include "repeated.h"

namespace {

// Must equal the script path in the generated boot page, since both benchmarks look the asset up
// by it.
constexpr const char* kMainScript = "/assets/index-DGgvZ2_W.js";

// The lookup sits inside the timed loop, so its cost counts along with the decompression.
void BM_ServeMainScript(benchmark::State& state) {
    const shell::Assets assets = bench::embedded_assets();
    for (auto _ : state) {
        const auto entry = shell::resolve_asset(assets, kMainScript);
        auto body = shell::decompress(**entry);
        if (!body) {
            state.SkipWithError(body.error().text.c_str());
            break;
        }
        // Keeps the compiler from discarding a result that nothing reads.
        benchmark::DoNotOptimize(body->data());
    }
}
BENCHMARK(BM_ServeMainScript)->Apply(bench::repeated);

void BM_BareBrotliDecode(benchmark::State& state) {
    const shell::AssetEntry& entry = *bench::embedded_assets().find(kMainScript);
    for (auto _ : state) {
        // The buffer is allocated anew each round but left uninitialised, so the baseline does not
        // pay for zeroing it.
        auto body = std::make_unique_for_overwrite<std::uint8_t[]>(entry.size);
        // The decoder reads this as the buffer's capacity and overwrites it with the decoded
        // length, so it is set again each round.
        std::size_t size = entry.size;
        if (BrotliDecoderDecompress(entry.compressed.size(), entry.compressed.data(), &size,
                                    body.get()) != BROTLI_DECODER_RESULT_SUCCESS) {
            state.SkipWithError("damaged Brotli stream");
            break;
        }
        benchmark::DoNotOptimize(body.get());
    }
}
BENCHMARK(BM_BareBrotliDecode)->Apply(bench::repeated);

}  // namespace
