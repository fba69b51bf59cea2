// Raster-row encoding speed: PackBits alone, and the whole raster command
// (blank test, compression, divide byte, laying out, one write to a spool
// file) as the page build runs it once per dot row. Rows of 90 bytes (720
// dots, 62 mm at 300 dpi) and 162 bytes (1296 dots), in four kinds; the
// whole command for rows that differ from the one before, and for the same
// row again (which goes out as the last row's command).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "command/cmd_table.h"
#include "command/raster_line.h"
#include "job/job_infomation.h"
#include "settings/job_context.h"

namespace {

enum RowKind : std::int64_t { kBlank, kBlack, kText, kRandom };

std::vector<std::uint8_t> makeRow(RowKind kind, std::size_t length) {
    std::vector<std::uint8_t> row(length, 0x00);
    std::mt19937 random(11);
    switch (kind) {
        case kBlank:
            break;
        case kBlack:
            std::fill(row.begin(), row.end(), 0xFF);
            break;
        case kText: {
            // Glyph strokes: a few busy bytes between stretches of paper.
            static constexpr std::uint8_t kStrokes[] = {0x3C, 0x66, 0x7E, 0x18, 0xC3, 0x81};
            std::size_t i = 0;
            while (i < length) {
                i += 6 + random() % 12;
                for (std::size_t n = 2 + random() % 5; n > 0 && i < length; --n, ++i) {
                    row[i] = kStrokes[random() % sizeof kStrokes];
                }
            }
            break;
        }
        case kRandom:
            for (std::uint8_t& b : row) {
                b = static_cast<std::uint8_t>(random());
            }
            break;
    }
    return row;
}

// Every row kind at both lengths; for the whole command also with and
// without compression, and with and without the write to the spool file.
void rowArgs(benchmark::internal::Benchmark* b, bool wholeCommand) {
    b->ArgNames(wholeCommand
                    ? std::vector<std::string>{"kind", "bytes", "compress", "write", "repeat"}
                    : std::vector<std::string>{"kind", "bytes"});
    for (std::int64_t kind : {kBlank, kBlack, kText, kRandom}) {
        for (std::int64_t length : {90, 162}) {
            if (!wholeCommand) {
                b->Args({kind, length});
                continue;
            }
            for (std::int64_t compress : {0, 1}) {
                for (std::int64_t write : {0, 1}) {
                    for (std::int64_t repeat : {0, 1}) {
                        b->Args({kind, length, compress, write, repeat});
                    }
                }
            }
        }
    }
}

void BM_PackBits(benchmark::State& state) {
    const std::vector<std::uint8_t> row =
        makeRow(static_cast<RowKind>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    std::vector<std::uint8_t> out(2 * row.size());
    for (auto _ : state) {
        std::uint32_t total = 0;
        for (std::uint32_t offset = 0; offset < row.size(); offset += 128) {
            const auto piece = std::min<std::uint32_t>(128, row.size() - offset);
            total += packBits(row.data() + offset, out.data() + total, piece);
        }
        benchmark::DoNotOptimize(total);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(1));
}
BENCHMARK(BM_PackBits)->Apply([](benchmark::internal::Benchmark* b) { rowArgs(b, false); });

// cmdRaster for an RV-like model (zero raster, DCL form with a divide byte),
// either writing each row to a spool file that is /dev/null, as a buffered
// page does, or with no descriptor at all (the encoding alone).
void BM_CmdRaster(benchmark::State& state) {
    const auto length = static_cast<std::uint32_t>(state.range(1));
    const std::vector<std::uint8_t> row = makeRow(static_cast<RowKind>(state.range(0)), length);
    // Without repeats, rows alternate with one that differs in its first
    // dot (a blank row stays blank).
    std::vector<std::uint8_t> other = row;
    if (state.range(4) == 0 && state.range(0) != kBlank) {
        other[0] ^= 0x80;
    }

    JobContextPtr jobCxt = makeJobContext();
    JobInfomationPtr info = makeJobInfomation();
    plist_t printerInfo = plist_new_dict();
    plist_t list = plist_new_array();
    for (const char* name : {"cmdZeroRaster", "cmdRasterDCL", "cmdPrintMode"}) {
        plist_array_append_item(list, plist_new_string(name));
    }
    plist_dict_set_item(printerInfo, "CommandList", list);
    plist_dict_set_item(printerInfo, "PinCount", plist_new_uint(length * 8));
    jobCxt->printerInfo = printerInfo;
    const int spool = open("/dev/null", O_WRONLY);
    info->currentPageJobDatFd = state.range(3) != 0 ? spool : -1;
    info->isCompressionData = static_cast<Boolean>(state.range(2));
    jobCxtSetJobInfomation(jobCxt.get(), info.get());
    if (initCmd(jobCxt.get()) != vl::kResultOk || spool < 0) {
        state.SkipWithError("job set-up failed");
        return;
    }
    bool second = false;
    for (auto _ : state) {
        const std::uint8_t* dots = second ? other.data() : row.data();
        benchmark::DoNotOptimize(cmdRaster(jobCxt.get(), dots, length, 0, 1));
        second = !second;
    }
    state.SetBytesProcessed(state.iterations() * state.range(1));
    termCmd(jobCxt.get());
    jobCxtSetJobInfomation(jobCxt.get(), nullptr);
    close(spool);
}
BENCHMARK(BM_CmdRaster)->Apply([](benchmark::internal::Benchmark* b) { rowArgs(b, true); });

}  // namespace

BENCHMARK_MAIN();
