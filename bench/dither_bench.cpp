// Halftoning speed on one 720-dot line, per method. A page of 62 mm tape
// at 300 dpi is a few thousand such lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/dither.h"
#include "job/results.h"

namespace {

constexpr std::uint32_t kDots = 720;

void ditherLine(benchmark::State& state, std::int16_t method, std::uint32_t tableKind) {
    if (initDither(kDots) != vl::kResultOk) {
        state.SkipWithError("no memory for the error lines");
        return;
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gray(0, 255);
    std::vector<std::uint8_t> source(kDots);
    for (auto& v : source) {
        v = static_cast<std::uint8_t>(gray(random));
    }
    std::vector<std::uint8_t> line(kDots);
    std::vector<std::uint8_t> out(kDots / 8);
    std::uint32_t y = 0;
    for (auto _ : state) {
        // The tone curve corrects the line in place: start each round from
        // the same gray values (a 720-byte copy, small beside the work).
        std::copy(source.begin(), source.end(), line.begin());
        ditherGray2(line.data(), out.data(), y++ % 512, 0, kDots, method, tableKind, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kDots);
    termDither();
}

void BM_Threshold(benchmark::State& state) {
    ditherLine(state, kDitherThreshold, 0);
}
void BM_Pattern(benchmark::State& state) {
    ditherLine(state, kDitherPattern, 0);
}
void BM_Diffusion(benchmark::State& state) {
    ditherLine(state, kDitherDiffusion, 0);
}
void BM_DiffusionToneCurve(benchmark::State& state) {
    ditherLine(state, kDitherDiffusion, 1);
}

// A read block of lines (about 128 KiB of 732-dot lines) of gray noise,
// line by line and in blocks of lines made together.
void diffuseBlockOfLines(benchmark::State& state, bool blocks) {
    constexpr std::uint32_t kWidth = 732;
    constexpr std::uint32_t kLines = 176;
    if (initDither(kWidth) != vl::kResultOk) {
        state.SkipWithError("no memory for the error lines");
        return;
    }
    std::mt19937 random(7);
    std::uniform_int_distribution<int> gray(0, 255);
    std::vector<std::uint8_t> source(std::size_t{kWidth} * kLines);
    for (auto& v : source) {
        v = static_cast<std::uint8_t>(gray(random));
    }
    std::vector<std::uint8_t> lines(source.size());
    constexpr std::size_t kRowBytes = (kWidth + 7) / 8;
    std::vector<std::uint8_t> out(kRowBytes * kLines);
    vl::DiffusionBlocks diffusion;
    std::uint32_t y = 0;
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), lines.begin());
        if (blocks) {
            diffusion.diffuse(lines.data(), kWidth, out.data(), kRowBytes, y, kLines, kWidth, 0,
                              nullptr);
        } else {
            for (std::uint32_t k = 0; k < kLines; ++k) {
                ditherGray2(lines.data() + k * kWidth, out.data() + k * kRowBytes, y + k, 0, kWidth,
                            kDitherDiffusion, 0, nullptr);
            }
        }
        y = (y + kLines) % 4096;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kLines);
    termDither();
}

void BM_DiffusionLineByLine(benchmark::State& state) {
    diffuseBlockOfLines(state, false);
}
void BM_DiffusionBlocks(benchmark::State& state) {
    diffuseBlockOfLines(state, true);
}

BENCHMARK(BM_Threshold);
BENCHMARK(BM_Pattern);
BENCHMARK(BM_Diffusion);
BENCHMARK(BM_DiffusionToneCurve);
BENCHMARK(BM_DiffusionLineByLine);
BENCHMARK(BM_DiffusionBlocks);

}  // namespace

BENCHMARK_MAIN();
