// The raster writer tool, checked by reading its streams back with libcups.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kTool = VL_BIN_DIR "/rasterwrite";

struct Page {
    cups_page_header2_t header;
    Bytes pixels;
};

// Every page of a stream, through libcups' reader.
std::vector<Page> readStream(const std::string& path) {
    std::vector<Page> pages;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return pages;
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    Page page;
    while (raster != nullptr && cupsRasterReadHeader2(raster, &page.header) != 0) {
        const std::uint64_t size =
            std::uint64_t{page.header.cupsBytesPerLine} * page.header.cupsHeight;
        if (size > (64u << 20)) {
            ADD_FAILURE() << "page too large to read back";
            break;
        }
        page.pixels.assign(size, 0);
        for (std::uint32_t y = 0; y < page.header.cupsHeight; ++y) {
            const unsigned bpl = page.header.cupsBytesPerLine;
            if (cupsRasterReadPixels(raster, page.pixels.data() + std::uint64_t{y} * bpl, bpl) !=
                bpl) {
                ADD_FAILURE() << "short line " << y;
                break;
            }
        }
        pages.push_back(page);
    }
    if (raster != nullptr) {
        cupsRasterClose(raster);
    }
    close(fd);
    return pages;
}

// Runs the tool writing to `out` (plus `args`); the exit status.
int write(const std::string& out, std::vector<std::string> args, std::string* err = nullptr) {
    args.insert(args.begin(), {kTool, "-o", out});
    const vltest::ProgramResult r = vltest::runProgram(args);
    if (err != nullptr) {
        *err = r.err;
    }
    return r.exitStatus;
}

TEST(RasterWrite, HeaderFieldsReadBack) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        unsigned width, height, bytesPerLine, bitsPerColor, bitsPerPixel, colorSpace;
        unsigned xdpi, ydpi, pageW, pageH;
        std::string sizeName, mediaType;
        unsigned copies, collate, order;
    };
    const Case cases[] = {
        {"defaults: 720 x 360 gray at 300 dpi",
         {},
         720,
         360,
         720,
         8,
         8,
         3,
         300,
         300,
         173,
         86,
         "",
         "",
         1,
         0,
         0},
        {"points give the pixel size",
         {"--size", "176,85"},
         733,
         354,
         733,
         8,
         8,
         3,
         300,
         300,
         176,
         85,
         "",
         "",
         1,
         0,
         0},
        {"pixels and resolution give the points",
         {"--pixels", "100,50", "-r", "300x600"},
         100,
         50,
         100,
         8,
         8,
         3,
         300,
         600,
         24,
         6,
         "",
         "",
         1,
         0,
         0},
        {"names, copies and collation",
         {"--pixels", "8,2", "--page-size-name", "62x29mm", "--media-type", "Tape", "--copies", "3",
          "--collate"},
         8,
         2,
         8,
         8,
         8,
         3,
         300,
         300,
         2,
         0,
         "62x29mm",
         "Tape",
         3,
         1,
         0},
        {"1-bit white colour space packs 8 dots a byte",
         {"--pixels", "10,2", "--color-space", "0", "--bits", "1"},
         10,
         2,
         2,
         1,
         1,
         0,
         300,
         300,
         2,
         0,
         "",
         "",
         1,
         0,
         0},
        {"RGB has three colours a pixel",
         {"--pixels", "10,2", "--color-space", "1"},
         10,
         2,
         30,
         8,
         24,
         1,
         300,
         300,
         2,
         0,
         "",
         "",
         1,
         0,
         0},
        {"colour order as given",
         {"--pixels", "10,2", "--color-order", "1"},
         10,
         2,
         10,
         8,
         8,
         3,
         300,
         300,
         2,
         0,
         "",
         "",
         1,
         0,
         1},
    };
    vltest::TempDir dir;
    const std::string out = (dir.path() / "out.ras").string();
    for (const bool compressed : {false, true}) {
        for (const Case& c : cases) {
            std::vector<std::string> args = c.args;
            if (compressed) {
                args.push_back("--compressed");
            }
            ASSERT_EQ(write(out, args), 0) << c.why;
            const auto pages = readStream(out);
            ASSERT_EQ(pages.size(), 1u) << c.why;
            const cups_page_header2_t& h = pages[0].header;
            const std::string why = std::string(c.why) + (compressed ? " (compressed)" : "");
            EXPECT_EQ(h.cupsWidth, c.width) << why;
            EXPECT_EQ(h.cupsHeight, c.height) << why;
            EXPECT_EQ(h.cupsBytesPerLine, c.bytesPerLine) << why;
            EXPECT_EQ(h.cupsBitsPerColor, c.bitsPerColor) << why;
            EXPECT_EQ(h.cupsBitsPerPixel, c.bitsPerPixel) << why;
            EXPECT_EQ(static_cast<unsigned>(h.cupsColorSpace), c.colorSpace) << why;
            EXPECT_EQ(h.HWResolution[0], c.xdpi) << why;
            EXPECT_EQ(h.HWResolution[1], c.ydpi) << why;
            EXPECT_EQ(h.PageSize[0], c.pageW) << why;
            EXPECT_EQ(h.PageSize[1], c.pageH) << why;
            EXPECT_EQ(h.cupsPageSizeName, c.sizeName) << why;
            EXPECT_EQ(h.MediaType, c.mediaType) << why;
            EXPECT_EQ(h.NumCopies, c.copies) << why;
            EXPECT_EQ(static_cast<unsigned>(h.Collate), c.collate) << why;
            EXPECT_EQ(static_cast<unsigned>(h.cupsColorOrder), c.order) << why;
        }
    }
}

TEST(RasterWrite, PatternsAndImagesReadBack) {
    vltest::TempDir dir;
    const std::string pgm255 = (dir.path() / "a.pgm").string();
    ASSERT_TRUE(vltest::writeFile(pgm255, std::string("P5\n# comment\n3 2\n255\n") +
                                              std::string("\x00\xFF\x80\xFF\x00\x33", 6)));
    const std::string pgm15 = (dir.path() / "b.pgm").string();
    ASSERT_TRUE(
        vltest::writeFile(pgm15, std::string("P5 3 1 15\n") + std::string("\x0F\x00\x05", 3)));

    struct Case {
        const char* why;
        std::vector<std::string> args;
        Bytes pixels;
    };
    const Case cases[] = {
        {"blank is no ink", {"--pixels", "3,1", "-p", "blank"}, {0, 0, 0}},
        {"black is full ink", {"--pixels", "3,1", "-p", "black"}, {255, 255, 255}},
        {"gray at the given level", {"--pixels", "2,1", "-p", "gray", "--level", "77"}, {77, 77}},
        {"vertical stripes of the cell width",
         {"--pixels", "8,1", "-p", "stripes", "--cell", "2"},
         {255, 255, 0, 0, 255, 255, 0, 0}},
        {"horizontal bands",
         {"--pixels", "2,3", "-p", "bands", "--cell", "1"},
         {255, 255, 0, 0, 255, 255}},
        {"checker", {"--pixels", "3,2", "-p", "checker", "--cell", "1"}, {255, 0, 255, 0, 255, 0}},
        {"gradient from no ink to full ink",
         {"--pixels", "4,1", "-p", "gradient"},
         {0, 85, 170, 255}},
        {"white colour space carries lightness",
         {"--pixels", "2,1", "-p", "black", "--color-space", "0"},
         {0, 0}},
        {"1-bit samples, first dot in the top bit",
         {"--pixels", "10,1", "-p", "black", "--bits", "1"},
         {0xFF, 0xC0}},
        {"2-bit samples keep the top bits of the level",
         {"--pixels", "4,1", "-p", "gray", "--level", "128", "--bits", "2"},
         {0xAA}},
        {"16-bit full ink", {"--pixels", "1,1", "-p", "black", "--bits", "16"}, {0xFF, 0xFF}},
        {"PGM: dark pixels print", {"--pgm", pgm255}, {255, 0, 127, 0, 255, 204}},
        {"PGM with maxval 15 is scaled", {"--pgm", pgm15}, {0, 255, 170}},
        {"PGM padded with blank to the pixel size",
         {"--pgm", pgm15, "--pixels", "4,2"},
         {0, 255, 170, 0, 0, 0, 0, 0}},
    };
    const std::string out = (dir.path() / "out.ras").string();
    for (const bool compressed : {false, true}) {
        for (const Case& c : cases) {
            std::vector<std::string> args = c.args;
            if (compressed) {
                args.push_back("-z");
            }
            ASSERT_EQ(write(out, args), 0) << c.why;
            const auto pages = readStream(out);
            ASSERT_EQ(pages.size(), 1u) << c.why;
            EXPECT_EQ(pages[0].pixels, c.pixels) << c.why << (compressed ? " (compressed)" : "");
        }
    }
}

TEST(RasterWrite, SeededPatternsRepeat) {
    vltest::TempDir dir;
    const std::string a = (dir.path() / "a.ras").string(), b = (dir.path() / "b.ras").string(),
                      c = (dir.path() / "c.ras").string();
    for (const char* pattern : {"random", "text", "photo"}) {
        const std::vector<std::string> common = {"--pixels", "200,60", "-p", pattern};
        auto with = [&](const char* seed) {
            auto args = common;
            args.insert(args.end(), {"--seed", seed});
            return args;
        };
        ASSERT_EQ(write(a, with("5")), 0);
        ASSERT_EQ(write(b, with("5")), 0);
        ASSERT_EQ(write(c, with("6")), 0);
        const Bytes pa = readStream(a).at(0).pixels;
        EXPECT_EQ(pa, readStream(b).at(0).pixels) << pattern << ": same seed, same page";
        EXPECT_NE(pa, readStream(c).at(0).pixels) << pattern << ": another seed, another page";
        const auto paper = std::count(pa.begin(), pa.end(), 0);
        const auto ink = std::count(pa.begin(), pa.end(), 255);
        if (std::string_view(pattern) == "photo") {
            // Gray nearly everywhere: the benchmark's page without stretches
            // of paper white and full ink.
            EXPECT_LT(paper + ink, static_cast<long>(pa.size()) / 20) << pattern;
        } else {
            EXPECT_NE(paper, 0) << pattern;
            EXPECT_NE(paper, static_cast<long>(pa.size())) << pattern;
        }
    }
    // Text keeps a blank margin (2 pixels a cell quarter) at the top and left.
    ASSERT_EQ(write(a, {"--pixels", "40,20", "-p", "text", "--cell", "8"}), 0);
    const Bytes text = readStream(a).at(0).pixels;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            if (x < 4 || y < 4) {
                ASSERT_EQ(text[static_cast<std::size_t>(y * 40 + x)], 0) << x << "," << y;
            }
        }
    }
}

TEST(RasterWrite, PageGroupsInheritSettings) {
    vltest::TempDir dir;
    const std::string out = (dir.path() / "out.ras").string();
    ASSERT_EQ(write(out, {"-n",
                          "2",
                          "-p",
                          "black",
                          "--pixels",
                          "16,4",
                          "--copies",
                          "2",
                          "--page-size-name",
                          "A",
                          "--next",
                          "--pixels",
                          "8,3",
                          "-p",
                          "blank",
                          "--page-size-name",
                          "B",
                          "--next",
                          "--size",
                          "72,36",
                          "-r",
                          "100"}),
              0);
    const auto pages = readStream(out);
    ASSERT_EQ(pages.size(), 4u);
    struct Expect {
        unsigned width, height, copies;
        std::string name;
        std::uint8_t value;
    };
    const Expect expected[] = {
        {16, 4, 2, "A", 255},
        {16, 4, 2, "A", 255},
        {8, 3, 2, "B", 0},
        {100, 50, 2, "B", 0},  // --size drops the inherited pixel size
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const cups_page_header2_t& h = pages[i].header;
        EXPECT_EQ(h.cupsWidth, expected[i].width) << "page " << i;
        EXPECT_EQ(h.cupsHeight, expected[i].height) << "page " << i;
        EXPECT_EQ(h.NumCopies, expected[i].copies) << "page " << i;
        EXPECT_EQ(h.cupsPageSizeName, expected[i].name) << "page " << i;
        EXPECT_EQ(pages[i].pixels, Bytes(pages[i].pixels.size(), expected[i].value))
            << "page " << i;
    }
    EXPECT_EQ(pages[3].header.HWResolution[0], 100u);
    EXPECT_EQ(pages[3].header.PageSize[0], 72u);
}

// The header as stored in the stream, without libcups' checks.
cups_page_header2_t rawHeader(const std::string& stream) {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    if (stream.size() >= 4 + sizeof h) {
        std::memcpy(&h, stream.data() + 4, sizeof h);
    }
    return h;
}

TEST(RasterWrite, RawFieldsLieAboutTheData) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        unsigned width, height, bytesPerLine, bitsPerColor, bitsPerPixel;
        std::size_t dataBytes;
    };
    const Case cases[] = {
        {"no bytes per line, data anyway",
         {"--pixels", "10,2", "--raw-bytes-per-line", "0", "--data-bytes", "50"},
         10,
         2,
         0,
         8,
         8,
         50},
        {"width far past the bytes per line",
         {"--pixels", "10,2", "--raw-width", "100000", "--raw-bytes-per-line", "8"},
         100000,
         2,
         8,
         8,
         8,
         0},
        {"huge height, a few bytes",
         {"--pixels", "10,2", "--raw-height", "4000000000", "--data-bytes", "16"},
         10,
         4000000000u,
         10,
         8,
         8,
         16},
        {"odd depths",
         {"--pixels", "10,2", "--raw-bits-per-color", "3", "--raw-bits-per-pixel", "5",
          "--data-bytes", "25"},
         10,
         2,
         10,
         3,
         5,
         25},
        {"compressed stream, same raw bytes",
         {"-z", "--pixels", "10,2", "--raw-bytes-per-line", "0", "--data-bytes", "7"},
         10,
         2,
         0,
         8,
         8,
         7},
    };
    vltest::TempDir dir;
    const std::string out = (dir.path() / "out.ras").string();
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-p", "black"});
        ASSERT_EQ(write(out, args), 0) << c.why;
        const std::string stream = vltest::readFile(out);
        ASSERT_EQ(stream.size(), 4 + sizeof(cups_page_header2_t) + c.dataBytes) << c.why;
        const cups_page_header2_t h = rawHeader(stream);
        EXPECT_EQ(h.cupsWidth, c.width) << c.why;
        EXPECT_EQ(h.cupsHeight, c.height) << c.why;
        EXPECT_EQ(h.cupsBytesPerLine, c.bytesPerLine) << c.why;
        EXPECT_EQ(h.cupsBitsPerColor, c.bitsPerColor) << c.why;
        EXPECT_EQ(h.cupsBitsPerPixel, c.bitsPerPixel) << c.why;
        EXPECT_EQ(stream.substr(4 + sizeof h), std::string(c.dataBytes, '\xFF')) << c.why;
    }
}

TEST(RasterWrite, RefusesWhatItCannotWrite) {
    vltest::TempDir dir;
    const std::string out = (dir.path() / "out.ras").string();
    const std::string notPgm = (dir.path() / "x.pgm").string();
    ASSERT_TRUE(vltest::writeFile(notPgm, "P2\n1 1\n255\n0\n"));
    const std::string shortPgm = (dir.path() / "s.pgm").string();
    ASSERT_TRUE(vltest::writeFile(shortPgm, "P5\n4 4\n255\nab"));
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"unknown pattern", {"-p", "plaid"}, 2, "bad value for --pattern"},
        {"number with junk", {"--copies", "3x"}, 2, "bad value for --copies"},
        {"unsupported depth (raw fields give those)", {"--bits", "3"}, 2, "bad value for --bits"},
        {"name longer than the header holds",
         {"--page-size-name", std::string(64, 'n')},
         2,
         "bad value for --page-size-name"},
        {"zero pixels", {"--pixels", "0,5"}, 1, "outside what CUPS accepts"},
        {"ASCII PGM", {"--pgm", notPgm}, 1, "not a binary PGM"},
        {"short PGM", {"--pgm", shortPgm}, 1, "image data is short"},
        {"missing PGM", {"--pgm", notPgm + ".none"}, 1, "cannot read"},
        {"stray argument", {"extra"}, 2, "unexpected argument"},
    };
    for (const Case& c : cases) {
        std::string err;
        EXPECT_EQ(write(out, c.args, &err), c.status) << c.why;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.why << ": " << err;
    }
}

TEST(RasterWrite, HelpAndStandardOutput) {
    const vltest::ProgramResult help = vltest::runProgram({kTool, "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("Usage: rasterwrite"), std::string::npos);

    vltest::TempDir dir;
    const vltest::ProgramResult r = vltest::runProgram({kTool, "--pixels", "3,1", "-p", "black"});
    ASSERT_EQ(r.exitStatus, 0);
    const std::string path = (dir.path() / "stdout.ras").string();
    ASSERT_TRUE(vltest::writeFile(path, r.out));
    const auto pages = readStream(path);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].pixels, (Bytes{255, 255, 255}));
}

}  // namespace
