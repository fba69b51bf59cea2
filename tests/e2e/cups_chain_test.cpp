// The real CUPS chain: cupsfilter turns the sample labels (a PNG and a PDF)
// into CUPS raster with each shipped PPD, the filter turns that raster into
// the printer's stream, and the decoded label must show the raster's picture
// dot for dot, in the place the sample puts it.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "job/job_infomation.h"
#include "settings/cf_utility.h"

namespace {

namespace fs = std::filesystem;

const char* const kCupsfilter = "/usr/sbin/cupsfilter";

// The first page of a CUPS raster stream as ink values; width 0 when there
// is none or it is not 8-bit one-colour.
e2e::Image firstPage(const std::string& raster) {
    vltest::TempDir dir;
    const fs::path path = dir.path() / "page.ras";
    vltest::writeFile(path, raster);
    const int fd = open(path.c_str(), O_RDONLY);
    cups_raster_t* stream = cupsRasterOpen(fd, CUPS_RASTER_READ);
    e2e::Image image(0, 0);
    cups_page_header2_t header;
    if (stream != nullptr && cupsRasterReadHeader2(stream, &header) != 0 &&
        header.cupsBitsPerPixel == 8 && header.cupsBytesPerLine == header.cupsWidth) {
        image = e2e::Image(header.cupsWidth, header.cupsHeight);
        for (std::uint32_t y = 0; y < header.cupsHeight; ++y) {
            cupsRasterReadPixels(stream, &image.at(0, y), header.cupsBytesPerLine);
        }
    }
    if (stream != nullptr) {
        cupsRasterClose(stream);
    }
    close(fd);
    return image;
}

// The shipped model's paper record named `name`, as a test paper.
vltest::TestPaper shippedPaper(const std::string& model, const std::string& name) {
    vl::PlistTree info;
    vltest::TestPaper paper;
    if (vl::loadPrinterInfoFile(vltest::shippedPrinterInfo(model), &info) != vl::kResultOk) {
        return paper;
    }
    PlistRef papers = nullptr;
    CFUtility_DictGetCFArray(info.get(), "Papers", &papers);
    for (std::size_t i = 0; i < vl::plistArrayCount(papers); ++i) {
        PaperInfo record;
        decodePaperInfo(vl::plistData(vl::plistArrayElement(papers, i)), &record);
        if (name == record.paperName) {
            paper.name = record.paperName;
            paper.mediaType = record.mediaType;
            paper.paperWidth = record.paperWidth;
            paper.paperLength = record.paperLength;
            paper.printWidth = record.printWidth;
            paper.labelLines = record.labelLines;
            paper.pieceCount = record.pieceCount;
            paper.imageOffset = record.imageOffset;
            paper.lineBytes = record.lineBytes;
        }
    }
    return paper;
}

// Rows and dots (bit positions in the raster line) that hold ink.
struct Box {
    int top = -1, bottom = -1, left = -1, right = -1;
};
Box inkBox(const vldecode::Page& page) {
    Box box;
    for (std::size_t y = 0; y < page.lines(); ++y) {
        const std::vector<std::uint8_t> row = page.row(y);
        for (std::size_t bit = 0; bit < row.size() * 8; ++bit) {
            if ((row[bit / 8] >> (7 - bit % 8)) & 1) {
                const int x = static_cast<int>(bit);
                const int line = static_cast<int>(y);
                box.top = box.top < 0 ? line : box.top;
                box.bottom = line;
                box.left = box.left < 0 ? x : std::min(box.left, x);
                box.right = std::max(box.right, x);
            }
        }
    }
    return box;
}

struct ChainCase {
    const char* why;
    const char* model;
    const char* sample;
    const char* media;  // page size; empty: the PPD's default
    const char* paper;  // the paper record the page must be printed on
    std::uint32_t lineBytes;
    // Where the sample's outermost ink must land: rows and dots, within
    // kSlack (rasterizers differ by a row or a dot here and there). A top of
    // -1 checks no place.
    Box place;
};
constexpr int kSlack = 3;

class CupsChain : public testing::TestWithParam<ChainCase> {};

TEST_P(CupsChain, TheLabelShowsThePictureInItsPlace) {
    const ChainCase& c = GetParam();
    if (access(kCupsfilter, X_OK) != 0) {
        GTEST_SKIP() << "cupsfilter is not installed (Debian package cups-filters): the CUPS "
                        "chain cannot run here";
    }
    const fs::path ppd = vltest::shippedPpd(c.model);
    const fs::path bundle = vltest::shippedBundle(c.model);
    ASSERT_TRUE(fs::exists(ppd) && fs::exists(bundle))
        << "the build has no " << c.model << " bundle or PPD";

    vltest::FilterJob toRaster;
    toRaster.executable = kCupsfilter;
    std::vector<std::string> args = {"-p", ppd.string(), "-m", "application/vnd.cups-raster"};
    if (c.media[0] != '\0') {
        args.insert(args.end(), {"-o", std::string("media=") + c.media});
    }
    args.push_back((fs::path(VL_SOURCE_DIR) / "samples" / c.sample).string());
    toRaster.argsOverride = args;
    const vltest::FilterResult raster = vltest::runFilter(toRaster);
    ASSERT_EQ(raster.exitStatus, 0) << c.why << ": cupsfilter failed\n" << raster.err;
    const e2e::Image image = firstPage(raster.out);
    ASSERT_GT(image.width, 0u) << c.why << ": cupsfilter gave no 8-bit gray page";

    vltest::FilterJob job;
    job.executable = bundle;
    job.ppd = ppd;
    job.title = c.sample;
    job.options = std::string(c.media[0] != '\0' ? "media=" : "") + c.media +
                  " VlHalftonePattern=VlBinary VlCompress=ON";
    job.stdinData = raster.out;
    const vltest::FilterResult result = vltest::runFilter(job);
    ASSERT_EQ(result.exitStatus, 0) << c.why << "\n" << result.err;
    const vldecode::DecodedStream stream = e2e::decode(result.out, c.lineBytes);
    ASSERT_EQ(stream.pages.size(), 1u) << c.why;
    const vldecode::Page& page = stream.pages[0];
    ASSERT_TRUE(page.printed) << c.why;
    EXPECT_EQ(page.end, vldecode::CommandKind::PrintFeeding) << c.why;

    // Dot for dot the raster's picture, cropped, turned into the head's dot
    // order and placed at the paper's image offset.
    const vltest::TestPaper paper = shippedPaper(c.model, c.paper);
    ASSERT_GT(paper.printWidth, 0) << c.why << ": no paper " << c.paper;
    EXPECT_EQ(e2e::rowsOf(page),
              e2e::expectedRows(image, paper, 0, static_cast<std::uint32_t>(page.lines()),
                                e2e::Method::Threshold))
        << c.why;

    const Box box = inkBox(page);
    ASSERT_GE(box.top, 0) << c.why << ": nothing printed";
    if (c.place.top >= 0) {
        EXPECT_NEAR(box.top, c.place.top, kSlack) << c.why;
        EXPECT_NEAR(box.bottom, c.place.bottom, kSlack) << c.why;
        EXPECT_NEAR(box.left, c.place.left, kSlack) << c.why;
        EXPECT_NEAR(box.right, c.place.right, kSlack) << c.why;
    }
    // Everything printed lies on the paper's printed dots.
    EXPECT_GE(box.left, paper.imageOffset) << c.why;
    EXPECT_LT(box.right, paper.imageOffset + paper.printWidth) << c.why;
}

// RV-316K, 62 x 29 mm label: the imageable area is 696 x 307 dots (the PPD
// keeps 4.32 pt at the sides and 4.25 pt at the ends), and dots start at 12.
// The PNG (732 x 343 at 300 dpi) is scaled by 307/343 to 655 x 307: its frame,
// 12 pixels in, lands 11 rows down and, the line's first pixel being its last
// dot, at dots 12 + (654 - 644) = 22 to 12 + (654 - 11) = 655. The PDF's
// frame runs round the page edge, so its ink fills the whole area.
INSTANTIATE_TEST_SUITE_P(
    Models, CupsChain,
    testing::Values(
        ChainCase{
            "RV-316K, PNG label", "RV-316K", "label.png", "62x29", "62x29", 90, {11, 295, 22, 655}},
        ChainCase{
            "RV-316K, PDF label", "RV-316K", "label.pdf", "62x29", "62x29", 90, {0, 306, 12, 707}},
        ChainCase{"LX-50, PNG on the default 18 mm tape",
                  "LX-50",
                  "label.png",
                  "",
                  "18mm",
                  16,
                  {-1, -1, -1, -1}},
        ChainCase{"LX-50, PDF on the default 18 mm tape",
                  "LX-50",
                  "label.pdf",
                  "",
                  "18mm",
                  16,
                  {-1, -1, -1, -1}}));

}  // namespace
