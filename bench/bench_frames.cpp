// Throughput of the frame layer: check value, building and cutting.
#include <benchmark/benchmark.h>

#include "link/frames.h"
#include "link/link_host.h"

namespace {

using kestrel::Bytes;

Bytes Payload(std::size_t n) {
    Bytes p;
    for (std::size_t i = 0; i < n; ++i) p += static_cast<char>(i * 7);  // DLEs included
    return p;
}

void BM_CalcCrc(benchmark::State& state) {
    const Bytes body = Payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kestrel::calc_CRC(body));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CalcCrc)->Arg(16)->Arg(256)->Arg(4096);

void BM_BuildAndCut(benchmark::State& state) {
    const Bytes frame = kestrel::BuildFrame(kestrel::kFrameData, 1,
                                            Payload(static_cast<std::size_t>(state.range(0))));
    Bytes stream;
    for (int i = 0; i < 16; ++i) stream += frame;
    for (auto _ : state) {
        Bytes rx = stream;
        std::size_t frames = 0;
        // The cutter leaves the frame in the buffer for its caller to remove.
        for (std::size_t n = kestrel::CutFrame(rx); n > 0; n = kestrel::CutFrame(rx)) {
            rx.erase(0, n);
            ++frames;
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_BuildAndCut)->Arg(16)->Arg(200);

}  // namespace

BENCHMARK_MAIN();
