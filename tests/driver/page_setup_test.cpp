// Paper matching, resolution modes and lines per page of the first page.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "driver/page_setup.h"
#include "job/page_header_check.h"
#include "support/support.h"

namespace {

// Builds a record from the four values given; the printable width equals the paper width. A length
// of 0 stands for continuous paper, and a piece count above 1 keeps a record out of the
// nearest-width choice.
PaperInfo paper(const char* name, std::uint16_t width, std::uint16_t length,
                std::uint16_t pieces = 1) {
    PaperInfo p;
    // strncpy fills the rest of the range with zeros, so a shorter name is terminated here. A name
    // that fills all size - 1 bytes relies on the last byte already being zero.
    std::strncpy(p.paperName, name, sizeof p.paperName - 1);
    p.paperWidth = width;
    p.paperLength = length;
    p.pieceCount = pieces;
    p.printWidth = width;
    p.lineBytes = 90;
    return p;
}

// A small table: two die-cut labels, two continuous tapes of the same width
// distance from 700, a two-piece paper.
const std::vector<PaperInfo> kTable = {
    paper("DC01", 400, 1000),   // 0: fixed length
    paper("DC03", 732, 0),      // 1: continuous 62 mm
    paper("DC08", 342, 0),      // 2: continuous 29 mm
    paper("DC20", 680, 0),      // 3: continuous, 20 below 700
    paper("DC21", 720, 0),      // 4: continuous, 20 above 700
    paper("DC30", 1200, 0, 2),  // 5: two pieces
};

// One request to matchPaper against kTable. The expected value is an index into that table, so
// inserting or reordering records there shifts the results below. The editor and PPD names may be
// null, meaning the job has none.
struct MatchCase {
    const char* why;
    const char* media;
    std::int32_t width;
    std::int32_t length;
    std::uint32_t mode;
    const char* editor;
    const char* ppdDefault;
    int expected;
};

// googletest finds this overload by argument type and prints the case's words in place of the
// struct's raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.why;
}

class PaperMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(PaperMatch, ChoosesTheRecord) {
    const MatchCase& c = GetParam();
    vl::PaperMatchInput input;
    input.mediaName = c.media;
    input.pageWidth = c.width;
    input.pageLength = c.length;
    input.resolutionMode = c.mode;
    input.editorPaperName = c.editor;
    input.defaultPageSize = c.ppdDefault;
    EXPECT_EQ(vl::matchPaper(kTable, input), c.expected) << c.why;
}

// Tables of rule 3 without continuous single-piece records use rule 4.
const std::vector<PaperInfo> kFixedOnly = {paper("DC01", 400, 1000), paper("DC02", 500, 800),
                                           paper("DC30", 1200, 0, 2)};

// DC30 has length 0 but two pieces, so this table offers nothing to the nearest-width rule and the
// PPD default decides. The 300 x 300 page fits none of the records, yet DC02 is still chosen at
// index 1: this rule goes by name alone.
TEST(PaperMatchDefault, FallsBackToThePpdDefaultPageSize) {
    vl::PaperMatchInput input;
    input.mediaName = "Unknown";
    input.pageWidth = 300;
    input.pageLength = 300;
    input.defaultPageSize = "DC02";
    EXPECT_EQ(vl::matchPaper(kFixedOnly, input), 1) << "rule 4 by DefaultPageSize";
    input.defaultPageSize = "DC99";
    EXPECT_EQ(vl::matchPaper(kFixedOnly, input), -1) << "no record of that name";
    input.defaultPageSize = nullptr;
    EXPECT_EQ(vl::matchPaper(kFixedOnly, input), -1) << "no DefaultPageSize";
}

// The fallback results follow from width distances. A width of 402 is 60 from DC08 (342) and 278
// from DC20 (680), which gives index 2. A width of 1190 would be nearest to DC30 at 1200, but that
// has two pieces, so DC03 at 732 wins with index 1. At 700, DC20 and DC21 are both 20 away and the
// lower index is kept.
INSTANTIATE_TEST_SUITE_P(
    Rules, PaperMatch,
    testing::Values(
        MatchCase{"exact name and width", "DC03", 732, 5000, 1, nullptr, nullptr, 1},
        MatchCase{"custom size of a paper", "C_DC01_40x100mm", 400, 1000, 1, nullptr, nullptr, 0},
        MatchCase{"the custom-size pattern further in names no paper", "XC_DC01_", 400, 1000, 1,
                  nullptr, nullptr, 2},
        MatchCase{"one dot wider passes the width test", "DC08", 343, 10, 1, nullptr, nullptr, 2},
        MatchCase{"two dots wider fails rule 1; rule 3 takes the nearest", "DC01", 402, 1000, 1,
                  nullptr, nullptr, 2},
        MatchCase{"fixed length within one line at standard resolution", "DC01", 400, 1001, 1,
                  nullptr, nullptr, 0},
        MatchCase{"two lines off at standard resolution fails", "DC01", 400, 1002, 1, nullptr,
                  nullptr, 2},
        MatchCase{"double resolution doubles the length and allows two lines", "DC01", 400, 2002, 2,
                  nullptr, nullptr, 0},
        MatchCase{"half resolution needs the exact half length", "DC01", 400, 500, 3, nullptr,
                  nullptr, 0},
        MatchCase{"half resolution, one line off, fails", "DC01", 400, 501, 3, nullptr, nullptr, 2},
        MatchCase{"editor paper name when the media name matches nothing", "Custom", 732, 10, 1,
                  "DC03", nullptr, 1},
        MatchCase{"editor name needs the width test too", "Custom", 500, 10, 1, "DC03", nullptr, 2},
        MatchCase{"equal distance: the earlier continuous record", "Other", 700, 10, 1, nullptr,
                  nullptr, 3},
        MatchCase{"nearest continuous single-piece record, not the two-piece one", "Other", 1190,
                  10, 1, nullptr, nullptr, 1}),
    [](const testing::TestParamInfo<MatchCase>& info) {
        // googletest requires parameter names to be unique and free of spaces and punctuation, so
        // two cases must not share the same words.
        return vltest::testName({info.param.why});
    });

TEST(ResolutionMode, FromDefaultAndJobVerticalResolution) {
    struct Case {
        std::uint32_t def, job, mode;
        const char* why;
    };
    // Doubling goes by the whole-number quotient: 899 / 300 is 2, while 900 / 300 is 3 and falls
    // back to mode 1. Halving must be exact, so 150 gives mode 3 but 151 gives mode 1. A zero on
    // either side gives mode 1, which also rules out dividing by a zero default.
    const Case cases[] = {
        {300, 600, 2, "twice the default"},       {300, 899, 2, "whole-number quotient still 2"},
        {300, 900, 1, "three times the default"}, {300, 150, 3, "half the default"},
        {300, 151, 1, "not exactly half"},        {300, 300, 1, "the default"},
        {0, 600, 1, "no default resolution"},     {300, 0, 1, "no job resolution"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vl::resolutionModeFor(c.def, c.job), c.mode) << c.why;
    }
}

TEST(DestLines, LabelTapeAndPageHeight) {
    struct Case {
        vl::DestLinesInput in;
        std::uint32_t lines;
        const char* why;
    };
    // The page height of 777 differs from every label result, so a label that wrongly took its
    // lines from the page would show up at once.
    auto label = [](std::uint8_t type, std::uint32_t mode) {
        vl::DestLinesInput in;
        in.mediaType = type;
        in.labelLines = 400;
        in.resolutionMode = mode;
        in.cupsHeight = 777;
        return in;
    };
    // With all inputs present the margin comes off both ends: (50 - 2 x 2) mm x 180 / 25.4 =
    // 325.98, cut down to 325. A result of 777 shows that the page height was used instead.
    auto tape = [](float length, float margin, std::uint32_t reso) {
        vl::DestLinesInput in;
        in.mediaType = 10;
        in.hasTapeLength = true;
        in.tapeLength = length;
        in.hasMargin = true;
        in.margin = margin;
        in.verticalReso = reso;
        in.cupsHeight = 777;
        return in;
    };
    // The length of 50 stays in place and only its flag is cleared, so the case proves that the
    // flag decides and not the value.
    vl::DestLinesInput noTape = tape(50, 2, 180);
    noTape.hasTapeLength = false;
    // The zero margin leads to the page height, which is itself 0 here, so the minimum of one line
    // has to apply on this path too.
    vl::DestLinesInput emptyPage = tape(50, 0, 180);
    emptyPage.cupsHeight = 0;
    const Case cases[] = {
        {label(11, 3), 200, "die-cut label at half resolution"},
        {label(11, 2), 800, "die-cut label at double resolution"},
        {label(8, 1), 400, "label at standard resolution"},
        {tape(50, 2, 180), 325, "46 mm at 180 dpi is 325.98 lines"},
        {tape(50, 0, 180), 777, "a margin of 0 takes the page height"},
        {noTape, 777, "no tape length takes the page height"},
        {tape(50, 0, 0), 777, "no vertical resolution takes the page height"},
        {emptyPage, 1, "0 lines become 1"},
        {tape(3, 2, 300), 1, "margins longer than the tape give one line"},
        {tape(1e30f, 1, 300), vl::kMaxPageHeight, "an absurd tape length is held"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vl::destLinesFor(c.in), c.lines) << c.why;
    }
}

}  // namespace
