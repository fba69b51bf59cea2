/*
 * Turns decoded commands and pages into listing lines, a summary, hex dumps of the dots, and PBM
 * or PNG files. The text functions only return strings and leave the printing to the caller.
 * describeSetting serves both the listing and the summary, so a setting reads the same in either.
 * The image writers ask pageDrawable first, take the dots from page.bitmap(), and report a failure
 * by returning false with a reason in why. The PBM keeps the dots as they are, while the PNG is
 * mirrored and inverted.
 */
#include "vldecode/report.h"

#include <png.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <memory>

namespace vldecode {

namespace {

// The mask keeps the result at two digits for wider arguments, so it fits the buffer; only the
// lowest byte is shown.
std::string hexByte(unsigned b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b & 0xFFu);
    return text;
}

// bit must have exactly one bit set: describeBits compares it for equality with one bit at a time,
// so a combined mask would never match.
struct BitName {
    unsigned bit;
    const char* name;
};

// The byte in hex, then the names of its set bits; bits without a name are
// shown in hex.
std::string describeBits(unsigned value, std::span<const BitName> names) {
    // With the table for cmdExtMode, 48 becomes "48 (cut at end, double resolution)"; with the one
    // for cmdMode, 41 becomes "41 (01, auto cut)". Zero gives just "00".
    std::string text = hexByte(value);
    std::string parts;
    // Goes from the lowest bit to the highest, so the order of the names does not depend on the
    // order of the table.
    for (unsigned bit = 0x01; bit <= 0x80; bit <<= 1) {
        if ((value & bit) == 0) {
            continue;
        }
        const char* name = nullptr;
        for (const BitName& n : names) {
            if (n.bit == bit) {
                name = n.name;
            }
        }
        parts += (parts.empty() ? "" : ", ") + (name ? std::string(name) : hexByte(bit));
    }
    return parts.empty() ? text : text + " (" + parts + ")";
}

constexpr BitName kModeBits[] = {{0x40, "auto cut"}, {0x80, "mirror"}};
constexpr BitName kExtModeBits[] = {
    {0x04, "half cut"}, {0x08, "cut at end"}, {0x10, "special tape"}, {0x40, "double resolution"}};

// The parser fills the line count and page kind for the RV form only and the halftone flag for the
// LX form only, so each form shows just its own fields.
std::string describePrintInfo(CommandKind kind, const PrintInformation& info) {
    std::string text = "flags " + hexByte(info.validFlags) + " type " + hexByte(info.mediaType) +
                       " width " + std::to_string(info.mediaWidth) + " length " +
                       std::to_string(info.mediaLength);
    if (kind == CommandKind::PrintInfoRV) {
        text += " lines " + std::to_string(info.rasterLines) +
                (info.pageKind == 0 ? " first page" : " next page");
    } else {
        text += " halftone " + std::to_string(info.halftone);
    }
    return text;
}

// The parameters of a page-start command.
std::string describeSetting(CommandKind kind, std::uint32_t value, const PrintInformation& info) {
    // The two print-information commands read info and ignore value; the others do the opposite. A
    // kind without parameters gives an empty text, which describeCommand uses to leave the column
    // out.
    switch (kind) {
        case CommandKind::ChangeMode:
            return hexByte(value);
        case CommandKind::PrintInfoRV:
        case CommandKind::PrintInfoLX:
            return describePrintInfo(kind, info);
        case CommandKind::Mode:
            return describeBits(value, kModeBits);
        case CommandKind::CutLabel:
            return std::to_string(value);
        case CommandKind::ExtMode:
            return describeBits(value, kExtModeBits);
        case CommandKind::SetMargin:
            return std::to_string(value) + " dots";
        case CommandKind::CompressionMode:
            return hexByte(value) + (value ? " (PackBits)" : " (off)");
        case CommandKind::PrintMode:
            return hexByte(value) + (value ? " (on)" : " (off)");
        case CommandKind::SetBps:
            return std::to_string(value);
        default:
            return "";
    }
}

std::string pageLines(const Page& page) {
    return std::to_string(page.lines()) + " lines of " + std::to_string(page.lineBytes) + " bytes";
}

// Counts the set bits: a row of F0 01 has 4 + 1 = 5 dots.
std::uint64_t rowDots(const std::vector<std::uint8_t>& row) {
    std::uint64_t n = 0;
    for (std::uint8_t b : row) {
        n += static_cast<unsigned>(std::popcount(b));
    }
    return n;
}

}  // namespace

// An image needs a height and a width, and the width is unknown when no line length is known. Both
// image writers refuse such a page, and a caller can ask first to tell it from a file error. why
// is written only when the result is false.
bool pageDrawable(const Page& page, std::string& why) {
    if (page.lines() == 0) {
        why = "page " + std::to_string(page.number) + " has no raster lines";
        return false;
    }
    if (page.lineBytes == 0) {
        why = "page " + std::to_string(page.number) +
              " has only blank lines and the stream shows no line length";
        return false;
    }
    return true;
}

// The page is optional. For a raster command with a page, the caller must already have added the
// row, because the text describes the last one in page->rows.
std::string describeCommand(const Command& cmd, const Page* page) {
    char offset[24];
    // The width of 10 lines up the names in a listing; larger offsets push them to the right. A
    // 64-bit number has at most 20 digits, so the buffer is large enough.
    std::snprintf(offset, sizeof offset, "%10llu", static_cast<unsigned long long>(cmd.offset));
    std::string params;
    const std::string where =
        page ? "page " + std::to_string(page->number) + " line " + std::to_string(page->lines())
             : "";
    switch (cmd.kind) {
        case CommandKind::Announcement:
            params = "FIFO path " + std::string(cmd.data.begin(), cmd.data.end()) + " (" +
                     std::to_string(cmd.data.size()) + " bytes)";
            break;
        case CommandKind::Invalid:
            // Uses the size and not the value, which the parser caps at UINT32_MAX for very long
            // runs.
            params = std::to_string(cmd.size) + " bytes of 00";
            break;
        case CommandKind::Print:
        case CommandKind::PrintFeeding:
            if (page) {
                params = "page " + std::to_string(page->number) + " printed" +
                         (cmd.kind == CommandKind::PrintFeeding ? " and fed" : "") + ": " +
                         pageLines(*page);
            }
            break;
        case CommandKind::Initialize:
        case CommandKind::StatusRequest:
            break;
        case CommandKind::ZeroRaster:
            params = where + ": blank";
            break;
        case CommandKind::RasterMonochrome:
        case CommandKind::RasterDCL: {
            params = where + ": ";
            if (cmd.kind == CommandKind::RasterDCL) {
                params += "divide " + hexByte(cmd.divide) + ", ";
                // The break below leaves the whole switch, so a blank line gets no byte or dot
                // count.
                if (cmd.divide == kBlankDivide) {
                    params += "blank";
                    break;
                }
            }
            // This is the length as sent. The PackBits length and the dots that follow come from
            // the page's row, so they describe the unpacked line.
            params += std::to_string(cmd.data.size()) + " data bytes";
            if (page) {
                if (page->compressed) {
                    params +=
                        ", PackBits to " + std::to_string(page->rows.back().size()) + " bytes";
                }
                params += ", " + std::to_string(rowDots(page->rows.back())) + " dots";
            }
            break;
        }
        default:
            params = describeSetting(cmd.kind, cmd.value, cmd.info);
            break;
    }
    std::string line = std::string(offset) + "  " + commandName(cmd.kind);
    // Commands without parameters end right after the name, with no trailing blanks.
    if (!params.empty()) {
        line += "  " + params;
    }
    return line;
}

// Lists the settings in the sequence of start.order and joins them with "; ". Each stored value is
// put back into the form a command carries, so that describeSetting can be used for both.
std::string describePageStart(const PageStart& start) {
    std::string text;
    for (CommandKind kind : start.order) {
        // Declared inside the loop so that one setting's value cannot carry over to the next.
        std::uint32_t value = 0;
        PrintInformation info;
        switch (kind) {
            case CommandKind::ChangeMode:
                value = start.changeMode.value_or(0);
                break;
            case CommandKind::PrintInfoRV:
                info = start.printInfoRV.value_or(info);
                break;
            case CommandKind::PrintInfoLX:
                info = start.printInfoLX.value_or(info);
                break;
            case CommandKind::Mode:
                value = start.mode.value_or(0);
                break;
            case CommandKind::CutLabel:
                value = start.cutLabel.value_or(0);
                break;
            case CommandKind::ExtMode:
                value = start.extMode.value_or(0);
                break;
            case CommandKind::SetMargin:
                value = start.margin.value_or(0);
                break;
            case CommandKind::CompressionMode:
                // The start settings hold a flag, while the command carries a byte: true becomes 2
                // and reads "02 (PackBits)".
                value = start.compression.value_or(false) ? 2 : 0;
                break;
            case CommandKind::PrintMode:
                // Likewise a flag here: true becomes 1 and reads "01 (on)".
                value = start.printMode.value_or(false) ? 1 : 0;
                break;
            case CommandKind::SetBps:
                value = start.bps.value_or(0);
                break;
            default:
                break;
        }
        text += (text.empty() ? "" : "; ") + std::string(commandName(kind)) + " " +
                describeSetting(kind, value, info);
    }
    return text.empty() ? "none" : text;
}

// Goes through all pages of the result, discarded ones included. Each has its own number, and a
// printed page shows its printed number as well, which is the one used in the image names and the
// dot dump.
std::string formatSummary(const DecodedStream& stream) {
    const StreamTotals& t = stream.totals;
    std::string text;
    text += "bytes: " + std::to_string(t.bytes) + "\n";
    text += "announcement: " + t.announcementPath.value_or("none") + "\n";
    text += "null bytes: " + std::to_string(t.nullBytes) + " in " + std::to_string(t.nullRuns) +
            (t.nullRuns == 1 ? " run\n" : " runs\n");
    text += "initializes: " + std::to_string(t.initializes) + "\n";
    text += "status requests: " + std::to_string(t.statusRequests) + "\n";
    text += "pages: " + std::to_string(t.printedPages) + " printed, " +
            std::to_string(t.discardedPages) + " discarded\n";
    for (const Page& page : stream.pages) {
        text += "page " + std::to_string(page.number) + ": ";
        // page.end names the command that closed the page, so it is shown for printed pages only;
        // the others get the fixed text.
        text += page.printed ? "printed page " + std::to_string(page.printedNumber) + " by " +
                                   commandName(page.end)
                             : std::string("discarded by cmdInitialize");
        text +=
            ", bytes " + std::to_string(page.offset) + "-" + std::to_string(page.endOffset) + "\n";
        text += "  start: " + describePageStart(page.start) + "\n";
        text += "  lines: " + pageLines(page) +
                (page.compressed ? ", PackBits" : ", uncompressed") + "\n";
        text += "  forms: " + std::to_string(page.forms.zero) + " cmdZeroRaster, " +
                std::to_string(page.forms.monochrome) + " cmdRasterMonochrome, " +
                std::to_string(page.forms.dcl) + " cmdRasterDCL, " +
                std::to_string(page.forms.blankDcl) + " blank cmdRasterDCL; " +
                std::to_string(page.forms.dataBytes) + " data bytes\n";
        text += "  dots: " + std::to_string(page.dots()) + "\n";
    }
    return text;
}

// Writes one text line per raster line with two digits per byte, so a line of 16 bytes takes 32
// characters. The heading carries the printed number, not the page number of the summary.
std::string formatPageDots(const Page& page) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = "page " + std::to_string(page.printedNumber) + ": " + pageLines(page) + "\n";
    for (std::size_t y = 0; y < page.lines(); ++y) {
        for (std::uint8_t b : page.row(y)) {
            // The high half comes first, so the leftmost dot is the top bit of the first digit: A5
            // is written as "A5".
            text += kHex[b >> 4];
            text += kHex[b & 0x0F];
        }
        text += '\n';
    }
    return text;
}

// Collects every printed page in one string, which can get large; formatPageDots lets a caller
// keep only one page in memory.
std::string formatDots(const DecodedStream& stream) {
    std::string text;
    for (const Page& page : stream.pages) {
        if (page.printed) {
            text += formatPageDots(page);
        }
    }
    return text;
}

bool writePagePbm(const Page& page, const std::filesystem::path& path, std::string& why) {
    if (!pageDrawable(page, why)) {
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The width is a whole number of bytes, so the rows need no padding bits and the bitmap can be
    // written in one piece.
    out << "P4\n" << page.lineBytes * 8 << ' ' << page.lines() << '\n';
    const std::vector<std::uint8_t> bits = page.bitmap();  // PBM: a set bit is black
    out.write(reinterpret_cast<const char*>(bits.data()),
              static_cast<std::streamsize>(bits.size()));
    // Closing writes out what is still buffered, so it has to come before the check. The stream
    // keeps its failure state, and this one test therefore covers opening, writing and closing.
    out.close();
    if (!out) {
        why = "cannot write " + path.string();
        return false;
    }
    return true;
}

// Builds the complete image first and only then lets libpng write it row by row. From setjmp on,
// an error inside libpng comes back through the branch below it, which frees the libpng
// structures.
bool writePagePng(const Page& page, const std::filesystem::path& path, std::string& why) {
    if (!pageDrawable(page, why)) {
        return false;
    }
    // Closes the file on each way out. It is created before setjmp, so it is still alive when
    // libpng jumps back, and the normal return then closes it.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (!file) {
        why = "cannot create " + path.string();
        return false;
    }
    // Without handlers of our own, libpng prints its messages to stderr and leaves through the
    // jump buffer.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // One test covers both failed allocations, because info is null as well when png is.
    // png_destroy_write_struct accepts a null structure.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        why = "out of memory for " + path.string();
        return false;
    }
    // The preview shows the label as it comes out of the printer: the head
    // lays the first dot of a raster line at the far edge, so each line is
    // drawn right to left. In a 1-bit gray PNG a 0 bit is black: invert the
    // dots. The image is made before libpng runs, because libpng reports
    // errors by jumping back to setjmp, past any destructor.
    const std::vector<std::uint8_t> dots = page.bitmap();
    // Starts as all zeros, which is all black; the loop below only has to set the bits where there
    // is no dot.
    std::vector<std::uint8_t> image(dots.size());
    const std::size_t lineDots = std::size_t{page.lineBytes} * 8;
    for (std::size_t y = 0; y < page.lines(); ++y) {
        const std::uint8_t* from = dots.data() + y * page.lineBytes;
        std::uint8_t* to = image.data() + y * page.lineBytes;
        for (std::size_t x = 0; x < lineDots; ++x) {
            // In a line of 2 bytes, x = 0 goes to dot 15, which is bit 01 of the second byte.
            const std::size_t mirrored = lineDots - 1 - x;
            // The top bit of a byte is its first dot, so x = 0 reads bit 7 and x = 7 reads bit 0.
            const bool dot = (from[x / 8] >> (7 - x % 8)) & 1;
            if (!dot) {
                to[mirrored / 8] |= static_cast<std::uint8_t>(0x80 >> (mirrored % 8));
            }
        }
    }
    // Returns 0 when called and non-zero when libpng jumps back here. It has to come before the
    // writing calls, as they need a valid place to jump to.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        why = "cannot write " + path.string();
        return false;
    }
    png_init_io(png, file.get());
    // At one bit per dot a row takes exactly lineBytes bytes, which is why the rows of the image
    // follow each other without gaps.
    png_set_IHDR(png, info, page.lineBytes * 8, static_cast<png_uint_32>(page.lines()), 1,
                 PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::size_t y = 0; y < page.lines(); ++y) {
        // Without interlacing one pass from top to bottom is enough.
        png_write_row(png, image.data() + y * page.lineBytes);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // The last bytes may still be in the buffer, and the result of the automatic fclose is lost,
    // so a write error has to be caught here.
    if (std::fflush(file.get()) != 0) {
        why = "cannot write " + path.string();
        return false;
    }
    return true;
}

}  // namespace vldecode
