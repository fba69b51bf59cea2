// Reading raster lines a block at a time: on a stream cut anywhere, exactly
// the lines a line-by-line read delivers, with the same bytes.
#include "driver/raster_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

// 70 lines make four full blocks of 16 and a last one of 6, so the short final block is covered as
// well. The odd width keeps line ends off even byte addresses.
constexpr std::uint32_t kWidth = 37;  // bytes per line (8-bit gray)
constexpr std::uint32_t kHeight = 70;
constexpr std::uint32_t kBlock = 16;  // lines per block read
// The stream's 4-byte sync word and the version 2 page header, after which the pixels begin. The
// cut positions for uncompressed streams are counted from here.
constexpr std::size_t kHeader = 4 + 1796;

// Runs the rasterwrite tool and returns the file's bytes so that the caller can cut them. The
// pixels are random, so a line that is shifted, repeated or lost changes the comparison.
std::string writeRaster(const std::filesystem::path& path, bool compressed) {
    std::vector<std::string> args = {std::string(VL_BIN_DIR) + "/rasterwrite",
                                     "-o",
                                     path.string(),
                                     "--pixels",
                                     std::to_string(kWidth) + "," + std::to_string(kHeight),
                                     "-p",
                                     "random"};
    if (compressed) {
        args.push_back("-z");
    }
    const vltest::ProgramResult made = vltest::runProgram(args);
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    return vltest::readFile(path);
}

// The lines of the first page, read by `read` from the stream in `path`.
template <typename Read>
std::vector<std::uint8_t> linesOf(const std::filesystem::path& path, bool counted, Read read) {
    const int fd = open(path.c_str(), O_RDONLY);
    cups_raster_t* raster =
        counted ? vl::openCountedRaster(fd) : cupsRasterOpen(fd, CUPS_RASTER_READ);
    std::vector<std::uint8_t> lines;
    cups_page_header2_t header;
    // A stream cut inside the header fails here and yields no lines, which is the result both
    // readers must then agree on.
    if (raster != nullptr && cupsRasterReadHeader2(raster, &header) != 0) {
        lines = read(raster);
    }
    if (raster != nullptr) {
        // cupsRasterClose leaves the descriptor open, so it is closed separately, and only after
        // the raster stream has finished with it.
        cupsRasterClose(raster);
    }
    close(fd);
    return lines;
}

TEST(RasterInput, BlocksDeliverTheLinesALineByLineReadDelivers) {
    struct Case {
        const char* why;
        bool compressed;
        std::size_t cut;  // bytes kept; 0 keeps the whole stream
    };
    const Case cases[] = {
        {"whole stream", false, 0},
        {"cut inside the header", false, 1000},
        {"cut at the first pixel", false, kHeader},
        {"cut inside the first line", false, kHeader + 5},
        {"cut at a line boundary inside a block", false, kHeader + 3 * kWidth},
        {"cut inside a line inside the second block", false, kHeader + 20 * kWidth + 7},
        {"cut at the end of a block", false, kHeader + 2 * kBlock * kWidth},
        {"cut one byte before the page's end", false, kHeader + kHeight * kWidth - 1},
        {"compressed, whole", true, 0},
        {"compressed, cut in the middle", true, 2000},
    };
    vltest::TempDir dir;
    for (const Case& c : cases) {
        const std::filesystem::path full = dir.path() / "full.ras";
        const std::filesystem::path path = dir.path() / "cut.ras";
        const std::string stream = writeRaster(full, c.compressed);
        ASSERT_TRUE(vltest::writeFile(path, c.cut == 0 ? stream : stream.substr(0, c.cut)));

        const std::vector<std::uint8_t> byLine = linesOf(path, false, [](cups_raster_t* raster) {
            std::vector<std::uint8_t> lines;
            std::vector<std::uint8_t> line(kWidth);
            // A line counts only when all 37 bytes arrive. A cut at kHeader + 20 x 37 + 7
            // therefore gives 20 lines, and the 7 bytes left over are dropped.
            while (lines.size() < std::size_t{kHeight} * kWidth &&
                   cupsRasterReadPixels(raster, line.data(), kWidth) == kWidth) {
                lines.insert(lines.end(), line.begin(), line.end());
            }
            return lines;
        });
        bool ended = false;
        const std::vector<std::uint8_t> byBlock = linesOf(path, true, [&](cups_raster_t* raster) {
            std::vector<std::uint8_t> lines;
            std::vector<std::uint8_t> block(std::size_t{kBlock} * kWidth);
            // A block may come back short, so y advances by the lines received and not by the
            // lines asked for. The ended flag is what stops the loop on a cut stream; without it,
            // a read of 0 lines would repeat forever.
            for (std::uint32_t y = 0; y < kHeight && !ended;) {
                const std::uint32_t got = vl::readRasterLines(
                    raster, block.data(), kWidth, std::min(kBlock, kHeight - y), &ended);
                // Only the first got lines are copied, since the rest of the buffer may hold bytes
                // from an earlier block.
                lines.insert(lines.end(), block.begin(), block.begin() + got * kWidth);
                y += got;
            }
            return lines;
        });
        // The call names no stream, so it answers from state left by the counted open. It must
        // come before the next case opens another stream, and it holds even where the header was
        // cut.
        EXPECT_EQ(vl::rasterIsUncompressed(), !c.compressed) << c.why;
        EXPECT_EQ(byBlock.size() / kWidth, byLine.size() / kWidth) << c.why << ": lines";
        EXPECT_EQ(byBlock, byLine) << c.why;
    }
}

}  // namespace
