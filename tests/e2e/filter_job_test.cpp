// The built filter run as CUPS runs it, on rasters made with rasterwrite, its
// output decoded with vldecode back to the dots, page starts and print
// commands.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using e2e::bytes;
using e2e::Image;
using e2e::Method;
using e2e::RasterPage;
using vldecode::CommandKind;

// A page with a shape that tells left from right and top from bottom.
Image markedImage(std::uint32_t width, std::uint32_t height) {
    // Width must be at least 2: width - 2 is unsigned and wraps to a huge column below that, and y
    // % width needs a width above 0. Column 0 is inked in every row, while its mirror column,
    // width - 1, gets ink only where the diagonal reaches it, so a reversed line does not compare
    // equal by accident.
    Image image(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        // The modulo keeps the index inside the row: on a page taller than it is wide, the
        // diagonal starts again at column 0.
        image.at(y % width, y) = 255;  // a diagonal
        image.at(0, y) = 255;          // the first column
        // Rows 0, 3, 6 and so on get this dot. Its gray of 200 is below full ink, so it also
        // depends on the halftoning step, and the gap of two rows shows when lines are lost or
        // shifted.
        if (y % 3 == 0) {
            image.at(width - 2, y) = 200;  // near the last column
        }
    }
    return image;
}

Image grayRamp(std::uint32_t width, std::uint32_t height) {
    Image image(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // With width 16 the first term is 17 * x, so row 0 runs 0, 17, 34 up to 255. Each
            // further row starts 37 higher and wraps at 256: row 1 starts at 37, reaches 241 at x
            // = 12 and goes on with 2 at x = 13. The width must be at least 2, or the division is
            // by zero.
            image.at(x, y) = static_cast<std::uint8_t>((x * 255 / (width - 1) + y * 37) % 256);
        }
    }
    return image;
}

// Collects the end command of the printed pages in stream order. Pages that were started but given
// up are skipped, since a job that is cancelled or fails in the middle of a page can leave such a
// page in the decoded stream.
std::vector<CommandKind> pageEnds(const vldecode::DecodedStream& stream) {
    std::vector<CommandKind> ends;
    for (const vldecode::Page& page : stream.pages) {
        if (page.printed) {
            ends.push_back(page.end);
        }
    }
    return ends;
}

// Unlike pageEnds, this also counts pages that were not printed. A page start without the RV print
// information gives -1, which matches neither the 0 of a job's first page nor the 1 of the later
// ones, so the comparison fails instead of reading an empty optional.
std::vector<int> pageKinds(const vldecode::DecodedStream& stream) {
    std::vector<int> kinds;
    for (const vldecode::Page& page : stream.pages) {
        kinds.push_back(page.start.printInfoRV ? page.start.printInfoRV->pageKind : -1);
    }
    return kinds;
}

// True when standard error holds an "ERROR:" line with a reason.
bool hasErrorReason(const std::string& err) {
    std::size_t at = 0;
    // The search text ends in a space, so the bare "ERROR:" line that clears the message at the
    // end of a job is not found here.
    while ((at = err.find("ERROR: ", at)) != std::string::npos) {
        const std::size_t end = err.find('\n', at);
        // The marker is 7 characters long, so at + 7 is where the reason starts. The newline must
        // come later than that, which leaves at least one character of text; a last line without a
        // newline does not count.
        if (end != std::string::npos && end > at + 7) {
            return true;
        }
        // Steps past the marker just examined; without this the next find would return the same
        // position forever.
        at += 7;
    }
    return false;
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. The model is
// built inside dir, so dir must stay declared first: members are initialised in declaration order,
// and destroyed in reverse, which keeps the directory until the model is gone.
class FilterJob : public testing::Test {
  protected:
    vltest::TempDir dir;
    e2e::TestModel model = e2e::makeTestModel(dir);
};

// Worked by hand from the command bytes: a 16 x 2 page on the 16-dot tape,
// ink only in the first pixel of the first line. The threshold puts it on the
// last dot of the image (dot 15), which lands on bit 8 + 15 of the four-byte
// line: 00 00 01 00. The second line is blank: the zero-raster command.
TEST_F(FilterJob, SmallJobsGiveTheWorkedStreams) {
    Image image(16, 2);
    image.at(0, 0) = 255;
    const std::string raster = e2e::rasterOf(dir, {{image}});
    // Four zero bytes and the initialise command 1B 40. The same six bytes serve as the cancel
    // sequence in SigtermDuringAPageSendsTheCancelSequenceLast.
    const std::string jobStart = bytes({0x00, 0x00, 0x00, 0x00, 0x1B, 0x40});
    const std::string pageStart =
        bytes({0x1B, 0x69, 0x61, 0x01,                    // change mode
               0x1B, 0x69, 0x7A, 0x8E, 0x0A, 0x06, 0x00,  // print info: flags, type, width
               0x02, 0x00, 0x00, 0x00, 0x00, 0x00,        // 2 lines, first page
               0x1B, 0x69, 0x4D, 0x00,                    // mode
               0x1B, 0x69, 0x64, 0x00, 0x00});            // margin 0
    struct Case {
        const char* why;
        const char* options;
        std::string expected;
    };
    // In both streams 4D sets the compression, 02 for PackBits and 00 for none. 47 carries one
    // line, with its length in two bytes, low byte first: 05 00 covers the count byte 03, which
    // announces four literal bytes, and those four bytes; 04 00 covers the plain line alone. The
    // blank second line is 5A in either mode, and 1A prints and feeds.
    const Case cases[] = {
        {"buffering: PackBits lines (00 00 01 00 packs longer, so one literal)",
         "media=T16 VlCompress=ON VlHalftonePattern=VlBinary",
         jobStart + pageStart +
             bytes({0x4D, 0x02, 0x47, 0x05, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00, 0x5A, 0x1A})},
        {"streaming: plain lines", "media=T16 VlCompress=OFF VlHalftonePattern=VlBinary",
         jobStart + pageStart +
             bytes({0x4D, 0x00, 0x47, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x5A, 0x1A})},
    };
    for (const Case& c : cases) {
        // One raster serves both cases, so the streams may differ only by the option. They are
        // compared byte for byte rather than decoded, which also pins the order of the page start
        // commands that the decoding tests do not check.
        const vltest::FilterResult result = e2e::runJob(model, c.options, raster);
        EXPECT_EQ(result.exitStatus, 0) << c.why << "\n" << result.err;
        EXPECT_EQ(result.out, c.expected) << c.why;
        EXPECT_EQ(vltest::pageLines(result.err), std::vector<std::string>{"PAGE: 1 1"}) << c.why;
        // The empty STATE: and ERROR: lines clear what cupsd still shows for the printer, so they
        // are expected after a successful job too.
        EXPECT_NE(result.err.find("STATE:\nERROR:\n"), std::string::npos) << c.why;
    }
}

TEST_F(FilterJob, EveryHalftoneMethodPrintsTheHalftonedDots) {
    // Sixteen columns and twelve rows cover the 4x4 dither pattern four times across and three
    // times down, with the gray values shifted from row to row, so its cells meet different grays.
    const Image image = grayRamp(16, 12);
    const std::string raster = e2e::rasterOf(dir, {{image}});
    struct Case {
        const char* option;
        Method method;
    };
    const Case cases[] = {{"VlBinary", Method::Threshold}, {"VlDither", Method::Pattern}};
    for (const Case& c : cases) {
        // ON holds the page back until it is complete and OFF streams its lines as they come. The
        // two go through different output paths, and both must give the same dots.
        for (const char* compress : {"ON", "OFF"}) {
            const std::string options =
                std::string("media=T16 VlHalftonePattern=") + c.option + " VlCompress=" + compress;
            const vltest::FilterResult result = e2e::runJob(model, options, raster);
            ASSERT_EQ(result.exitStatus, 0) << options << "\n" << result.err;
            const vldecode::DecodedStream stream = e2e::decode(result.out);
            // This has to be an ASSERT: the next check reads pages[0], which does not exist when
            // the stream decoded to no page.
            ASSERT_EQ(stream.pages.size(), 1u) << options;
            EXPECT_EQ(e2e::rowsOf(stream.pages[0]),
                      e2e::expectedRows(image, vltest::paperT16(), 0, 12, c.method))
                << options;
        }
    }
}

// Error diffusion worked by hand on a 16-dot line without a tone curve:
// all 128 prints every second dot, 55 55 on the first line (the first dot
// sees no error, 128 stays blank and passes on 128; the second sees
// 7 x 128 / 39 = 22 and prints) and AA AA on the second; full ink prints
// every dot and no ink none, whatever error comes from above. Each page
// starts without error, so the second page prints as the first. The image
// lands from dot 8 of the 4-byte line.
TEST_F(FilterJob, ErrorDiffusionPrintsTheDotsWorkedByHand) {
    Image image(16, 4);
    // Each line holds a single gray value, so the expected dots depend only on the direction in
    // which the error travels, not on which pixel lands on which dot. Row 3 is left at the
    // constructor's 0 and follows the full-ink row, so error left over from above would show there
    // as stray dots.
    for (std::uint32_t x = 0; x < 16; ++x) {
        image.at(x, 0) = 128;
        image.at(x, 1) = 128;
        image.at(x, 2) = 255;
    }
    // The same page twice: error carried over from the first page's last lines would change the
    // second page's 55 55 row.
    const std::string raster = e2e::rasterOf(dir, {{image}, {image}});
    const std::vector<std::vector<std::uint8_t>> expected = {
        {0x00, 0x55, 0x55, 0x00},
        {0x00, 0xAA, 0xAA, 0x00},
        {0x00, 0xFF, 0xFF, 0x00},
        {0x00, 0x00, 0x00, 0x00},
    };
    for (const char* compress : {"ON", "OFF"}) {
        const std::string options =
            std::string("media=T16 VlHalftonePattern=VlErrorDiffusion VlCompress=") + compress;
        const vltest::FilterResult result = e2e::runJob(model, options, raster);
        ASSERT_EQ(result.exitStatus, 0) << options << "\n" << result.err;
        const vldecode::DecodedStream stream = e2e::decode(result.out);
        ASSERT_EQ(stream.pages.size(), 2u) << options;
        for (const vldecode::Page& page : stream.pages) {
            EXPECT_EQ(e2e::rowsOf(page), expected) << options;
        }
    }
}

TEST_F(FilterJob, WidePagesAreCroppedToTheMiddleAndNarrowPagesFillTheFirstDots) {
    struct Case {
        const char* why;
        std::uint32_t width;
    };
    // At width 20 the excess of 4 is split, so pixels 2 to 17 remain. This cuts off both the inked
    // first column and the dots at pixel 18, leaving only the diagonal, which first shows in row
    // 2. Cutting all four pixels on one side would move it by two dots. At width 17 the excess of
    // 1 halves to 0, so only the last pixel is dropped.
    const Case cases[] = {
        {"four pixels too wide: two cut on each side", 20},
        {"one pixel too wide: no crop, the first 16 are used", 17},
        {"ten pixels: dots 10 to 15 stay blank", 10},
    };
    for (const Case& c : cases) {
        const Image image = markedImage(c.width, 9);
        const std::string raster = e2e::rasterOf(dir, {{image}});
        const vltest::FilterResult result =
            e2e::runJob(model, "media=T16 VlHalftonePattern=VlBinary", raster);
        ASSERT_EQ(result.exitStatus, 0) << c.why << "\n" << result.err;
        const vldecode::DecodedStream stream = e2e::decode(result.out);
        ASSERT_EQ(stream.pages.size(), 1u) << c.why;
        EXPECT_EQ(e2e::rowsOf(stream.pages[0]),
                  e2e::expectedRows(image, vltest::paperT16(), 0, 9, Method::Threshold))
            << c.why;
    }
}

TEST_F(FilterJob, MirrorPrintingIsDoneByTheFilterOrByThePrinter) {
    const Image image = markedImage(16, 6);
    const std::string raster = e2e::rasterOf(dir, {{image}});
    // The second model needs a directory of its own, because makeTestModel puts its bundle and PPD
    // into the directory it is given and the fixture's directory already holds a model.
    vltest::TempDir lxDir;
    e2e::ModelOptions filterMirrors;
    filterMirrors.filterMirrors = true;
    const e2e::TestModel mirroring = e2e::makeTestModel(lxDir, filterMirrors);
    struct Case {
        const char* why;
        const e2e::TestModel* model;
        const char* mirror;
        bool linesReversed;
        std::uint8_t modeByte;
    };
    // With mirroring on, the mode byte is 80 for both models, so the byte alone cannot tell who
    // does the work. Only the dot rows show it: reversed when the filter mirrors, in normal order
    // when the printer is left to do it.
    const Case cases[] = {
        {"the filter reverses each line", &mirroring, "ON", true, 0x80},
        {"the printer mirrors: mode bit 80", &model, "ON", false, 0x80},
        {"no mirror", &mirroring, "OFF", false, 0x00},
    };
    for (const Case& c : cases) {
        const vltest::FilterResult result = e2e::runJob(
            *c.model, std::string("media=T16 VlHalftonePattern=VlBinary VlMirror=") + c.mirror,
            raster);
        ASSERT_EQ(result.exitStatus, 0) << c.why << "\n" << result.err;
        const vldecode::DecodedStream stream = e2e::decode(result.out);
        ASSERT_EQ(stream.pages.size(), 1u) << c.why;
        EXPECT_EQ(
            e2e::rowsOf(stream.pages[0]),
            e2e::expectedRows(image, vltest::paperT16(), 0, 6, Method::Threshold, c.linesReversed))
            << c.why;
        // The mode is optional, since a page start may lack the command. The ASSERT stops the test
        // before the next line would read an empty value.
        ASSERT_TRUE(stream.pages[0].start.mode.has_value()) << c.why;
        EXPECT_EQ(*stream.pages[0].start.mode, c.modeByte) << c.why;
    }
}

TEST_F(FilterJob, CutOptionsReachThePageStart) {
    const std::string raster = e2e::rasterOf(dir, {{markedImage(16, 4)}});
    struct Case {
        const char* options;
        std::uint8_t mode;
        std::optional<std::uint8_t> cutLabel;
    };
    // Bit 40 of the mode byte turns automatic cutting on. The number of labels per cut is sent
    // only together with it: with cutting off, VlCutLabel=3 must leave no cut command in the page
    // start, which the decoder reports as an empty optional.
    const Case cases[] = {
        {"VlAutoTapeCut=ON VlCutLabel=3", 0x40, 3},
        {"VlAutoTapeCut=ON", 0x40, std::nullopt},
        {"VlAutoTapeCut=OFF VlCutLabel=3", 0x00, std::nullopt},
    };
    for (const Case& c : cases) {
        const vltest::FilterResult result =
            e2e::runJob(model, std::string("media=T16 ") + c.options, raster);
        ASSERT_EQ(result.exitStatus, 0) << c.options << "\n" << result.err;
        const vldecode::DecodedStream stream = e2e::decode(result.out);
        ASSERT_EQ(stream.pages.size(), 1u) << c.options;
        // Comparing optionals makes a missing mode command an ordinary failure, where
        // dereferencing it would be undefined.
        EXPECT_EQ(stream.pages[0].start.mode, std::optional<std::uint8_t>(c.mode)) << c.options;
        EXPECT_EQ(stream.pages[0].start.cutLabel, c.cutLabel) << c.options;
    }
}

TEST_F(FilterJob, ResolutionModesScaleTheLabelAndThinDoubleResolutionDots) {
    struct Case {
        const char* why;
        const char* resolution;
        std::uint32_t ydpi;
        std::uint32_t lines;
    };
    // The 16 x 10 label at 72, 144 and 36 dpi down the tape: 10, 20 and 5
    // lines per label.
    const Case cases[] = {
        {"standard resolution", "72x72dpi", 72, 10},
        {"double resolution", "72x144dpi", 144, 20},
        {"half resolution", "72x36dpi", 36, 5},
    };
    for (const Case& c : cases) {
        RasterPage page{Image(16, c.lines, 255)};
        // Only the resolution down the tape changes. The one across stays at 72 dpi, so each line
        // still has 16 dots.
        page.ydpi = c.ydpi;
        const std::string raster = e2e::rasterOf(dir, {page});
        const vltest::FilterResult result = e2e::runJob(
            model, std::string("media=L16 VlHalftonePattern=VlBinary Resolution=") + c.resolution,
            raster);
        ASSERT_EQ(result.exitStatus, 0) << c.why << "\n" << result.err;
        const vldecode::DecodedStream stream = e2e::decode(result.out);
        ASSERT_EQ(stream.pages.size(), 1u) << c.why;
        const vldecode::Page& printed = stream.pages[0];
        ASSERT_EQ(printed.lines(), c.lines) << c.why;
        // The label's media type is 11 where the continuous tape T16 sends 10, so this shows that
        // the die-cut paper was chosen.
        EXPECT_EQ(printed.start.printInfoRV->mediaType, 11) << c.why;
        EXPECT_EQ(printed.start.printInfoRV->rasterLines, c.lines) << c.why;
        // Why the last two rows stay at 144 dpi: row 1 lies between inked rows 0 and 2 and is
        // dropped. Row 2 then follows a blank row and stays, and so on down to row 17. Row 18
        // follows the blank row 17, and row 19 has no row after it, so neither is the middle of
        // three. At 72 and 36 dpi nothing is thinned.
        for (std::uint32_t y = 0; y < c.lines; ++y) {
            // At double resolution with the threshold method a dot set in
            // three rows in a row loses its middle copy: rows 1, 3, ... 17
            // go blank, rows 18 and 19 stay.
            const bool thinned = c.ydpi == 144 && y % 2 == 1 && y < c.lines - 1;
            const std::vector<std::uint8_t> full = {0x00, 0xFF, 0xFF, 0x00};
            const std::vector<std::uint8_t> blank(4, 0);
            EXPECT_EQ(printed.row(y), thinned ? blank : full) << c.why << ", row " << y;
        }
    }
}

TEST_F(FilterJob, BlankSpaceRemovalKeepsAtLeastTheShortestTape) {
    // Tape 30 mm less two 1 mm margins at 72 dpi: 79 lines. The shortest
    // tape, 20 mm less the margins: trunc(18 x 72 / 25.4 + 1) = 52 lines.
    struct Case {
        const char* why;
        const char* paper;
        std::uint32_t height;
        std::uint32_t inkedRows;
        bool remove;
        std::uint32_t lines;
    };
    // The result is the larger of the last inked row and the shortest length. 30 inked rows are
    // raised to 52, while 60 are already above 52 and stay 60. On the die-cut label the length is
    // fixed by the label, so 3 inked rows still give 10 lines.
    const Case cases[] = {
        {"ink in 30 rows: lengthened to the shortest tape", "T16", 79, 30, true, 52},
        {"ink in 60 rows: the blank tail goes", "T16", 79, 60, true, 60},
        {"removal off: the whole tape", "T16", 79, 30, false, 79},
        {"die-cut label: never shorter than the label", "L16", 10, 3, true, 10},
    };
    for (const Case& c : cases) {
        Image image(16, c.height);
        // One dot per row is enough, since a row counts as blank only without any ink. The rows
        // are filled from the top without gaps, so the blank space to remove is all at the tail.
        for (std::uint32_t y = 0; y < c.inkedRows; ++y) {
            image.at(5, y) = 255;
        }
        const std::string raster = e2e::rasterOf(dir, {{image}});
        const std::string options = std::string("media=") + c.paper +
                                    " VlHalftonePattern=VlBinary VlTapeLength=30 VlMargin=1" +
                                    " VlRemoveBlkSpace=" + (c.remove ? "ON" : "OFF");
        const vltest::FilterResult result = e2e::runJob(model, options, raster);
        ASSERT_EQ(result.exitStatus, 0) << c.why << "\n" << result.err;
        const vldecode::DecodedStream stream = e2e::decode(result.out);
        ASSERT_EQ(stream.pages.size(), 1u) << c.why;
        EXPECT_EQ(stream.pages[0].lines(), c.lines) << c.why;
        // The line count announced in the page start must follow the shortened length. If it still
        // named the raster's height, it would disagree with the lines that are sent.
        EXPECT_EQ(stream.pages[0].start.printInfoRV->rasterLines, c.lines) << c.why;
        // The expected rows depend on the paper's print width and image offset, so the paper
        // record has to be the one the job's media option selects. The names used here differ in
        // their first letter.
        const vltest::TestPaper paper = c.paper[0] == 'L' ? vltest::paperL16() : vltest::paperT16();
        EXPECT_EQ(e2e::rowsOf(stream.pages[0]),
                  e2e::expectedRows(image, paper, 0, c.lines, Method::Threshold))
            << c.why;
    }
}

TEST_F(FilterJob, ATwoPiecePaperPrintsEachStripAsAPage) {
    // The first column and the diagonal lie at one end of the 32-pixel width, and the dots at
    // pixel 30, in rows 0, 3 and 6, at the other. The strips therefore differ, and swapped strips
    // would not pass.
    const Image image = markedImage(32, 7);
    const std::string raster = e2e::rasterOf(dir, {{image}});
    for (const char* compress : {"ON", "OFF"}) {
        const vltest::FilterResult result = e2e::runJob(
            model, std::string("media=W32 VlHalftonePattern=VlBinary VlCompress=") + compress,
            raster);
        ASSERT_EQ(result.exitStatus, 0) << compress << "\n" << result.err;
        const vldecode::DecodedStream stream = e2e::decode(result.out);
        ASSERT_EQ(stream.pages.size(), 2u) << compress;
        for (std::uint32_t piece = 0; piece < 2; ++piece) {
            EXPECT_EQ(e2e::rowsOf(stream.pages[piece]),
                      e2e::expectedRows(image, vltest::paperW32(), piece, 7, Method::Threshold))
                << compress << ", piece " << piece;
        }
        // The strips form one print job: the first ends with a plain print command, and only the
        // last one feeds the tape out. In the same way only the first strip carries page kind 0.
        EXPECT_EQ(pageEnds(stream),
                  (std::vector<CommandKind>{CommandKind::Print, CommandKind::PrintFeeding}))
            << compress;
        EXPECT_EQ(pageKinds(stream), (std::vector<int>{0, 1})) << compress;
    }
}

TEST_F(FilterJob, PagesAndCopiesEndWithOnePrintAndFeed) {
    const Image first = markedImage(16, 5);
    // A single dot makes this page unlike the marked one, so a wrong order of the printed pages
    // shows in the rows.
    Image second(16, 5);
    second.at(3, 2) = 255;
    // Both pages get the same copies and collate values, because each raster page carries them in
    // its own header.
    auto pagesWith = [&](std::uint32_t copies, bool collate) {
        RasterPage a{first};
        RasterPage b{second};
        a.copies = b.copies = copies;
        a.collate = b.collate = collate;
        return e2e::rasterOf(dir, {a, b});
    };
    struct Case {
        const char* why;
        std::uint32_t copies;
        bool collate;
        std::vector<int> sourcePages;  // which raster page each printed page shows
    };
    // The filter multiplies pages only for uncollated copies. With collation the repeated pages
    // are expected to be in the raster already, so multiplying them again would give three times
    // too many.
    const Case cases[] = {
        {"two pages", 1, false, {0, 1}},
        {"three uncollated copies: each page three times in a row", 3, false, {0, 0, 0, 1, 1, 1}},
        {"three collated copies arrive as pages: each page once", 3, true, {0, 1}},
    };
    const auto firstRows = e2e::expectedRows(first, vltest::paperT16(), 0, 5, Method::Threshold);
    const auto secondRows = e2e::expectedRows(second, vltest::paperT16(), 0, 5, Method::Threshold);
    for (const Case& c : cases) {
        for (const char* compress : {"ON", "OFF"}) {
            const std::string options =
                std::string("media=T16 VlHalftonePattern=VlBinary VlCompress=") + compress;
            const vltest::FilterResult result =
                e2e::runJob(model, options, pagesWith(c.copies, c.collate));
            ASSERT_EQ(result.exitStatus, 0) << c.why << "\n" << result.err;
            const vldecode::DecodedStream stream = e2e::decode(result.out);
            ASSERT_EQ(stream.pages.size(), c.sourcePages.size()) << c.why << ", " << compress;
            // Filled with the common value first, then corrected at one end: three uncollated
            // copies of two pages give five Print commands and one PrintFeeding, and the page
            // kinds 0, 1, 1, 1, 1, 1. sourcePages must not be empty, or back() and front() are
            // undefined.
            std::vector<CommandKind> ends(c.sourcePages.size(), CommandKind::Print);
            ends.back() = CommandKind::PrintFeeding;
            EXPECT_EQ(pageEnds(stream), ends) << c.why << ", " << compress;
            std::vector<int> kinds(c.sourcePages.size(), 1);
            kinds.front() = 0;
            EXPECT_EQ(pageKinds(stream), kinds) << c.why << ", " << compress;
            for (std::size_t i = 0; i < c.sourcePages.size(); ++i) {
                EXPECT_EQ(e2e::rowsOf(stream.pages[i]),
                          c.sourcePages[i] == 0 ? firstRows : secondRows)
                    << c.why << ", " << compress << ", printed page " << i;
            }
            // Each page with the impressions it makes, which cupsd counts.
            const std::string count = " " + std::to_string(c.collate ? 1 : c.copies);
            // There is one PAGE line for each raster page, not for each printed one: "PAGE: 1 3"
            // and "PAGE: 2 3" for three uncollated copies, "PAGE: 1 1" and "PAGE: 2 1" when they
            // are collated. A line per impression would make the job count too high.
            EXPECT_EQ(vltest::pageLines(result.err),
                      (std::vector<std::string>{"PAGE: 1" + count, "PAGE: 2" + count}))
                << c.why;
        }
    }
}

TEST_F(FilterJob, ASecondPageOfAnotherSizeUsesTheFirstPagesPaperAndLines) {
    const Image first = markedImage(16, 4);
    const Image second = markedImage(20, 8);
    const std::string raster = e2e::rasterOf(dir, {{first}, {second}});
    const vltest::FilterResult result =
        e2e::runJob(model, "media=T16 VlHalftonePattern=VlBinary", raster);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const vldecode::DecodedStream stream = e2e::decode(result.out);
    ASSERT_EQ(stream.pages.size(), 2u);
    // The second page is cropped to pixels 2 to 17 and cut to the 4 lines of the first page. Its
    // diagonal loses pixels 0 and 1, so rows 0 and 1 are blank, rows 2 and 3 hold one dot each,
    // and rows 4 to 7 are dropped.
    EXPECT_EQ(e2e::rowsOf(stream.pages[1]),
              e2e::expectedRows(second, vltest::paperT16(), 0, 4, Method::Threshold));
}

TEST_F(FilterJob, ARasterWithoutPagesEndsQuietly) {
    struct Case {
        const char* why;
        std::string raster;
    };
    // Empty input counts as a job with nothing to print and succeeds. Input that has bytes but is
    // no raster stream is another case and fails with status 1, as the FilterStart test checks.
    const Case cases[] = {
        {"no raster at all", ""},
        {"a raster stream without pages", e2e::rasterwrite({"--pages", "0"})},
    };
    for (const Case& c : cases) {
        const vltest::FilterResult result = e2e::runJob(model, "media=T16", c.raster);
        EXPECT_EQ(result.exitStatus, 0) << c.why << "\n" << result.err;
        EXPECT_EQ(result.termSignal, 0) << c.why;
        // Not even the job start sequence may be sent, so the printer is left untouched.
        EXPECT_EQ(result.out, "") << c.why;
        EXPECT_FALSE(hasErrorReason(result.err)) << c.why << "\n" << result.err;
    }
}

// A job whose first page fits no paper prints nothing and fails, so that
// cupsd stops it and shows why: the size asked for, in millimetres and by
// name, and the model, said once, just before the empty ERROR: line.
TEST_F(FilterJob, AFirstPageThatFitsNoPaperFailsTheJobSayingWhy) {
    vltest::TempDir labelsDir;
    e2e::ModelOptions labelsOnly;
    labelsOnly.labelsOnly = true;
    const e2e::TestModel labels = e2e::makeTestModel(labelsDir, labelsOnly);
    // A 99 x 20 point page whose raster names no page size.
    const std::string unnamed = e2e::rasterwrite({"--resolution", "72", "--size", "99,20"});
    struct Case {
        const char* why;
        const e2e::TestModel* model;
        const char* options;
        std::string raster;
        const char* reason;
    };
    // 99 points are 99 / 72 x 25.4 = 34.9 mm and 20 points are 7.1 mm. "Unknown" carries no size,
    // so these measurements come from the raster's header. The PWG name carries its own size, so
    // the message gives 210 x 297 mm although the raster page is the same small one.
    const Case cases[] = {
        {"no paper record matches the PPD size (labels only, none 99 dots wide)", &labels,
         "media=X99", e2e::rasterOf(dir, {{Image(99, 20, 255)}}),
         "fits the page size X99 (34.9 x 7.1 mm)"},
        {"a name that is no size: the raster's page size is told", &model, "media=Unknown", unnamed,
         "fits the page size Unknown (34.9 x 7.1 mm)"},
        {"a PWG name of a size the PPD does not have", &model, "media=iso_a4_210x297mm", unnamed,
         "fits the page size iso_a4_210x297mm (210 x 297 mm)"},
    };
    for (const Case& c : cases) {
        const vltest::FilterResult result = e2e::runJob(*c.model, c.options, c.raster);
        EXPECT_EQ(result.exitStatus, 1) << c.why << "\n" << result.err;
        EXPECT_EQ(result.out, "") << c.why;
        // The model is named without the maker, as the filter names it.
        const std::string model = e2e::testModelName().substr(std::string("Velmora ").size());
        // Apart from debug lines the whole of standard error is compared, so a reason given twice,
        // or placed after the empty ERROR: line that would clear it, fails. The page line is
        // expected even though nothing prints, because the page has been started when the paper is
        // looked for.
        EXPECT_EQ(
            vltest::withoutDebugLines(result.err),
            "PAGE: 1 1\nSTATE:\nERROR: No paper of the " + model + " " + c.reason + "\nERROR:\n")
            << c.why;
    }
}

TEST_F(FilterJob, RastersThatLieAboutTheirSizesAreRefusedWithAReason) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
    };
    // The first three set header fields that disagree with the data or describe an impossible
    // page; the filter has to refuse them from the header, before it sizes a buffer or a loop by
    // them. The last two state their depth plainly and are refused because of the depth itself.
    const Case cases[] = {
        {"100000 dots in 8 bytes a line",
         {"--raw-width", "100000", "--raw-bytes-per-line", "8", "--data-bytes", "400"}},
        {"3 bits per colour", {"--raw-bits-per-color", "3", "--data-bytes", "64"}},
        {"four billion lines", {"--raw-height", "4000000000", "--data-bytes", "64"}},
        {"16 bits per colour", {"--bits", "16", "--pixels", "16,3"}},
        {"1 bit per colour", {"--bits", "1", "--pixels", "16,3"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The model prints at 72 dpi, so the resolution is right and the refusal has to come from
        // the values under test.
        args.insert(args.begin(), {"--resolution", "72"});
        const std::string bad = e2e::rasterwrite(args);
        const vltest::FilterResult alone = e2e::runJob(model, "media=T16", bad);
        // Nothing printed: the job fails.
        EXPECT_EQ(alone.exitStatus, 1) << c.why << "\n" << alone.err;
        EXPECT_EQ(alone.termSignal, 0) << c.why;
        EXPECT_EQ(alone.out, "") << c.why;
        EXPECT_TRUE(hasErrorReason(alone.err)) << c.why << alone.err;
        EXPECT_TRUE(vltest::pageLines(alone.err).empty()) << c.why << ": no page was started";

        // After a good page: the good page is the job's last, and the job
        // fails all the same, since a page of its raster was not printed.
        std::vector<std::string> twoArgs = {"--resolution", "72", "--pixels", "16,3", "--next"};
        // --next begins another page in the same stream, so the options before it describe the
        // good page and those after it the bad one.
        twoArgs.insert(twoArgs.end(), c.args.begin(), c.args.end());
        const std::string two = e2e::rasterwrite(twoArgs);
        const vltest::FilterResult second = e2e::runJob(model, "media=T16", two);
        EXPECT_EQ(second.exitStatus, 1) << c.why << "\n" << second.err;
        const vldecode::DecodedStream stream = e2e::decode(second.out);
        // The good page must still end with print and feed although another header follows it in
        // the stream. A page's end command can therefore be settled only once it is known whether
        // a further page will print.
        EXPECT_EQ(pageEnds(stream), std::vector<CommandKind>{CommandKind::PrintFeeding}) << c.why;
        EXPECT_TRUE(hasErrorReason(second.err)) << c.why << second.err;
    }
}

TEST_F(FilterJob, ATruncatedRasterPrintsWhatArrivedAndBlanksTheRest) {
    Image image(16, 10, 255);
    const std::string raster = e2e::rasterOf(dir, {{image}});
    // The stream's sync word and header, then 4 of the 10 lines.
    const std::size_t header = 4 + 1796;
    // Each line is 16 bytes, one per pixel, so 4 * 16 bytes are four whole lines, and the 7 bytes
    // after them break off within the fifth. The offsets hold only while rasterwrite stores the
    // lines uncompressed. The partial fifth line is not printed: row 4 is expected blank like the
    // rows after it.
    const vltest::FilterResult result = e2e::runJob(model, "media=T16 VlHalftonePattern=VlBinary",
                                                    raster.substr(0, header + 4 * 16 + 7));
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const vldecode::DecodedStream stream = e2e::decode(result.out);
    ASSERT_EQ(stream.pages.size(), 1u);
    // row(y) is read for all ten rows below, so the count has to be certain first. It also shows
    // that the page keeps the length its header announced.
    ASSERT_EQ(stream.pages[0].lines(), 10u);
    for (std::uint32_t y = 0; y < 10; ++y) {
        const std::vector<std::uint8_t> expected =
            y < 4 ? std::vector<std::uint8_t>{0x00, 0xFF, 0xFF, 0x00}
                  : std::vector<std::uint8_t>(4);
        EXPECT_EQ(stream.pages[0].row(y), expected) << "row " << y;
    }
}

TEST_F(FilterJob, SigtermDuringAPageSendsTheCancelSequenceLast) {
    const std::string raster = e2e::rasterOf(dir, {{Image(16, 200, 255)}});
    for (const char* compress : {"ON", "OFF"}) {
        vltest::FilterJob job;
        job.executable = model.executable;
        job.ppd = model.ppd;
        job.options = std::string("media=T16 VlHalftonePattern=VlBinary VlCompress=") + compress;
        // The process is driven step by step here, because the signal has to arrive while the
        // raster is incomplete. A job given its whole input at once could finish first.
        vltest::FilterProcess filter(job);
        // Header and a few lines: the filter is inside the page, waiting for
        // the rest, when the signal comes.
        filter.writeStdin(raster.substr(0, 4 + 1796 + 16 * 3));
        // The page line shows that the filter has read the header and begun the page. Without this
        // wait the signal could arrive before the job start was written, and the checks on the
        // output would depend on timing.
        ASSERT_TRUE(filter.waitForStderr("PAGE: 1")) << compress;
        filter.signal(SIGTERM);
        const vltest::FilterResult result = filter.wait();
        // A process's exit status keeps only the low 8 bits, so 384 arrives as 384 - 256 = 128.
        EXPECT_EQ(result.exitStatus, 384 & 0xFF) << compress << "\n" << result.err;
        const std::string cancel = bytes({0x00, 0x00, 0x00, 0x00, 0x1B, 0x40});
        // The job start and the cancel sequence are the same six bytes. Requiring at least twelve
        // keeps a single sequence from satisfying both the check at the start and the one at the
        // end.
        ASSERT_GE(result.out.size(), 2 * cancel.size()) << compress;
        EXPECT_EQ(result.out.substr(0, cancel.size()), cancel) << compress << ": job start";
        EXPECT_EQ(result.out.substr(result.out.size() - cancel.size()), cancel)
            << compress << ": the cancel sequence comes last";
        // Nothing of the page was printed.
        const vldecode::DecodedStream stream = e2e::decode(result.out);
        for (const vldecode::Page& page : stream.pages) {
            EXPECT_FALSE(page.printed) << compress;
        }
    }
}

TEST_F(FilterJob, SpoolFilesAreRemovedWithTheirSets) {
    // A separate directory for the spool files: dir also receives the files made for the raster
    // and the model, so it could not be checked for being empty.
    vltest::TempDir spool;
    RasterPage page{markedImage(32, 4)};
    page.copies = 2;
    const std::string raster = e2e::rasterOf(dir, {page, page});
    const vltest::FilterResult result =
        e2e::runJob(model, "media=W32 VlCompress=ON", raster, {{"TMPDIR", spool.path().string()}});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // Two raster pages, two copies of each and two strips per copy give 2 x 2 x 2 = 8 printed
    // pages. Copies read the spooled page again, so its files must last until the final copy and
    // be gone after the job.
    EXPECT_EQ(e2e::decode(result.out).pages.size(), 8u);
    EXPECT_TRUE(std::filesystem::is_empty(spool.path()));
}

TEST_F(FilterJob, APageThatCannotBeSpooledFailsTheJobAndIsNotPrinted) {
    // Two pages of the same length on the 16-dot tape: a blank one (a byte a
    // line in its spool file) that fits the file-size limit, then one with
    // dots in every line (about 8 bytes a line) that does not: its file fills
    // up before the writer's 64 KiB buffer is first written (5000 lines) or
    // with that first write (20000 lines: part of the page is streamed by
    // then).
    struct Case {
        const char* why;
        const char* tmpdir;  // below the test's directory; "missing" is never made
        std::optional<std::uint64_t> fileSizeLimit;
        std::uint32_t lines;
        std::string reason;
        std::size_t printed;  // pages printed, from the first
    };
    const std::string spoolFull = "Cannot write the page spool file in " +
                                  (dir.path() / "spool").string() + ": File too large";
    // Worked sizes: with 5000 lines the blank page takes about 5000 bytes and fits the limit of
    // 20000, while the inked one needs about 40000, which is over the limit but within the 64 KiB
    // buffer. With 20000 lines the blank page takes about 20000 of the 30000 bytes allowed, and
    // the inked one about 160000, so the buffer has to be written part way through the page.
    const Case cases[] = {
        {"no spool directory: nothing at all is sent", "missing", std::nullopt, 12,
         "Cannot create a page spool file in " + (dir.path() / "missing").string() +
             ": No such file or directory",
         0},
        {"page 2's spool file fills up inside the buffer", "spool", 20000, 5000, spoolFull, 1},
        {"page 2's spool file fills up when the buffer is written", "spool", 30000, 20000,
         spoolFull, 1},
    };
    // Only "spool" is created. Creating "missing" as well would turn the first case into a job
    // that succeeds.
    std::filesystem::create_directory(dir.path() / "spool");
    for (const Case& c : cases) {
        const Image blank(16, c.lines);
        const std::string raster = e2e::rasterOf(dir, {{blank}, {grayRamp(16, c.lines)}});
        for (const char* compress : {"ON", "OFF"}) {
            const std::string what = std::string(c.why) + ", VlCompress=" + compress;
            vltest::FilterJob job;
            job.executable = model.executable;
            job.ppd = model.ppd;
            job.options =
                std::string("media=T16 VlHalftonePattern=VlBinary VlCompress=") + compress;
            job.stdinData = raster;
            job.env["TMPDIR"] = (dir.path() / c.tmpdir).string();
            job.fileSizeLimit = c.fileSizeLimit;
            const vltest::FilterResult result = vltest::runFilter(job);
            EXPECT_EQ(result.exitStatus, 1) << what << "\n" << result.err;
            EXPECT_NE(result.err.find("ERROR: " + c.reason + "\n"), std::string::npos)
                << what << "\n"
                << result.err;
            // The pages before the failed one print whole; nothing of the
            // failed page prints (a streamed part is given up by a job start).
            const vldecode::DecodedStream stream = e2e::decode(result.out);
            // The pointers refer into stream.pages, so the stream must stay alive and unchanged
            // while they are used.
            std::vector<const vldecode::Page*> printed;
            for (const vldecode::Page& page : stream.pages) {
                if (page.printed) {
                    printed.push_back(&page);
                }
            }
            // A page that was streamed in part may be in the decoded stream, so the printed pages
            // are counted here, not all of them. With a count of 1 the rows below also prove that
            // it is the blank first page.
            ASSERT_EQ(printed.size(), c.printed) << what;
            if (c.printed == 1) {
                EXPECT_EQ(e2e::rowsOf(*printed[0]), e2e::expectedRows(blank, vltest::paperT16(), 0,
                                                                      c.lines, Method::Threshold))
                    << what;
            }
            // is_empty throws for a path that does not exist, so the missing directory is left
            // out. For the other cases this shows that the file that could not be completed is
            // removed too.
            if (std::filesystem::exists(dir.path() / c.tmpdir)) {
                EXPECT_TRUE(std::filesystem::is_empty(dir.path() / c.tmpdir)) << what;
            }
        }
    }
}

TEST(FilterArguments, WrongCountsAndUnreadableInputExitWith16) {
    vltest::TempDir dir;
    const e2e::TestModel model = e2e::makeTestModel(dir);
    const std::string missing = (dir.path() / "missing.ras").string();
    const std::string usage =
        "Usage: " + model.executable.string() + " job-id user title copies options [file]\n";
    struct Case {
        const char* why;
        std::vector<std::string> args;
        std::string message;  // before the closing STATE: and ERROR: lines
    };
    // A job takes five arguments, or six with an input file, so four and seven are the nearest
    // wrong counts. A directory can be opened for reading and fails only at the first read, which
    // is why its message comes from a later step than that of the missing file.
    const Case cases[] = {
        {"four arguments", {"1", "user", "title", "1"}, usage},
        {"seven arguments", {"1", "user", "title", "1", "", "file", "extra"}, usage},
        {"an input file that does not exist",
         {"1", "user", "title", "1", "", missing},
         "ERROR: Unable to read the raster file \"" + missing + "\": No such file or directory\n"},
        {"a directory opens but holds no raster",
         {"1", "user", "title", "1", "", dir.path().string()},
         "ERROR: Unable to read the raster file \"" + dir.path().string() + "\": Is a directory\n"},
    };
    for (const Case& c : cases) {
        vltest::FilterJob job;
        job.executable = model.executable;
        job.ppd = model.ppd;
        job.argsOverride = c.args;
        const vltest::FilterResult result = vltest::runFilter(job);
        EXPECT_EQ(result.exitStatus, 16) << c.why;
        // The comparison is exact, so nothing else, not even a debug line, may reach standard
        // error in these cases.
        EXPECT_EQ(result.err, c.message + "STATE:\nERROR:\n") << c.why;
        EXPECT_EQ(result.out, "") << c.why;
    }
}

// The "ERROR:" lines that carry a reason, in order.
std::vector<std::string> errorReasons(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = err.find("ERROR: ", at)) != std::string::npos) {
        const std::size_t end = err.find('\n', at);
        // Without a final newline, end is npos. substr then takes the rest of the text, and the
        // next search from npos finds nothing, so the loop ends. Unlike hasErrorReason, this keeps
        // such an unfinished line.
        lines.push_back(err.substr(at, end - at));
        at = end;
    }
    return lines;
}

TEST(FilterStart, AJobThatCannotStartSaysWhyOnOneErrorLine) {
    vltest::TempDir dir;
    const e2e::TestModel model = e2e::makeTestModel(dir);
    const std::string page = e2e::rasterOf(dir, {{markedImage(16, 4)}});
    // Bundles whose printerInfo.xml is missing, or no property list.
    const fs::path infoSource = model.executable.parent_path() / "Resources" / "printerInfo.xml";
    // The bundle is built from a good description, and the file is removed afterwards, so the
    // missing file is its only defect.
    const fs::path bare = vltest::makeBundle(dir.path() / "bare", infoSource);
    fs::remove(bare.parent_path() / "Resources" / "printerInfo.xml");
    const fs::path garbageInfo = dir.path() / "garbage.xml";
    vltest::writeFile(garbageInfo, "not a property list");
    const fs::path garbled = vltest::makeBundle(dir.path() / "garbled", garbageInfo);
    // The filter names the resource by its resolved path, so links in the temporary directory's
    // path have to be resolved here too. Only the parent directory goes through canonical: it
    // throws for a path that does not exist, and the bare bundle has no printerInfo.xml.
    const auto resourceOf = [](const fs::path& executable) {
        return (fs::canonical(executable.parent_path()) / "Resources" / "printerInfo.xml").string();
    };
    const fs::path missingPpd = dir.path() / "missing.ppd";
    const fs::path noSpoolDir = dir.path() / "no-such-directory";

    // A job of the test model with these parts changed.
    const auto jobWith = [&](fs::path executable, std::optional<fs::path> ppd,
                             std::string options = "media=T16", std::string raster = {},
                             std::map<std::string, std::string> env = {}) {
        vltest::FilterJob job;
        job.executable = std::move(executable);
        // An empty optional means that the job runs without the PPD environment variable, which is
        // not the same as naming a file that is missing.
        job.ppd = std::move(ppd);
        job.options = std::move(options);
        // An empty raster stands for the ordinary one-page raster, so the cases name only what
        // they change. A job with truly empty input cannot be made through this helper.
        job.stdinData = raster.empty() ? page : std::move(raster);
        job.env = std::move(env);
        return job;
    };
    struct Case {
        const char* why;
        vltest::FilterJob job;
        std::string reason;  // the start of the one ERROR: line
        int exitStatus;
    };
    // Status 32 is expected when the PPD or the bundle's description cannot be used, and 1 when
    // these are in order but the job itself cannot be printed: empty options, input that is no
    // raster, or no place to spool. Each case breaks one thing, so the reason is unambiguous.
    const Case cases[] = {
        {"no PPD in the environment", jobWith(model.executable, std::nullopt),
         "ERROR: No PPD file for the job: the PPD environment variable is not set", 32},
        {"a PPD that cannot be opened", jobWith(model.executable, missingPpd),
         "ERROR: Unable to open the PPD file " + missingPpd.string() + ": No such file", 32},
        {"a PPD that is no PPD", jobWith(model.executable, garbageInfo),
         "ERROR: Unable to read the PPD file " + garbageInfo.string() + ": ", 32},
        {"a bundle without printerInfo.xml, named where it was looked for",
         jobWith(bare, model.ppd),
         "ERROR: The printer description " + resourceOf(bare) + " is missing from the bundle", 32},
        {"a printerInfo.xml that is no property list", jobWith(garbled, model.ppd),
         "ERROR: Unable to read the printer information \"" + resourceOf(garbled) + "\": ", 32},
        {"no options: no print settings", jobWith(model.executable, model.ppd, ""),
         "ERROR: No print settings: the job's options are empty", 1},
        {"input that is no raster stream",
         jobWith(model.executable, model.ppd, "media=T16", "no raster here"),
         "ERROR: The job's input is no CUPS raster stream", 1},
        {"no spool directory for the first page",
         jobWith(model.executable, model.ppd, "media=T16", {}, {{"TMPDIR", noSpoolDir.string()}}),
         "ERROR: Cannot create a page spool file in " + noSpoolDir.string() +
             ": No such file or directory",
         1},
    };
    for (const Case& c : cases) {
        const vltest::FilterResult result = vltest::runFilter(c.job);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.why << "\n" << result.err;
        EXPECT_EQ(result.out, "") << c.why;
        const std::vector<std::string> reasons = errorReasons(result.err);
        // Exactly one reason: a failure reported again by a caller further up would add a second
        // line and be caught here.
        ASSERT_EQ(reasons.size(), 1u) << c.why << "\n" << result.err;
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        // The text after the prefix can come from the system or a library and is left open.
        EXPECT_EQ(reasons[0].rfind(c.reason, 0), 0u) << c.why << "\n" << reasons[0];
    }
}

// What a support person reads in the job's log at debug level: the bundle's
// printerInfo.xml, the paper chosen, the halftoning and where printer status
// comes from.
TEST_F(FilterJob, DebugLinesNameTheResourceThePaperTheHalftoningAndTheCarrier) {
    const std::string raster = e2e::rasterOf(dir, {{markedImage(16, 4)}});
    const std::string resource =
        (fs::canonical(model.executable.parent_path()) / "Resources" / "printerInfo.xml").string();
    struct Case {
        const char* halftone;
        const char* debug;
    };
    // The error diffusion line says that the test model has no tone table, which the dots worked
    // by hand in ErrorDiffusionPrintsTheDotsWorkedByHand rely on.
    const Case cases[] = {
        {"VlBinary", "DEBUG: Halftoning: threshold (binary)\n"},
        {"VlDither", "DEBUG: Halftoning: 4x4 pattern (dither)\n"},
        {"VlErrorDiffusion", "DEBUG: Halftoning: error diffusion without a tone table\n"},
    };
    for (const Case& c : cases) {
        const vltest::FilterResult result =
            e2e::runJob(model, std::string("media=T16 VlHalftonePattern=") + c.halftone, raster);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        // The literals are wrapped in std::string because a braced list in a range-for needs
        // elements of a single type. The paper line is given only up to "media type 10, ", so what
        // follows it may change without breaking the test; the others include their newline and
        // must match to the end of the line.
        for (const std::string& line :
             {"DEBUG: Printer description " + resource + "\n",
              std::string("DEBUG: Paper T16 for page size T16 (16 x 20 dots): media type 10, "),
              std::string(c.debug),
              std::string("DEBUG: Printer status: none, the job goes one-way\n")}) {
            EXPECT_NE(result.err.find(line), std::string::npos)
                << c.halftone << ": " << line << "\n"
                << result.err;
        }
    }
}

TEST(FilterArguments, TheRasterCanComeFromAFile) {
    vltest::TempDir dir;
    const e2e::TestModel model = e2e::makeTestModel(dir);
    const std::filesystem::path file = dir.path() / "job.ras";
    vltest::writeFile(file, e2e::rasterOf(dir, {{markedImage(16, 4)}}));
    vltest::FilterJob job;
    job.executable = model.executable;
    job.ppd = model.ppd;
    job.options = "media=T16";
    // stdinData stays empty, and an empty standard input gives no output at all, so the single
    // page decoded below can only have come from the file.
    job.inputFile = file;
    const vltest::FilterResult result = vltest::runFilter(job);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(e2e::decode(result.out).pages.size(), 1u);
}

}  // namespace
