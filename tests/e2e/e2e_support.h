// Shared pieces of the end-to-end tests: a test model (printerInfo.xml and
// PPD) at 72 dpi, so that page sizes in points are page sizes in dots, raster
// pages written with rasterwrite, and the dots a page must print.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/filter_run.h"
#include "support/support.h"
#include "support/test_model.h"
#include "vldecode/stream_decoder.h"

namespace e2e {

// Ink of one raster page: rows of gray values, 0 no ink, 255 full ink.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> ink;  // row by row

    Image(std::uint32_t w, std::uint32_t h, std::uint8_t value = 0)
        : width(w), height(h), ink(std::size_t{w} * h, value) {}
    std::uint8_t& at(std::uint32_t x, std::uint32_t y) { return ink[std::size_t{y} * width + x]; }
    std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
        return ink[std::size_t{y} * width + x];
    }
};

// One raster page with its header values.
struct RasterPage {
    Image image;
    std::uint32_t xdpi = 72;
    std::uint32_t ydpi = 72;
    std::uint32_t copies = 1;
    bool collate = false;
};

// Writes the pages as one CUPS raster stream with rasterwrite.
std::string rasterOf(const vltest::TempDir& dir, const std::vector<RasterPage>& pages);
// rasterwrite run with these arguments; its output.
std::string rasterwrite(const std::vector<std::string>& args);

// How the test model is made.
struct ModelOptions {
    bool filterMirrors = false;  // MirrorPrintingMethod 1 (else the printer mirrors)
    bool labelsOnly = false;     // only the die-cut label: no continuous paper
    bool lxPrintInfo = false;    // the LX print information instead of the RV one
    // Changes to the model's printerInfo.xml, for models the filter must
    // refuse: keys left out ("Papers", "CommandList"), integer keys set,
    // another paper table, further commands; or other bytes altogether.
    std::vector<std::string> omitKeys;
    std::map<std::string, long long> integers;
    std::optional<std::vector<vltest::TestPaper>> papers;
    std::vector<std::string> moreCommands;
    std::optional<std::string> printerInfoBytes;
};

// The test model's name: "Velmora RV-TEST-" and the test process's id, so
// that a file named after the model (the status-monitor FIFO in /var/tmp)
// is this run's own.
std::string testModelName();

// A bundle and PPD of the test model in `dir`; the job runs from there.
struct TestModel {
    std::filesystem::path executable;
    std::filesystem::path ppd;
};
TestModel makeTestModel(const vltest::TempDir& dir, const ModelOptions& options = {});

// A job on the model: options, and the raster on standard input.
vltest::FilterResult runJob(const TestModel& model, const std::string& options,
                            const std::string& raster, std::map<std::string, std::string> env = {});

// Halftoning method of an expected page (error diffusion is checked against
// dots worked by hand instead).
enum class Method { Threshold, Pattern };

// The dot rows piece `piece` of `paper` must print for `image`: crop to the
// paper's print width, mirror when the filter mirrors, halftone (the first
// gray value of a line lands on its last dot), take the piece's columns and
// place them from imageOffset on. `lines` rows; rows past the image are
// blank.
std::vector<std::vector<std::uint8_t>> expectedRows(const Image& image,
                                                    const vltest::TestPaper& paper,
                                                    std::uint32_t piece, std::uint32_t lines,
                                                    Method method, bool mirror = false);

// Decodes a stream whose lines are `lineBytes` long; fails the test when it
// is invalid.
vldecode::DecodedStream decode(const std::string& out, std::uint32_t lineBytes = 4);

// Dot rows of a decoded page, lineBytes each.
std::vector<std::vector<std::uint8_t>> rowsOf(const vldecode::Page& page);

// Bytes from a list of hex byte values.
std::string bytes(std::initializer_list<int> values);

}  // namespace e2e
