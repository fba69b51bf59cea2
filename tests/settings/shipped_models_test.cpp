// The shipped models: their bundles, paper records and PPDs, and what CUPS
// makes of a job printed with those PPDs.
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "settings/cf_utility.h"
#include "support/support.h"

// The PPD interface is deprecated in CUPS but is the one the filter reads.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace fs = std::filesystem;

namespace {

const fs::path kBundles = fs::path(VL_BINARY_DIR) / "bundles";
// The tests that open these PPDs skip themselves when the directory is missing.
const fs::path kPpds = fs::path(VL_BINARY_DIR) / "ppd";
const fs::path kInstallPpds = fs::path(VL_BINARY_DIR) / "ppd-install";

// A paper record as the layout gives it (61 bytes, little-endian).
struct Paper {
    std::string name;
    // Widths and lengths are in dots at the model's default resolution, and printWidth covers all
    // pieceCount strips together. A paperLength of 0 marks continuous paper, whose page sizes may
    // have any length of at least one dot.
    unsigned mediaType, paperWidth, paperLength, printWidth, labelLines, pieceCount;
    unsigned imageOffset, lineBytes, mediaWidthMm, mediaLengthMm, feedMargin;
    bool operator==(const Paper&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Paper& p) {
    return out << p.name << " type " << p.mediaType << " width " << p.paperWidth << " length "
               << p.paperLength << " print " << p.printWidth << " label " << p.labelLines
               << " pieces " << p.pieceCount << " offset " << p.imageOffset << " bytes "
               << p.lineBytes << " mm " << p.mediaWidthMm << "x" << p.mediaLengthMm << " feed "
               << p.feedMargin;
}

// The caller must pass at least 61 bytes, since the last read takes r[59] and r[60]; the bundle
// test checks the size first. Bytes 43 to 50, 57 and 58 are not decoded, so a change in them does
// not show in the comparison with kModels.
Paper decodePaper(std::span<const std::uint8_t> r) {
    // Low byte first: the width 732 is stored as DC 02 and comes back as 220 + 2 × 256. Going byte
    // by byte also works at odd offsets such as 33, whatever the alignment or byte order of the
    // machine.
    const auto u16 = [&](std::size_t at) { return unsigned(r[at] | (r[at + 1] << 8)); };
    Paper p;
    // strnlen stops at 32, so a name that fills the whole field without a zero byte does not run
    // on into the media type.
    p.name = std::string(reinterpret_cast<const char*>(r.data()),
                         strnlen(reinterpret_cast<const char*>(r.data()), 32));
    p.mediaType = r[32];
    p.paperWidth = u16(33);
    p.paperLength = u16(35);
    p.printWidth = u16(37);
    p.labelLines = u16(39);
    p.pieceCount = u16(41);
    p.imageOffset = u16(51);
    p.lineBytes = u16(53);
    p.mediaWidthMm = r[55];
    p.mediaLengthMm = r[56];
    p.feedMargin = u16(59);
    return p;
}

struct Model {
    const char* name;
    const char* ppd;
    unsigned resolution;  // default dots per inch, both directions
    std::vector<Paper> papers;
    // Label options the PPD does not offer, since they change nothing on
    // the model.
    std::set<std::string> notOffered;
};

// Worked out by hand from the page sizes: a W mm page is round(W × 72 / 25.4,
// 2) points wide, an L mm page floor(L × 72 / 25.4) whole points long, and
// R × points / 72 truncated is its size in dots (18 mm at 180 dpi: 51.02 pt,
// 127 dots; 62 mm at 300 dpi: 175.75 pt, 732 dots, which also admits the 731
// of imagetoraster; a 29 mm label: 82 pt, 341 lines; 100 mm: 283 pt, 1179).
const Model kModels[] = {
    {"LX-50",
     "velmora-lx-50.ppd",
     180,
     {
         {"6mm", 1, 42, 0, 32, 0, 1, 48, 16, 6, 0, 0},
         {"9mm", 1, 63, 0, 50, 0, 1, 39, 16, 9, 0, 0},
         {"12mm", 1, 85, 0, 70, 0, 1, 29, 16, 12, 0, 0},
         {"18mm", 1, 127, 0, 112, 0, 1, 8, 16, 18, 0, 0},
         {"24mm", 1, 170, 0, 128, 0, 1, 0, 16, 24, 0, 0},
     },
     // Chain printing counts only without a cut-at-end setting, which the
     // PPD always gives.
     {"VlChainPrint"}},
    {"RV-316K",
     "velmora-rv-316k.ppd",
     300,
     {
         {"62mm", 10, 732, 0, 696, 0, 1, 12, 90, 62, 0, 0},
         {"62x29mm", 11, 732, 341, 696, 341, 1, 12, 90, 62, 29, 12},
         {"62x100mm", 11, 732, 1179, 696, 1179, 1, 12, 90, 62, 100, 12},
         {"124mm", 10, 1464, 0, 1392, 0, 2, 12, 90, 62, 0, 0},
     },
     // No half cut or special tape on the roll printer (its extended mode
     // has neither bit); its print quality is VlResolution's.
     {"VlChainPrint", "VlHalfCut", "VlSpecialTape", "VlPriority"}},
};

struct PpdCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdFile = std::unique_ptr<ppd_file_t, PpdCloser>;

// A missing attribute and one without a value both come back as an empty string, so a comparison
// fails with a readable message instead of following a null pointer. The result is a copy and
// outlives the PPD.
std::string attr(ppd_file_t* ppd, const char* name) {
    ppd_attr_t* a = ppdFindAttr(ppd, name, nullptr);
    return a != nullptr && a->value != nullptr ? a->value : "";
}

// std::system goes through the shell, whose command -v exits with 0 if the program is found. The
// name goes in unquoted, so it has to be a plain program name.
bool haveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The script's exit status is the whole verdict. A machine without python3 fails here rather than
// skipping, because the shell then reports a nonzero status.
TEST(ShippedModels, CommittedResourcesMatchTheirGenerator) {
    const std::string command =
        std::string("python3 '") + VL_SOURCE_DIR + "/resources/printerinfo.py' --check";
    EXPECT_EQ(std::system(command.c_str()), 0)
        << "resources/printerinfo.py --check found stale files";
}

// Walks each bundle from the outside in: the copy of the filter, the keys and types of
// printerInfo.xml, then the tables, command names and paper records. A failed ASSERT ends the
// whole test, so a missing key in the first model leaves the second unchecked.
TEST(ShippedModels, BundlesHoldTheFilterAndACompletePrinterInfo) {
    // Every key the filter reads, with the kind of value it expects.
    const std::map<std::string, plist_type> keys = {
        {"MirrorPrintingMethod", PLIST_UINT}, {"PrinterStatusType", PLIST_UINT},
        {"PrinterTapeType", PLIST_UINT},      {"StatusErr1Mask", PLIST_UINT},
        {"StatusErr2Mask", PLIST_UINT},       {"CoolingSupported", PLIST_BOOLEAN},
        {"DefaultDataTransfer", PLIST_UINT},  {"BufferFullPrinting", PLIST_BOOLEAN},
        {"PrintBufferSize", PLIST_UINT},      {"FQ_LUT", PLIST_DATA},
        {"Quality_LUT", PLIST_DATA},          {"Standard_LUT", PLIST_DATA},
        {"PageEndWaitTimeOut", PLIST_UINT},   {"ConnectionTimeOut", PLIST_UINT},
        {"TimeOutAction", PLIST_UINT},        {"Papers", PLIST_ARRAY},
        {"RasterDataByte", PLIST_UINT},       {"CommandList", PLIST_ARRAY},
        {"NullDataSize", PLIST_UINT},         {"ModeMask", PLIST_UINT},
        {"ExtModeMask", PLIST_UINT},          {"PinCount", PLIST_UINT},
    };
    const std::set<std::string> commands = {
        "cmdInvalid",         "cmdPrint",
        "cmdPrintFeeding",    "cmdInitialize",
        "cmdStatusRequest",   "cmdMode",
        "cmdCutLabel",        "cmdSetMargin",
        "cmdExtMode",         "cmdPrintInfoRV",
        "cmdPrintInfoLX",     "cmdPrintMode",
        "cmdRasterDCL",       "cmdRasterMonochrome",
        "cmdSetBps",          "cmdChangeMode",
        "cmdCompressionMode", "cmdZeroRaster",
    };
    // Read once for both models. If it were empty, an empty copy in a bundle would compare as
    // equal, hence the assertion.
    const std::string filter = vltest::readFile(VL_FILTER_PATH);
    ASSERT_FALSE(filter.empty());
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.name);
        const fs::path bundle = kBundles / model.name;
        // A plain comparison inside EXPECT_TRUE reports a mismatch briefly, where EXPECT_EQ would
        // print both binaries.
        EXPECT_TRUE(vltest::readFile(bundle / "rastertovelmora") == filter)
            << "the bundle carries a copy of the filter";

        vl::PlistTree info;
        ASSERT_EQ(vl::loadPrinterInfoFile(bundle / "Resources/printerInfo.xml", &info),
                  vl::kResultOk);
        for (const auto& [key, type] : keys) {
            const PlistRef value = vl::plistDictValue(info.get(), key.c_str());
            ASSERT_NE(value, nullptr) << key;
            EXPECT_EQ(plist_get_node_type(value), type) << key;
        }
        for (const char* lut : {"FQ_LUT", "Quality_LUT", "Standard_LUT"}) {
            EXPECT_EQ(vl::plistData(vl::plistDictValue(info.get(), lut)).size(), 256u) << lut;
        }
        const PlistRef list = vl::plistDictValue(info.get(), "CommandList");
        for (std::size_t i = 0; i < vl::plistArrayCount(list); ++i) {
            const auto name = vl::plistString(vl::plistArrayElement(list, i));
            ASSERT_TRUE(name.has_value());
            EXPECT_TRUE(commands.count(std::string(*name))) << *name << " is no command";
        }

        // The records are what the paper table says, in its order.
        const PlistRef papers = vl::plistDictValue(info.get(), "Papers");
        // The loop below indexes both lists with the same i, so the counts have to agree before it
        // starts.
        ASSERT_EQ(vl::plistArrayCount(papers), model.papers.size());
        std::uint32_t rasterDataByte = 0;
        ASSERT_EQ(CFUtility_DictGetUInt32(info.get(), "RasterDataByte", &rasterDataByte), 0);
        for (std::size_t i = 0; i < model.papers.size(); ++i) {
            const std::span<const std::uint8_t> record =
                vl::plistData(vl::plistArrayElement(papers, i));
            ASSERT_EQ(record.size(), 61u);
            const Paper paper = decodePaper(record);
            EXPECT_EQ(paper, model.papers[i]);
            // Each strip fits the raster line after its offset, and the line
            // is as wide as the head.
            EXPECT_GE(paper.lineBytes * 8, paper.imageOffset + paper.printWidth / paper.pieceCount)
                << paper.name;
            // The papers of a model share one raster line: 16 bytes on the LX-50, 90 on the
            // RV-316K. For 124mm the 90 bytes hold 720 dots and a strip needs 12 + 1392 / 2 = 708;
            // the 24mm tape uses its 128 dots to the last.
            EXPECT_EQ(paper.lineBytes, rasterDataByte) << paper.name;
        }
    }
}

// Goes through each PPD in three steps: fixed attributes, limits that must parse as numbers, and
// label options with their choices. The resolution choices of the RV-316K are compared in full at
// the end, because the loop does not check the choices of VlResolution.
TEST(ShippedModels, PpdsDescribeTheModelAndItsLabelOptions) {
    if (!fs::exists(kPpds)) {
        GTEST_SKIP() << "no PPDs were built (ppdc, from cups-ppdc, is not installed)";
    }
    // Each label option with the choices the filter recognises; an empty set
    // marks a number.
    const std::map<std::string, std::set<std::string>> options = {
        {"VlPriority", {"VlSpeed", "VlQuality"}},
        {"VlHalftonePattern", {"VlBinary", "VlDither", "VlErrorDiffusion"}},
        {"VlBrightness", {}},
        {"VlContrast", {}},
        {"VlAutoTapeCut", {"OFF", "ON"}},
        {"VlCutLabel", {}},
        {"VlCutAtEnd", {"OFF", "ON"}},
        {"VlMirror", {"OFF", "ON"}},
        {"VlHalfCut", {"OFF", "ON"}},
        {"VlChainPrint", {"OFF", "ON"}},
        {"VlSpecialTape", {"OFF", "ON"}},
        {"VlRemoveBlkSpace", {"OFF", "ON"}},
        {"VlCompress", {"OFF", "ON"}},
        {"VlBiDiPrint", {"OFF", "ON"}},
        {"VlTapeLength", {}},
        {"VlMargin", {}},
        {"VlResolution", {}},
    };
    const char* const limits[] = {
        "VlMinTapeLength", "VlMaxTapeLength", "VlMinMargin",   "VlMaxMargin",   "VlMinBrightness",
        "VlMaxBrightness", "VlMinContrast",   "VlMaxContrast", "VlMinCutLabel", "VlMaxCutLabel"};
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.name);
        PpdFile ppd(ppdOpenFile((kPpds / model.ppd).c_str()));
        ASSERT_TRUE(ppd);
        EXPECT_EQ(attr(ppd.get(), "ModelName"), std::string("Velmora ") + model.name);
        EXPECT_EQ(attr(ppd.get(), "VlStatusCodeSeries").size(), 1u);
        EXPECT_EQ(attr(ppd.get(), "VlStatusCodeModel").size(), 1u);
        const std::string resolution = std::to_string(model.resolution);
        EXPECT_EQ(attr(ppd.get(), "DefaultResolution"), resolution + "x" + resolution + "dpi");
        // The fields are the source type, the destination type, the cost and the program. The
        // program has to be the copy inside this model's bundle in the build tree.
        EXPECT_EQ(attr(ppd.get(), "cupsFilter2"),
                  "application/vnd.cups-raster application/vnd.velmora-label 0 " +
                      (kBundles / model.name / "rastertovelmora").string());
        for (const char* limit : limits) {
            const std::string value = attr(ppd.get(), limit);
            char* end = nullptr;
            std::strtof(value.c_str(), &end);
            // strtof leaves end at the first character it cannot use, so reaching the terminator
            // means the whole text was a number: "12.5" passes, "12mm" stops at the first m. An
            // empty value also leaves end at its terminator, which is why it is ruled out
            // separately.
            EXPECT_TRUE(!value.empty() && *end == '\0') << limit << " = " << value;
        }
        for (const auto& [keyword, recognised] : options) {
            ppd_option_t* option = ppdFindOption(ppd.get(), keyword.c_str());
            if (model.notOffered.count(keyword) != 0) {
                EXPECT_EQ(option, nullptr) << keyword << " changes nothing on the " << model.name;
                continue;
            }
            ASSERT_NE(option, nullptr) << keyword;
            EXPECT_NE(ppdFindChoice(option, option->defchoice), nullptr) << keyword;
            for (int i = 0; i < option->num_choices; ++i) {
                const std::string choice = option->choices[i].choice;
                if (!recognised.empty()) {
                    EXPECT_TRUE(recognised.count(choice)) << keyword << " " << choice;
                } else if (keyword != "VlResolution") {
                    // VlResolution is left out because its choices are names such as
                    // VlSpeed300x300dpi, where strtof would stop at the V.
                    char* end = nullptr;
                    std::strtof(choice.c_str(), &end);
                    EXPECT_EQ(*end, '\0') << keyword << " " << choice << " is no number";
                }
            }
        }
    }
    // The label-roll printer switches its raster resolution with print quality.
    PpdFile rv(ppdOpenFile((kPpds / "velmora-rv-316k.ppd").c_str()));
    ASSERT_TRUE(rv);
    ppd_option_t* quality = ppdFindOption(rv.get(), "VlResolution");
    ASSERT_NE(quality, nullptr);
    std::set<std::string> choices;
    for (int i = 0; i < quality->num_choices; ++i) {
        choices.insert(quality->choices[i].choice);
    }
    EXPECT_EQ(choices, (std::set<std::string>{"VlSpeed300x300dpi", "VlQuality300x300dpi",
                                              "VlQuality300x600dpi"}));
}

// Ties two descriptions of a paper together: the page size in points from the PPD and the record
// in dots from kModels. Each size must lead to a paper, and each paper must be reached by a size.
TEST(ShippedModels, EveryPageSizeMatchesItsPaperRecordByNameAndWidth) {
    if (!fs::exists(kPpds)) {
        GTEST_SKIP() << "no PPDs were built (ppdc, from cups-ppdc, is not installed)";
    }
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.name);
        PpdFile ppd(ppdOpenFile((kPpds / model.ppd).c_str()));
        ASSERT_TRUE(ppd);
        // Several sizes may belong to one paper, such as 62mm and a size beginning with C_62mm_.
        // The set counts that paper once, so the total can be compared with the number of papers.
        std::set<std::string> papersWithSize;
        for (int i = 0; i < ppd->num_sizes; ++i) {
            const ppd_size_t& size = ppd->sizes[i];
            const std::string name = size.name;
            // The page size's paper: its own name, or C_<paper>_<length>.
            const Paper* paper = nullptr;
            for (const Paper& p : model.papers) {
                // rfind from position 0 can match at the start and nowhere else, so this is a
                // prefix test. The underscore after the name keeps a paper from claiming the sizes
                // of another whose name merely begins the same way.
                if (name == p.name || name.rfind("C_" + p.name + "_", 0) == 0) {
                    paper = &p;
                    break;
                }
            }
            ASSERT_NE(paper, nullptr) << name << " names no paper";
            papersWithSize.insert(paper->name);
            // Page sizes in dots as the filter computes them (single precision).
            const float res = static_cast<float>(model.resolution);
            const int width = static_cast<int>(res * size.width / 72.0f);
            const int length = static_cast<int>(res * size.length / 72.0f);
            // The record's width is unsigned, and without the cast the subtraction would be too,
            // so that 731 - 732 would not give -1. One dot of difference in either direction
            // passes.
            EXPECT_LE(std::abs(width - static_cast<int>(paper->paperWidth)), 1) << name;
            if (paper->paperLength != 0) {
                EXPECT_LE(std::abs(length - static_cast<int>(paper->paperLength)), 1) << name;
            } else {
                EXPECT_GE(length, 1) << name;
            }
        }
        EXPECT_EQ(papersWithSize.size(), model.papers.size()) << "every paper has a page size";
        const std::string defaultSize = attr(ppd.get(), "DefaultPageSize");
        // papersWithSize holds paper names, so a default of the form C_<paper>_<length> fails
        // here, and so does the empty string from a PPD without the attribute.
        EXPECT_TRUE(papersWithSize.count(defaultSize)) << defaultSize;
    }
}

TEST(ShippedModels, PpdsPassCupstestppd) {
    if (!fs::exists(kPpds) || !haveProgram("cupstestppd")) {
        GTEST_SKIP() << "cupstestppd (package cups-client) or the built PPDs are missing";
    }
    for (const Model& model : kModels) {
        // The build tree's PPDs name bundles that exist; the installed ones
        // name the installation, which need not exist yet.
        const std::string build = "cupstestppd -q '" + (kPpds / model.ppd).string() + "'";
        // cupstestppd gives its verdict through the exit status, and -q drops the explanation. To
        // see the reason for a failure, run the command from the message without -q.
        EXPECT_EQ(std::system(build.c_str()), 0) << build;
        const std::string install =
            "cupstestppd -q -I filters '" + (kInstallPpds / model.ppd).string() + "'";
        EXPECT_EQ(std::system(install.c_str()), 0) << install;
    }
}

// A small gray PNG: a horizontal ramp.
bool writeRampPng(const fs::path& path, int width, int height) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // A failed first call leaves info null as well, so one test covers both, and it must come
    // before png_jmpbuf uses png. libpng reports later errors by jumping back to this setjmp,
    // which then returns nonzero and makes ok false.
    bool ok = info != nullptr && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
        png_init_io(png, file);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        std::vector<png_byte> row(width);
        for (int x = 0; x < width; ++x) {
            // The width must be at least 2, or the divisor is 0. With the 64 columns used below, x
            // = 1 gives 255 / 63 = 4 and x = 63 gives 255, so the ramp reaches both ends of the
            // range.
            row[x] = static_cast<png_byte>(x * 255 / (width - 1));
        }
        for (int y = 0; y < height; ++y) {
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    // fclose stands first so that the file is closed even if ok is false. Its result counts
    // because buffered data may fail to reach the disk at this point.
    return std::fclose(file) == 0 && ok;
}

// Runs the PNG through the CUPS filters up to raster data, the input type of the model's own
// filter, and reads the first page header of the result. It thus shows what the PPD makes CUPS
// produce, before the model's filter takes part.
TEST(ShippedModels, CupsMakesEightBitBlackRasterAtThePpdResolution) {
    if (!fs::exists(kPpds) || !haveProgram("cupsfilter")) {
        GTEST_SKIP() << "cupsfilter (package cups) or the built PPDs are missing";
    }
    vltest::TempDir dir;
    const fs::path png = dir.path() / "ramp.png";
    ASSERT_TRUE(writeRampPng(png, 64, 32));
    struct Case {
        const char* why;
        const char* ppd;
        const char* options;
        unsigned xdpi, ydpi;
    };
    const Case cases[] = {
        {"tape printer default", "velmora-lx-50.ppd", "", 180, 180},
        {"tape printer fine resolution", "velmora-lx-50.ppd", "-o Resolution=180x360dpi", 180, 360},
        {"label printer default", "velmora-rv-316k.ppd", "", 300, 300},
        {"label printer fine quality doubles the lines", "velmora-rv-316k.ppd",
         "-o VlResolution=VlQuality300x600dpi", 300, 600},
        {"label printer die-cut label", "velmora-rv-316k.ppd", "-o media=62x29mm", 300, 300},
    };
    for (const Case& c : cases) {
        const fs::path out = dir.path() / "page.ras";
        // The -m option names the output type at which cupsfilter stops. The paths are quoted for
        // the shell, but c.options is not, so that "-o media=62x29mm" arrives as two arguments.
        const std::string command = std::string("cupsfilter -p '") + (kPpds / c.ppd).string() +
                                    "' -m application/vnd.cups-raster " + c.options + " '" +
                                    png.string() + "' > '" + out.string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << c.why << ": " << command;
        const int fd = ::open(out.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << c.why;
        cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
        ASSERT_NE(raster, nullptr) << c.why;
        // Zeroed first, so that after a failed read the checks below compare with zeros and not
        // with leftover memory.
        cups_page_header2_t header{};
        EXPECT_EQ(cupsRasterReadHeader2(raster, &header), 1u) << c.why;
        EXPECT_EQ(header.cupsBitsPerColor, 8u) << c.why;
        EXPECT_EQ(header.cupsBitsPerPixel, 8u) << c.why;
        EXPECT_EQ(header.cupsNumColors, 1u) << c.why;
        EXPECT_EQ(header.cupsColorSpace, CUPS_CSPACE_K) << c.why;
        EXPECT_EQ(header.cupsColorOrder, CUPS_ORDER_CHUNKED) << c.why;
        EXPECT_EQ(header.HWResolution[0], c.xdpi) << c.why;
        EXPECT_EQ(header.HWResolution[1], c.ydpi) << c.why;
        EXPECT_EQ(header.cupsBytesPerLine, header.cupsWidth) << c.why;
        // Ends the raster stream but leaves the descriptor open, so close has to follow. The next
        // case writes over the same page.ras.
        cupsRasterClose(raster);
        ::close(fd);
    }
}

}  // namespace
