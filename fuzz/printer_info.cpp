// Fuzz target: the model's printerInfo.xml, from loading it to everything a
// job takes from it: the settings values, the tone tables and time-outs, the
// paper records and the paper match, the command table and the job-start
// sequence, the pages built on the chosen record.
//
// Input: a set-up byte (bits 0-1 the page size asked for: T16, L16, W32 or
// X99 of the made-up PPD, with a page of that size; bit 2 compression on;
// bit 3 two pages of two uncollated copies; bit 4 double vertical
// resolution), then the printerInfo.xml bytes (XML or binary).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// Page sizes of the made-up PPD, and a page of each.
struct PageChoice {
    const char* media;
    const char* pixels;
};
constexpr PageChoice kPages[] = {
    {"T16", "16,20"},
    {"L16", "16,10"},
    {"W32", "32,20"},
    {"X99", "99,20"},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vlfuzz::ByteReader in({data, size});
    const std::uint8_t setup = in.byte();
    const vlfuzz::MemoryFile printerInfo(in.rest());

    // One page, or two pages of two uncollated copies, per page size.
    static const auto kRasters = [] {
        std::array<std::array<std::vector<std::uint8_t>, 2>, std::size(kPages)> rasters;
        for (std::size_t i = 0; i < std::size(kPages); ++i) {
            const std::vector<std::string> page = {"-r", "72",      "--pixels", kPages[i].pixels,
                                                   "-p", "gradient"};
            std::vector<std::string> twice = page;
            twice.insert(twice.end(), {"-n", "2", "--copies", "2"});
            rasters[i] = {vlfuzz::makeRaster(page), vlfuzz::makeRaster(twice)};
        }
        return rasters;
    }();

    const PageChoice& choice = kPages[setup & 3];
    vlfuzz::JobInput job;
    job.model = &vlfuzz::madeUpRv();
    job.printerInfo = printerInfo.path();
    job.options = std::string("media=") + choice.media +
                  ((setup & 4) != 0 ? " VlCompress=ON" : " VlCompress=OFF") +
                  ((setup & 16) != 0 ? " Resolution=72x144dpi" : "");
    job.raster = kRasters[setup & 3][(setup & 8) != 0 ? 1 : 0];
    vlfuzz::runJobInProcess(job);
    return 0;
}
