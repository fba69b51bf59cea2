/*
 * Builds the inputs for end-to-end filter jobs, runs them, and works out independently which dots
 * should be printed. Page images become PGM files and then one CUPS raster stream through the
 * rasterwrite tool, while a test model supplies the PPD and the executable bundle. A job takes
 * both and returns the printer stream, which is decoded into pages and rows. Those rows can be
 * compared directly with the expected ones, because both are packed bytes with the leftmost dot in
 * the highest bit. Files are written into the caller's temporary directory, which must outlive the
 * jobs that use them.
 */
#include "e2e/e2e_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <span>

namespace e2e {

namespace fs = std::filesystem;

// The tool goes through the same runner as a filter, with its arguments replaced. A failed run is
// recorded without stopping the test, so the caller still gets whatever was written to standard
// output.
std::string rasterwrite(const std::vector<std::string>& args) {
    vltest::FilterJob job;
    job.executable = fs::path(VL_BIN_DIR) / "rasterwrite";
    job.argsOverride = args;
    const vltest::FilterResult result = vltest::runFilter(job);
    EXPECT_EQ(result.exitStatus, 0) << "rasterwrite: " << result.err;
    return result.out;
}

std::string rasterOf(const vltest::TempDir& dir, const std::vector<RasterPage>& pages) {
    std::vector<std::string> args;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const RasterPage& page = pages[i];
        // A binary PGM holds lightness: 255 - ink.
        const fs::path pgm = dir.path() / ("page" + std::to_string(i) + ".pgm");
        // The text header ends with a single newline, and the raw bytes follow directly, one per
        // pixel.
        std::string text = "P5\n" + std::to_string(page.image.width) + " " +
                           std::to_string(page.image.height) + "\n255\n";
        for (std::uint8_t v : page.image.ink) {
            text += static_cast<char>(255 - v);
        }
        vltest::writeFile(pgm, text);
        // The separator goes between pages, so three pages need two of them and a single page
        // needs none.
        if (i > 0) {
            args.push_back("--next");
        }
        args.insert(args.end(), {"--pgm", pgm.string(), "--resolution",
                                 std::to_string(page.xdpi) + "x" + std::to_string(page.ydpi),
                                 "--copies", std::to_string(page.copies)});
        if (page.collate) {
            args.push_back("--collate");
        }
    }
    return rasterwrite(args);
}

// The process id keeps test processes running at the same time from sharing a model name. Within
// one process the name stays the same, so a test can ask for it again after the PPD is written.
std::string testModelName() {
    return "Velmora RV-TEST-" + std::to_string(getpid());
}

// Starts from a complete working model and applies the options in a fixed order: added commands
// and integers first, then left-out keys, then a replacement for the whole printer info file.
// Later steps win, so a key that is both set and omitted is absent.
TestModel makeTestModel(const vltest::TempDir& dir, const ModelOptions& options) {
    std::vector<vltest::TestPaper> papers = {vltest::paperL16()};
    if (!options.labelsOnly) {
        papers = {vltest::paperT16(), vltest::paperL16(), vltest::paperW32()};
    }
    std::vector<std::string> commands = {
        "cmdInvalid",          "cmdPrint",      "cmdPrintFeeding",
        "cmdInitialize",       "cmdChangeMode", "cmdMode",
        "cmdCutLabel",         "cmdSetMargin",  "cmdCompressionMode",
        "cmdRasterMonochrome", "cmdZeroRaster"};
    commands.push_back(options.lxPrintInfo ? "cmdPrintInfoLX" : "cmdPrintInfoRV");
    commands.insert(commands.end(), options.moreCommands.begin(), options.moreCommands.end());
    std::map<std::string, long long> integers = {
        {"NullDataSize", 4},
        {"ModeMask", 0xC0},
        {"MirrorPrintingMethod", options.filterMirrors ? 1 : 0},
        {"PrinterStatusType", 1},
        {"PrinterTapeType", 1},
        {"RasterDataByte", 4}};
    // Assignment replaces a default of the same key and adds a key that has none.
    for (const auto& [key, value] : options.integers) {
        integers[key] = value;
    }
    // Also applies to CommandList and Papers, so a test can drop either of the two lists as well
    // as a single integer.
    const auto kept = [&](const std::string& key) {
        return std::find(options.omitKeys.begin(), options.omitKeys.end(), key) ==
               options.omitKeys.end();
    };
    vltest::PrinterInfoXml info;
    if (kept("CommandList")) {
        info.strings("CommandList", commands);
    }
    if (kept("Papers")) {
        info.papers(options.papers.value_or(papers));
    }
    for (const auto& [key, value] : integers) {
        if (kept(key)) {
            info.integer(key, value);
        }
    }
    const fs::path infoPath = dir.path() / "printerInfo.xml";
    // Given bytes replace the generated text entirely, which lets a test supply content the
    // builder would not produce. The command, paper and integer options then have no effect on the
    // file.
    vltest::writeFile(infoPath, options.printerInfoBytes.value_or(info.text()));

    vltest::TestPpd ppd;
    ppd.modelName = testModelName();
    ppd.sizes = {{"T16", {16, 20}}, {"L16", {16, 10}}, {"W32", {32, 20}}, {"X99", {99, 20}}};
    ppd.defaultPageSize = options.labelsOnly ? "X99" : "T16";
    ppd.extra = {"*VlMinTapeLength: \"20\""};
    TestModel model;
    model.ppd = dir.path() / "test.ppd";
    vltest::writeFile(model.ppd, ppd.text());
    model.executable = vltest::makeBundle(dir.path() / "bundle", infoPath);
    return model;
}

vltest::FilterResult runJob(const TestModel& model, const std::string& options,
                            const std::string& raster, std::map<std::string, std::string> env) {
    vltest::FilterJob job;
    job.executable = model.executable;
    job.ppd = model.ppd;
    job.options = options;
    job.stdinData = raster;
    job.env = std::move(env);
    return vltest::runFilter(job);
}

namespace {

// The ordered pattern's thresholds: row = line mod 4, column = input
// position mod 4.
constexpr std::uint8_t kPattern[4][4] = {
    {8, 32, 64, 96}, {144, 208, 192, 128}, {176, 240, 224, 160}, {16, 48, 80, 112}};

}  // namespace

// Repeats the page build in a plain form: crop, optional mirror, halftone, turn into the head's
// order, then cut out one piece. Lines below the image stay blank and image lines beyond the
// requested count are ignored. The paper needs a piece count of at least 1, and its offset plus
// strip width must fit into lineBytes x 8 dots.
std::vector<std::vector<std::uint8_t>> expectedRows(const Image& image,
                                                    const vltest::TestPaper& paper,
                                                    std::uint32_t piece, std::uint32_t lines,
                                                    Method method, bool mirror) {
    const std::uint32_t imageWidth = std::min<std::uint32_t>(paper.printWidth, image.width);
    const std::uint32_t strip = paper.printWidth / paper.pieceCount;
    // The surplus is split evenly, rounding down on the left: 720 pixels on 696 dots skip 12 at
    // each side.
    const std::uint32_t crop =
        image.width > paper.printWidth ? (image.width - paper.printWidth) / 2 : 0;
    // A surplus of one pixel gives a crop of 0, so the line keeps its extra pixel. With 17 pixels
    // on 16 dots, the plain line uses pixels 0 to 15, but the mirrored one uses 16 down to 1.
    const std::uint32_t lineLength = crop != 0 ? paper.printWidth : image.width;
    std::vector<std::vector<std::uint8_t>> rows(lines,
                                                std::vector<std::uint8_t>(paper.lineBytes, 0));
    for (std::uint32_t y = 0; y < lines && y < image.height; ++y) {
        std::vector<std::uint8_t> line(lineLength);
        for (std::uint32_t x = 0; x < lineLength; ++x) {
            line[x] = image.at(crop + x, y);
        }
        // Mirroring comes before halftoning, so the pattern's columns follow the mirrored
        // positions. Reversing the finished dots instead would give different rows for the ordered
        // pattern.
        if (mirror) {
            std::reverse(line.begin(), line.end());
        }
        // Dot k of the halftoned row comes from gray value imageWidth-1-k.
        std::vector<bool> dots(imageWidth, false);
        for (std::uint32_t i = 0; i < imageWidth; ++i) {
            const std::uint8_t v = line[i];
            const bool on = method == Method::Threshold ? v > 124 : v >= kPattern[y % 4][i % 4];
            dots[imageWidth - 1 - i] = on;
        }
        for (std::uint32_t k = 0; k < strip; ++k) {
            const std::uint32_t column = piece * strip + k;
            // An image narrower than the paper has no dots for the remaining columns, and these
            // stay blank.
            if (column < imageWidth && dots[column]) {
                // k restarts at 0 for each piece, so every piece begins at the image offset. With
                // an offset of 12, its first dot is bit 12: byte 1, mask 0x08.
                const std::uint32_t bit = paper.imageOffset + k;
                rows[y][bit / 8] =
                    static_cast<std::uint8_t>(rows[y][bit / 8] | (0x80 >> (bit % 8)));
            }
        }
    }
    return rows;
}

// The line width must be the printer's own, as it is handed to the decoder with the data. A
// decoding error is reported with its offset, and the stream is still returned.
vldecode::DecodedStream decode(const std::string& out, std::uint32_t lineBytes) {
    vldecode::DecodeOptions options;
    options.lineBytes = lineBytes;
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(out.data()),
                                             out.size());
    vldecode::DecodedStream stream = vldecode::decodeStream(data, options);
    EXPECT_TRUE(stream.ok) << "offset " << stream.error.offset << ": " << stream.error.message;
    return stream;
}

std::vector<std::vector<std::uint8_t>> rowsOf(const vldecode::Page& page) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (std::size_t y = 0; y < page.lines(); ++y) {
        rows.push_back(page.row(y));
    }
    return rows;
}

// Taking int values lets callers write bytes above 127 without casts. Zero bytes are kept, since
// the string grows by one character per value and does not end at a terminator.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) {
        out += static_cast<char>(v);
    }
    return out;
}

}  // namespace e2e
