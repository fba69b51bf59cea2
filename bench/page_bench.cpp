// Whole-page benchmark: one 62 mm x 1 m label at 300 dpi (732 x 11811 gray
// pixels) through the job steps of the filter, in process: job set-up,
// page set-up with paper matching, read, tone, error diffusion, PackBits,
// spooling, page end with the send of the spool file, job end. The shipped
// RV-316K model (bundle printerInfo.xml and the build's PPD); the printer
// stream goes to /dev/null.
#include <benchmark/benchmark.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/job_loop.h"
#include "settings/init_context.h"
#include "settings/job_context.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned kWidth = 732;     // 62 mm at 300 dpi
constexpr unsigned kHeight = 11811;  // 1 m at 300 dpi

// A label-like page: a frame, blocks of "text" (short dark runs), a gray
// ramp and blank stretches, written as an uncompressed raster file.
fs::path writeLabelRaster(const fs::path& dir) {
    const fs::path path = dir / "label.ras";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    cups_page_header2_t header{};
    header.HWResolution[0] = header.HWResolution[1] = 300;
    header.PageSize[0] = 176;
    header.PageSize[1] = 2835;
    header.NumCopies = 1;
    header.cupsWidth = kWidth;
    header.cupsHeight = kHeight;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8;
    header.cupsBytesPerLine = kWidth;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = CUPS_CSPACE_K;
    header.cupsNumColors = 1;
    cupsRasterWriteHeader2(raster, &header);
    std::vector<unsigned char> line(kWidth);
    for (unsigned y = 0; y < kHeight; ++y) {
        const unsigned band = (y / 400) % 4;
        for (unsigned x = 0; x < kWidth; ++x) {
            unsigned char ink = 0;
            if (x < 6 || x >= kWidth - 6 || y < 6 || y >= kHeight - 6) {
                ink = 255;  // frame
            } else if (band == 1 && ((x / 7 + y / 9) % 5 < 2)) {
                ink = 255;  // text-like runs
            } else if (band == 2) {
                ink = static_cast<unsigned char>(x * 255 / kWidth);  // gray ramp
            }
            line[x] = ink;
        }
        cupsRasterWritePixels(raster, line.data(), kWidth);
    }
    cupsRasterClose(raster);
    close(fd);
    return path;
}

void BM_WholeLabelPage(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("vlbench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path rasterPath = writeLabelRaster(dir);
    const fs::path printerInfo =
        fs::path(VL_SOURCE_DIR) / "resources" / "RV-316K" / "Resources" / "printerInfo.xml";
    const std::string ppd = (fs::path(VL_BINARY_DIR) / "ppd" / "velmora-rv-316k.ppd").string();
    setenv("PPD", ppd.c_str(), 1);
    unsetenv("DEVICE_URI");

    std::string options = "media=62mm VlHalftonePattern=VlErrorDiffusion VlCompress=ON";
    std::vector<std::string> args = {"rastertovelmora", "1", "bench", "label", "1", options};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // The printer stream goes nowhere.
    const int savedStdout = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    bool ok = true;
    for (auto _ : state) {
        const int fd = open(rasterPath.c_str(), O_RDONLY);
        JobContext* jobCxt = nullptr;
        // Whether the settings were built shows in jobCxt, not in the result.
        static_cast<void>(vl::initContextDataFrom(static_cast<int>(args.size()), argv.data(), fd,
                                                  &jobCxt, printerInfo));
        ok = ok && jobCxt != nullptr && runJob(jobCxt) == 0;
        TermContextData(&jobCxt);
        close(fd);
    }
    dup2(savedStdout, 1);
    close(savedStdout);
    fs::remove_all(dir);
    if (!ok) {
        state.SkipWithError("the page could not be built (bundle or PPD missing?)");
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t{kWidth} * kHeight);
    state.counters["dots"] = static_cast<double>(kWidth) * kHeight;
}
BENCHMARK(BM_WholeLabelPage)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
