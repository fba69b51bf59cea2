// The real CUPS chain: cupsfilter turns the sample labels (a PNG and a PDF)
// into CUPS raster with each shipped PPD, the filter turns that raster into
// the printer's stream, and the decoded label must show the raster's picture
// dot for dot, in the place the sample puts it.
#include <cups/ppd.h>
#include <cups/pwg.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "job/job_infomation.h"
#include "settings/cf_utility.h"

// The PPD interface is deprecated in libcups but holds the shipped page sizes.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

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
// ctest lists a case by its words, not as a dump of the record's bytes.
void PrintTo(const ChainCase& c, std::ostream* os) {
    *os << c.why;
}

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

// RV-316K, 62 x 29 mm label: the imageable area is 696 x 341 dots (the PPD
// keeps 4.32 pt at the sides, nothing at the ends; the page is 82 pt long),
// and dots start at 12. The PNG (732 x 343 at 300 dpi) is scaled by 696/732
// to 696 x 326 from the top: its frame, 12 pixels in, lands 11 rows down,
// its bottom edge (331 pixels down) on row 314 and, the line's first pixel
// being its last dot, at dots 12 + (695 - 684) = 23 to 12 + (695 - 11) = 696.
// The PDF's frame lies 12 dots (1 mm) inside the label's edges: rows 12 to
// 341 - 12; its sides lie outside the 696 printed dots, so its top and bottom
// bars run over all of them (dots 12 to 707).
INSTANTIATE_TEST_SUITE_P(
    Models, CupsChain,
    testing::Values(ChainCase{"RV-316K, PNG label",
                              "RV-316K",
                              "label.png",
                              "62x29mm",
                              "62x29mm",
                              90,
                              {11, 314, 23, 696}},
                    ChainCase{"RV-316K, PDF label",
                              "RV-316K",
                              "label.pdf",
                              "62x29mm",
                              "62x29mm",
                              90,
                              {12, 329, 12, 707}},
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
                              {-1, -1, -1, -1}}),
    [](const testing::TestParamInfo<ChainCase>& info) {
        const ChainCase& c = info.param;
        return vltest::testName({c.model, c.sample, *c.media != 0 ? c.media : "default_page"});
    });

// A one-page PDF of `widthPt` x `lengthPt` points holding a frame: a 1 mm
// wide band whose outer edge lies `across` mm from the left and right edges
// and `along` mm from the top and bottom.
std::string framePdf(double widthPt, double lengthPt, double across, double along) {
    const double mm = 72 / 25.4;
    const double band = 1 * mm;
    const double x = across * mm;
    const double y = along * mm;
    const double w = widthPt - 2 * x;
    const double h = lengthPt - 2 * y;
    char content[256];
    std::snprintf(content, sizeof content, "%.3f %.3f %.3f %.3f re %.3f %.3f %.3f %.3f re f*\n", x,
                  y, w, h, x + band, y + band, w - 2 * band, h - 2 * band);
    char box[64];
    std::snprintf(box, sizeof box, "[0 0 %.3f %.3f]", widthPt, lengthPt);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + box + " /Contents 4 0 R >>",
        "<< /Length " + std::to_string(std::strlen(content)) + " >>\nstream\n" + content +
            "endstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t offset : offsets) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
        pdf += entry;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// The printed job as ink on the label: rows from the label's top, dots from
// its left edge. The head lays a line's first dot at the far edge, so dot k
// of the paper's printed dots lies printWidth - 1 - k dots into them; they
// begin (paperWidth - printWidth) / 2 dots from the label's edge. A paper of
// several pieces prints piece j as page j, from dot j x the strip width on.
std::vector<std::vector<bool>> inkOnLabel(const vldecode::DecodedStream& stream,
                                          const vltest::TestPaper& paper) {
    const int side = (paper.paperWidth - paper.printWidth) / 2;
    const int strip = paper.printWidth / paper.pieceCount;
    std::vector<std::vector<bool>> label;
    for (std::size_t piece = 0; piece < stream.pages.size(); ++piece) {
        const vldecode::Page& page = stream.pages[piece];
        label.resize(std::max(label.size(), page.lines()),
                     std::vector<bool>(paper.paperWidth, false));
        for (std::size_t y = 0; y < page.lines(); ++y) {
            const std::vector<std::uint8_t> row = page.row(y);
            for (int k = 0; k < strip; ++k) {
                const int bit = paper.imageOffset + k;
                if (bit / 8 < static_cast<int>(row.size()) &&
                    ((row[bit / 8] >> (7 - bit % 8)) & 1)) {
                    const int dot = static_cast<int>(piece) * strip + k;
                    label[y][side + paper.printWidth - 1 - dot] = true;
                }
            }
        }
    }
    return label;
}

// Middle of the first (or, from the far end, the last) run of ink along a
// line of the label; -1 when the line has none.
double bandMiddle(const std::vector<bool>& line, bool fromFarEnd) {
    const int n = static_cast<int>(line.size());
    int i = 0;
    while (i < n && !line[fromFarEnd ? n - 1 - i : i]) {
        ++i;
    }
    int j = i;
    while (j < n && line[fromFarEnd ? n - 1 - j : j]) {
        ++j;
    }
    if (i == n) {
        return -1;
    }
    const double middle = (i + j) / 2.0;
    return fromFarEnd ? n - middle : middle;
}

// The name cupsd gives a PPD page size for IPP clients (media-supported):
// its standard PWG name, or "custom_<W>x<L>mm_<W>x<L>mm".
std::string pwgNameOf(const ppd_size_t& size) {
    const int width = PWG_FROM_POINTS(size.width);
    const int length = PWG_FROM_POINTS(size.length);
    if (const pwg_media_t* standard = pwgMediaForSize(width, length)) {
        return standard->pwg;
    }
    char name[128];
    pwgFormatSizeName(name, sizeof name, "custom", nullptr, width, length, nullptr);
    return name;
}

struct PlacementCase {
    const char* model;
    const char* size;   // the PPD page size
    const char* paper;  // its paper record
    int resolution;     // the model's default, both ways
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.model << ' ' << c.size;
}

class CupsPlacement : public testing::TestWithParam<PlacementCase> {};

// A frame drawn at known millimetres from the page's edges is printed at the
// same distances from the label's edges, within one dot, on every paper the
// models ship: the PPD's imageable area (what CUPS renders) and the filter's
// page build (where it puts the raster) agree. The job names its page size
// as IPP clients do, by the PWG name, so the paper is also found by it.
TEST_P(CupsPlacement, AFrameIsPrintedWhereItWasDrawn) {
    const PlacementCase& c = GetParam();
    if (access(kCupsfilter, X_OK) != 0) {
        GTEST_SKIP() << "cupsfilter is not installed (Debian package cups-filters)";
    }
    const fs::path ppdPath = vltest::shippedPpd(c.model);
    ASSERT_TRUE(fs::exists(ppdPath)) << "the build has no " << c.model << " PPD";
    ppd_file_t* ppd = ppdOpenFile(ppdPath.c_str());
    ASSERT_NE(ppd, nullptr);
    const ppd_size_t* size = ppdPageSize(ppd, c.size);
    ASSERT_NE(size, nullptr) << c.size;
    const double widthPt = size->width;
    const double lengthPt = size->length;
    // Asked for as an IPP client asks: by the PWG name cupsd advertises.
    const std::string media = pwgNameOf(*size);
    ppdClose(ppd);
    const vltest::TestPaper paper = shippedPaper(c.model, c.paper);
    ASSERT_GT(paper.printWidth, 0) << c.paper;

    // Across, half a millimetre inside the printed dots; along, 3 mm in.
    const double widthMm = widthPt * 25.4 / 72;
    const double lengthMm = lengthPt * 25.4 / 72;
    const double sideMm = (paper.paperWidth - paper.printWidth) / 2.0 * 25.4 / c.resolution;
    const double across = sideMm + 0.5;
    const double along = 3;
    vltest::TempDir dir;
    const fs::path pdf = dir.path() / "frame.pdf";
    vltest::writeFile(pdf, framePdf(widthPt, lengthPt, across, along));

    vltest::FilterJob toRaster;
    toRaster.executable = kCupsfilter;
    toRaster.argsOverride = std::vector<std::string>{"-p",        ppdPath.string(),
                                                     "-m",        "application/vnd.cups-raster",
                                                     "-o",        std::string("media=") + c.size,
                                                     pdf.string()};
    const vltest::FilterResult raster = vltest::runFilter(toRaster);
    ASSERT_EQ(raster.exitStatus, 0) << "cupsfilter failed\n" << raster.err;

    vltest::FilterJob job;
    job.executable = vltest::shippedBundle(c.model);
    job.ppd = ppdPath;
    job.options = "media=" + media + " VlHalftonePattern=VlBinary";
    job.stdinData = raster.out;
    const vltest::FilterResult result = vltest::runFilter(job);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const vldecode::DecodedStream stream = e2e::decode(result.out, paper.lineBytes);
    ASSERT_EQ(stream.pages.size(), paper.pieceCount);

    // Each side of the frame is measured at its middle (the rasterizer may
    // widen a band by up to half a dot on both edges; its middle stays).
    const std::vector<std::vector<bool>> label = inkOnLabel(stream, paper);
    const double dotsPerMm = c.resolution / 25.4;
    const std::size_t middleRow = static_cast<std::size_t>(lengthMm / 2 * dotsPerMm);
    const std::size_t middleDot = static_cast<std::size_t>(widthMm / 2 * dotsPerMm);
    ASSERT_LT(middleRow, label.size()) << "the label is too short";
    std::vector<bool> column(label.size());
    for (std::size_t y = 0; y < label.size(); ++y) {
        column[y] = label[y][middleDot];
    }
    const double near = (across + 0.5) * dotsPerMm;
    const double top = (along + 0.5) * dotsPerMm;
    EXPECT_NEAR(bandMiddle(label[middleRow], false), near, 1.0) << "left side";
    EXPECT_NEAR(bandMiddle(label[middleRow], true), widthMm * dotsPerMm - near, 1.0)
        << "right side";
    EXPECT_NEAR(bandMiddle(column, false), top, 1.0) << "top";
    // From the label's far end: its length is the paper's, or the page's.
    const double end = paper.paperLength != 0 ? paper.paperLength : lengthMm * dotsPerMm;
    std::vector<bool> untilEnd(column);
    untilEnd.resize(static_cast<std::size_t>(end), false);
    EXPECT_NEAR(bandMiddle(untilEnd, true), end - top, 1.0) << "bottom";
}

INSTANTIATE_TEST_SUITE_P(EveryShippedPaper, CupsPlacement,
                         testing::Values(PlacementCase{"LX-50", "6mm", "6mm", 180},
                                         PlacementCase{"LX-50", "9mm", "9mm", 180},
                                         PlacementCase{"LX-50", "12mm", "12mm", 180},
                                         PlacementCase{"LX-50", "18mm", "18mm", 180},
                                         PlacementCase{"LX-50", "24mm", "24mm", 180},
                                         PlacementCase{"LX-50", "C_12mm_30mm", "12mm", 180},
                                         PlacementCase{"RV-316K", "62mm", "62mm", 300},
                                         PlacementCase{"RV-316K", "62x29mm", "62x29mm", 300},
                                         PlacementCase{"RV-316K", "62x100mm", "62x100mm", 300},
                                         PlacementCase{"RV-316K", "124mm", "124mm", 300},
                                         PlacementCase{"RV-316K", "C_62mm_50mm", "62mm", 300}),
                         [](const testing::TestParamInfo<PlacementCase>& info) {
                             return vltest::testName({info.param.model, info.param.size});
                         });

}  // namespace
