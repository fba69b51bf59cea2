// Fuzz target: a whole job in process, from a CUPS raster stream to the
// printer's stream, on the shipped and the made-up models with a choice of
// job options. Every job must leave a valid printer stream and no spool file.
//
// Input: a set-up byte (bits 0-1 the model, bit 2 a title of the maker's
// print tool that carries a tape length), a byte choosing the transfer and
// image options, a byte choosing the page options, then the raster stream.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "support/harness.h"

namespace {

// Transfer and image settings; the last entry is a job without options
// (the printing system always passes some: it prints nothing).
constexpr const char* kImageOptions[] = {
    "VlCompress=ON",
    "VlCompress=OFF",
    "VlCompress=ON VlHalftonePattern=VlBinary VlMirror=ON",
    "VlCompress=OFF VlHalftonePattern=VlDither VlRemoveBlkSpace=ON",
    "VlCompress=ON VlHalftonePattern=VlErrorDiffusion VlBrightness=3 VlContrast=-2",
    "VlCompress=OFF VlPriority=VlQuality VlMirror=ON",
    "VlCompress=ON VlRemoveBlkSpace=ON VlHalftonePattern=VlBinary",
    nullptr,
};

// Media, resolution, length and cutting; media names of every model.
constexpr const char* kPageOptions[] = {
    "",
    "media=L16 VlCutLabel=2 VlAutoTapeCut=ON",
    "media=W32 VlCutAtEnd=ON",
    "media=62x29 VlHalfCut=ON VlChainPrint=ON",
    "media=124mm Resolution=300x600dpi",
    "VlTapeLength=30 VlMargin=2 VlSpecialTape=ON",
    "Resolution=72x144dpi media=T16",
    "Resolution=180x90dpi media=12mm orientation-requested=4",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vlfuzz::ByteReader in({data, size});
    const std::uint8_t setup = in.byte();
    const char* image = kImageOptions[in.byte() % std::size(kImageOptions)];
    const char* page = kPageOptions[in.byte() % std::size(kPageOptions)];

    const vlfuzz::Model* models[] = {&vlfuzz::shippedRv316k(), &vlfuzz::shippedLx50(),
                                     &vlfuzz::madeUpRv(), &vlfuzz::madeUpLx()};
    vlfuzz::JobInput job;
    job.model = models[setup & 3];
    if ((setup & 4) != 0) {
        job.title = "LabelixPrint abcd000240";
    }
    job.options = image == nullptr ? "" : std::string(image) + " " + page;
    job.raster = in.rest();
    vlfuzz::runJobInProcess(job);
    return 0;
}
