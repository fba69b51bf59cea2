// rasterwrite: writes CUPS raster streams for tests and demonstrations, with
// libcups' own raster writer. Pages come from generated patterns or from
// binary PGM images; every header field the filter looks at can be set, and
// the raw size fields can be made to lie about the data that follows.
#include <cups/raster.h>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

// Turns the command line into a list of page groups and writes their pages, in order, to one
// descriptor. parse fills Settings, with each new group starting as a copy of the one before; main
// opens the output and hands the groups one by one to writeGroup. That settles the pixel size,
// builds one header for the group and, for each page, draws rows of ink from a new PageSource and
// packs them with packRow. Ink from 0 to 255 is the common form between patterns or images and the
// sample format. Functions report errors through fail and pass failure up, and the first one ends
// the run.
constexpr const char* kUsage = R"(Usage: rasterwrite [OPTION]... [--next OPTION...]...
Writes a CUPS raster stream with libcups' raster writer: version 3
(uncompressed), or version 2 with --compressed.

Pages are given in groups. Each --next starts a new group that inherits every
setting of the group before it except --pages, --data-bytes and the --raw-*
fields.

Stream:
  -o, --output FILE        write to FILE instead of standard output
  -z, --compressed         compressed stream (CUPS_RASTER_WRITE_COMPRESSED)
  -h, --help               this text

Page group:
  -n, --pages N            pages in this group (default 1)
  -r, --resolution X[xY]   dots per inch, HWResolution (default 300)
      --size W,H           page size in points (PageSize, cupsPageSize); also
                           the pixel size unless --pixels or --pgm gives it
      --pixels W,H         pixel size: cupsWidth, cupsHeight (default 720,360)
      --page-size-name S   cupsPageSizeName (up to 63 bytes)
      --media-type S       MediaType (up to 63 bytes)
      --copies N           NumCopies (default 1)
      --collate            Collate on
      --color-space N      cupsColorSpace number (default 3, K: 0 no ink,
                           255 full ink)
      --bits N             cupsBitsPerColor: 1, 2, 4, 8 (default) or 16
      --color-order N      cupsColorOrder (default 0, chunky)
  -p, --pattern NAME       blank, black, gray, stripes (vertical), bands
                           (horizontal), checker, gradient (default, no ink
                           at the left to full ink at the right), text, random,
                           photo (soft gradients with grain: every dot gray)
      --level N            ink of the gray pattern, 0-255 (default 128)
      --cell N             stripe, band and checker size in pixels; glyph
                           scale of the text pattern (default 8)
      --seed N             seed of the random and text patterns (default 1)
      --pgm FILE           image from a binary PGM (P5, maxval up to 255):
                           dark pixels print; the pixel size is the image's
                           unless --pixels crops or pads it

Raw header fields, for streams whose header lies about their data. When any
is given the header carries these values as they are and exactly
--data-bytes bytes of the page's pattern (default 0) follow it unencoded:
      --raw-width N        cupsWidth
      --raw-height N       cupsHeight
      --raw-bytes-per-line N
                           cupsBytesPerLine
      --raw-bits-per-color N
                           cupsBitsPerColor
      --raw-bits-per-pixel N
                           cupsBitsPerPixel
      --data-bytes N       bytes after the header

Examples:
  rasterwrite -o label.ras --size 176,85 --page-size-name 62x29mm -p text
  rasterwrite -z -p checker -n 2 --next --pixels 720,100 -p black > two.ras
  rasterwrite --raw-bytes-per-line 0 --data-bytes 50 -o broken.ras
)";

// Settings of one group of pages.
struct Group {
    std::uint32_t pages = 1;
    std::uint32_t xdpi = 300;
    std::uint32_t ydpi = 300;
    // Width and height in points. It always feeds the page size fields, but decides the pixel size
    // only when neither pixels nor an image does.
    std::optional<std::pair<double, double>> sizePt;
    // Unset means that the size comes from the image, from sizePt or from the built-in default, so
    // that endGroup can drop an inherited value by resetting it.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pixels;
    std::string pageSizeName;
    std::string mediaType;
    std::uint32_t copies = 1;
    bool collate = false;
    std::uint32_t colorSpace = CUPS_CSPACE_K;
    std::uint32_t bits = 8;
    std::uint32_t colorOrder = CUPS_ORDER_CHUNKED;
    std::string pattern = "gradient";
    std::uint32_t level = 128;
    std::uint32_t cell = 8;
    std::uint32_t seed = 1;
    std::string pgmPath;

    // Each one is optional so that 0 can be a deliberate value: an unset field keeps the computed
    // header value, a set one replaces it.
    std::optional<std::uint32_t> rawWidth, rawHeight, rawBytesPerLine, rawBitsPerColor,
        rawBitsPerPixel;
    std::uint64_t dataBytes = 0;

    // True as soon as one header field is overridden, even with the value it would have had.
    // dataBytes does not switch raw mode on by itself.
    bool raw() const {
        return rawWidth || rawHeight || rawBytesPerLine || rawBitsPerColor || rawBitsPerPixel;
    }
};

// A loaded PGM image: lightness samples scaled to 0 (black) .. 255 (white).
struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> gray;
};

void fail(const std::string& message) {
    std::fprintf(stderr, "rasterwrite: %s\n", message.c_str());
}

// Succeeds only when the whole text is one number that fits T: "12a", an empty text, a leading
// space or plus sign, and an overflow all fail, as does a minus sign for the unsigned types used
// here. On failure value may already have been changed, as "12a" stores 12 first, so callers must
// test the result.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "A,B" (or "AxB" with `separator` 'x').
template <typename T>
bool parsePair(std::string_view text, char separator, T& a, T& b) {
    // Splits at the first separator, so a second one lands in the right half and makes it fail. a
    // may be overwritten even when b turns out to be bad.
    const auto at = text.find(separator);
    return at != std::string_view::npos && parseNumber(text.substr(0, at), a) &&
           parseNumber(text.substr(at + 1), b);
}

// Accepts finite values above zero only. strtod needs a terminated string, and the view may be
// just the part of an argument before the comma, hence the copy. Comparing end with the end of the
// copy rejects trailing text.
bool parseDouble(std::string_view text, double& value) {
    const std::string copy(text);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(value) && value > 0;
}

// Reads the next PGM header token, skipping white space and comments.
bool pgmToken(const std::string& data, std::size_t& at, std::uint32_t& value) {
    // White space and comments may alternate in any number, so the loop goes on until neither is
    // found. A comment stops at its newline, which the next round skips as white space.
    while (at < data.size()) {
        if (data[at] == '#') {
            while (at < data.size() && data[at] != '\n') {
                ++at;
            }
        } else if (std::isspace(static_cast<unsigned char>(data[at]))) {
            ++at;
        } else {
            break;
        }
    }
    const std::size_t start = at;
    while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at]))) {
        ++at;
    }
    // No digits at all means failure, whether the data ended or another character stood there. On
    // success at is left on the byte after the number, which loadPgm relies on to find the start
    // of the samples.
    return at > start && parseNumber(std::string_view(data).substr(start, at - start), value);
}

// Reads the whole file into memory, checks the header and then rescales the samples. Each failure
// is reported here, so the caller only has to stop on an empty result.
std::optional<Image> loadPgm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot read " + path);
        return std::nullopt;
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Image image;
    std::uint32_t maxval = 0;
    std::size_t at = 2;
    // The order matters: the tokens must be read as width, height and maxval, each moving at
    // forward. The last two tests demand one white-space byte after maxval, because a sample byte
    // could otherwise be taken for part of the header.
    if (data.compare(0, 2, "P5") != 0 || !pgmToken(data, at, image.width) ||
        !pgmToken(data, at, image.height) || !pgmToken(data, at, maxval) || at >= data.size() ||
        !std::isspace(static_cast<unsigned char>(data[at]))) {
        fail(path + ": not a binary PGM (P5)");
        return std::nullopt;
    }
    ++at;  // the single white-space byte before the samples
    // maxval is a divisor below, so zero must be refused here. Above 255 a PGM sample takes two
    // bytes, which the loop below does not read.
    if (maxval == 0 || maxval > 255 || image.width == 0 || image.height == 0 ||
        image.width > 0xFFFFFF || image.height > 0xFFFFFF) {
        fail(path + ": only 8-bit PGM images of 1 to 16777215 pixels a side");
        return std::nullopt;
    }
    // Widened before multiplying: two sides of up to 24 bits give a product of up to 48 bits, too
    // much for 32.
    const std::uint64_t size = std::uint64_t{image.width} * image.height;
    // at is at most data.size() here, so the subtraction cannot wrap. Bytes beyond the image are
    // ignored.
    if (data.size() - at < size) {
        fail(path + ": image data is short");
        return std::nullopt;
    }
    image.gray.resize(size);
    for (std::uint64_t i = 0; i < size; ++i) {
        const auto v = static_cast<unsigned char>(data[at + i]);
        // Scales to the full range: with maxval 15, a sample of 7 becomes 7 * 255 / 15 = 119 and
        // 15 becomes 255. Samples above maxval are clamped first, or the result could exceed a
        // byte.
        image.gray[i] =
            static_cast<std::uint8_t>(std::min<std::uint32_t>(v, maxval) * 255 / maxval);
    }
    return image;
}

// Colour components per pixel of a colour space.
std::uint32_t colorsOf(std::uint32_t space) {
    switch (space) {
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_CMY:
        case CUPS_CSPACE_YMC:
        case CUPS_CSPACE_CIEXYZ:
        case CUPS_CSPACE_CIELab:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            return 3;
        case CUPS_CSPACE_RGBA:
        case CUPS_CSPACE_CMYK:
        case CUPS_CSPACE_YMCK:
        case CUPS_CSPACE_KCMY:
        case CUPS_CSPACE_GMCK:
        case CUPS_CSPACE_GMCS:
        case CUPS_CSPACE_RGBW:
            return 4;
        case CUPS_CSPACE_KCMYcm:
            return 6;
        default:
            // The numbered spaces are consecutive, so the distance from the first gives the
            // component count: CUPS_CSPACE_ICC1 gives 1 and the space two places after it gives 3.
            // The device spaces below work the same way.
            if (space >= CUPS_CSPACE_ICC1 && space <= CUPS_CSPACE_ICCF) {
                return space - CUPS_CSPACE_ICC1 + 1;
            }
            if (space >= CUPS_CSPACE_DEVICE1 && space <= CUPS_CSPACE_DEVICEF) {
                return space - CUPS_CSPACE_DEVICE1 + 1;
            }
            // Single-component spaces and unknown numbers both end here, so an odd --color-space
            // value still yields a usable row size.
            return 1;
    }
}

// Colour spaces whose values are light (0 dark), not ink.
bool isAdditive(std::uint32_t space) {
    switch (space) {
        case CUPS_CSPACE_W:
        case CUPS_CSPACE_RGB:
        case CUPS_CSPACE_RGBA:
        case CUPS_CSPACE_RGBW:
        case CUPS_CSPACE_SW:
        case CUPS_CSPACE_SRGB:
        case CUPS_CSPACE_ADOBERGB:
            return true;
        default:
            return false;
    }
}

// Scrambles the bits of x so that neighbouring inputs give unrelated outputs. It keeps no state,
// so text and photo get the same value for a pixel in whatever order pixels are asked for.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    return x ^ (x >> 33);
}

// Ink (0 none .. 255 full) of every pixel of one page, row by row.
class PageSource {
  public:
    // Keeps a reference to the group and a pointer to the image, so both must outlive this object.
    // image may be null, which selects the group's pattern.
    PageSource(const Group& group, const Image* image, std::uint32_t width)
        : g_(group), image_(image), width_(width), random_(group.seed) {}

    // Ink of row y (rows past the page continue the pattern; past an image, blank).
    void row(std::uint32_t y, std::vector<std::uint8_t>& ink) {
        // The caller's buffer is resized here and can be reused from row to row. Rows should be
        // asked for once each and from the top, since the random pattern draws from its generator
        // pixel by pixel.
        ink.assign(width_, 0);
        const std::uint32_t cell = std::max<std::uint32_t>(g_.cell, 1);
        for (std::uint32_t x = 0; x < width_; ++x) {
            ink[x] = pixel(x, y, cell);
        }
    }

  private:
    std::uint8_t pixel(std::uint32_t x, std::uint32_t y, std::uint32_t cell) {
        // An image takes precedence over the pattern name. Lightness is turned into ink by
        // subtracting from 255; pixels outside the image get no ink, which pads a page larger than
        // the image, while a smaller page crops it at the right and bottom.
        if (image_ != nullptr) {
            return x < image_->width && y < image_->height
                       ? static_cast<std::uint8_t>(
                             255 - image_->gray[std::uint64_t{y} * image_->width + x])
                       : 0;
        }
        const std::string& p = g_.pattern;
        if (p == "black") {
            return 255;
        }
        if (p == "gray") {
            // The cast loses nothing because parse limits level to 255.
            return static_cast<std::uint8_t>(g_.level);
        }
        if (p == "stripes") {
            return (x / cell) % 2 == 0 ? 255 : 0;
        }
        if (p == "bands") {
            return (y / cell) % 2 == 0 ? 255 : 0;
        }
        if (p == "checker") {
            // The sum of the cell indexes alternates in both directions. With cell 8, pixel (0,0)
            // is ink, (8,0) has sum 1 and is blank, and (8,8) has sum 2 and is ink again.
            return (x / cell + y / cell) % 2 == 0 ? 255 : 0;
        }
        if (p == "gradient") {
            // Dividing by width - 1 makes the last pixel exactly 255: at width 720, x = 360 gives
            // 91800 / 719 = 127 and x = 719 gives 255. A width of 1 would divide by zero, so it is
            // treated apart.
            return width_ <= 1 ? 255
                               : static_cast<std::uint8_t>(std::uint64_t{x} * 255 / (width_ - 1));
        }
        if (p == "random") {
            // Takes the top 8 bits of the 32-bit generator output.
            return static_cast<std::uint8_t>(random_() >> 24);
        }
        if (p == "text") {
            return text(x, y, cell);
        }
        if (p == "photo") {
            return photo(x, y);
        }
        return 0;  // blank
    }

    // Lines of 5x7 blocky glyphs with spaces between words, scaled by cell / 4.
    std::uint8_t text(std::uint32_t x, std::uint32_t y, std::uint32_t cell) const {
        // The size of one glyph dot in pixels. The default cell 8 gives s = 2: a margin of 4
        // pixels, glyphs of 10 by 14 pixels, a new column every 12 pixels and a new line every 20.
        // Cells below 8 all give 1.
        const std::uint32_t s = std::max<std::uint32_t>(cell / 4, 1);
        const std::uint32_t margin = 2 * s;
        // This test must come before the subtractions below, which are unsigned and would wrap
        // inside the margin. Since x is below width_, passing it also means that width_ - margin
        // cannot wrap.
        if (x < margin || y < margin) {
            return 0;
        }
        const std::uint32_t gx = (x - margin) / s, gy = (y - margin) / s;
        const std::uint32_t line = gy / 10, column = gx / 6;
        const std::uint32_t dx = gx % 6, dy = gy % 10;
        // Blank are the sixth dot column between glyphs, the three dot rows between lines, and a
        // strip at the right edge of the page.
        if (dx >= 5 || dy >= 7 || (x - margin) / s + 6 > (width_ - margin) / s) {
            return 0;
        }
        // One hash for each character cell, built from seed, line and column, so all pixels of a
        // glyph agree on its shape and on whether it is a space. About one cell in seven is a
        // space.
        const std::uint64_t h =
            mix((std::uint64_t{g_.seed} << 40) ^ (std::uint64_t{line} << 20) ^ column);
        if (h % 7 == 0) {
            return 0;  // a space between words
        }
        // The 35 dots of a glyph are bits 0 to 34 of a second hash, numbered row by row: dx = 2,
        // dy = 1 reads bit 7. Hashing again separates the dots from the test for a space.
        return (mix(h) >> (dy * 5 + dx)) & 1 ? 255 : 0;
    }

    // A photograph's tones: broad soft shading, a finer ripple, and grain of
    // a few levels, clipped at no ink and full ink like highlights and
    // shadows; the seed shifts the shading.
    std::uint8_t photo(std::uint32_t x, std::uint32_t y) const {
        const double phase = g_.seed * 0.7;
        const double shade = 80 * std::sin(x / 45.0 + phase) * std::cos(y / 70.0);
        const double ripple = 40 * std::sin((x + 1.7 * y) / 23.0);
        const auto grain =
            static_cast<double>(mix((std::uint64_t{g_.seed} << 48) ^ (std::uint64_t{y} << 24) ^ x) %
                                25) -
            12;
        // The terms can reach 128 + 80 + 40 + 12 = 260 or fall to -4, so the sum must be clamped
        // before the cast or highlights and shadows would wrap round.
        return static_cast<std::uint8_t>(
            std::clamp(std::lround(128 + shade + ripple + grain), 0L, 255L));
    }

    // A reference, not a copy: pixel reads the settings through it for each pixel.
    const Group& g_;
    const Image* image_;
    std::uint32_t width_;
    // Seeded in the constructor. writeGroup makes a new source for each page, so the pages of one
    // group show the same random dots.
    std::mt19937 random_;
};

// Packs one row of ink into samples of the header's colour space and depth.
void packRow(const std::vector<std::uint8_t>& ink, std::uint32_t colors, std::uint32_t bits,
             bool additive, std::vector<std::uint8_t>& out) {
    // Rounds up to whole bytes, by the same formula as bytesPerLine in writeGroup: 10 one-bit
    // pixels take 17 / 8 = 2 bytes. The zero fill is needed because samples are ORed in, and it
    // leaves the padding bits at 0.
    out.assign((std::uint64_t{ink.size()} * colors * bits + 7) / 8, 0);
    std::uint64_t bit = 0;
    for (const std::uint8_t v : ink) {
        const std::uint8_t value = additive ? static_cast<std::uint8_t>(255 - v) : v;
        // Every component of the pixel gets the same value, one after the other.
        for (std::uint32_t c = 0; c < colors; ++c) {
            if (bits == 16) {
                // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 0
                // stays 0.
                const auto wide = static_cast<std::uint16_t>(value * 257);
                std::memcpy(&out[bit / 8], &wide, 2);  // the writer's own byte order
            } else {
                // Keeps the top bits of the value and fills each byte from its high end. With 1
                // bit, 127 gives 0 and 128 gives 1; with 2 bits, the third sample has bit = 4 and
                // is shifted left by 2. Depths of 1, 2, 4 and 8 divide 8, so a sample never
                // crosses a byte.
                const std::uint32_t sample = value >> (8 - bits);
                out[bit / 8] |= static_cast<std::uint8_t>(sample << (8 - bits - bit % 8));
            }
            bit += bits;
        }
    }
}

// Writes every page of a group; false on failure.
bool writeGroup(cups_raster_t* raster, int fd, const Group& g) {
    std::optional<Image> image;
    if (!g.pgmPath.empty()) {
        image = loadPgm(g.pgmPath);
        if (!image) {
            return false;
        }
    }
    // The size comes from the first of these that is present: explicit pixels, the image, the page
    // size in points, then this default. At 300 dpi a size of 176,85 points gives 733 by 354
    // pixels.
    std::uint32_t width = 720, height = 360;
    if (g.pixels) {
        std::tie(width, height) = *g.pixels;
    } else if (image) {
        width = image->width;
        height = image->height;
    } else if (g.sizePt) {
        width = static_cast<std::uint32_t>(std::lround(g.sizePt->first * g.xdpi / 72.0));
        height = static_cast<std::uint32_t>(std::lround(g.sizePt->second * g.ydpi / 72.0));
    }
    const std::uint32_t colors = colorsOf(g.colorSpace);
    const std::uint64_t bytesPerLine = (std::uint64_t{width} * colors * g.bits + 7) / 8;
    // Checks the real geometry, before any raw override, so raw groups must pass it as well: their
    // rows are generated at this width. It also keeps bytesPerLine within 32 bits for the header
    // cast below.
    if (width == 0 || height == 0 || width > 0xFFFFFF || height > 0xFFFFFF ||
        bytesPerLine > (16u << 20)) {
        fail("page of " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels is outside what CUPS accepts (use the --raw-* fields for that)");
        return false;
    }

    cups_page_header2_t h;
    // Clears the header so that fields not set below, including the lower left corner of the
    // bounding box, are written as zero.
    std::memset(&h, 0, sizeof h);
    h.HWResolution[0] = g.xdpi;
    h.HWResolution[1] = g.ydpi;
    // Without --size the page size is worked back from the pixels: 720 at 300 dpi is 172.8 points,
    // kept as such in cupsPageSize and rounded to 173 in PageSize. parse refuses a zero
    // resolution, which would be a divisor here.
    const double wPt = g.sizePt ? g.sizePt->first : width * 72.0 / g.xdpi;
    const double hPt = g.sizePt ? g.sizePt->second : height * 72.0 / g.ydpi;
    h.PageSize[0] = static_cast<unsigned>(std::lround(wPt));
    h.PageSize[1] = static_cast<unsigned>(std::lround(hPt));
    h.cupsPageSize[0] = static_cast<float>(wPt);
    h.cupsPageSize[1] = static_cast<float>(hPt);
    h.ImagingBoundingBox[2] = h.PageSize[0];
    h.ImagingBoundingBox[3] = h.PageSize[1];
    std::snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", g.pageSizeName.c_str());
    std::snprintf(h.MediaType, sizeof h.MediaType, "%s", g.mediaType.c_str());
    h.NumCopies = g.copies;
    h.Collate = g.collate ? CUPS_TRUE : CUPS_FALSE;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsColorSpace = static_cast<cups_cspace_t>(g.colorSpace);
    h.cupsColorOrder = static_cast<cups_order_t>(g.colorOrder);
    h.cupsBitsPerColor = g.bits;
    h.cupsBitsPerPixel = g.bits * colors;
    h.cupsBytesPerLine = static_cast<unsigned>(bytesPerLine);
    h.cupsNumColors = colors;
    // The overrides come last, so they change only the header. width, colors and g.bits keep their
    // real values and still shape the generated rows.
    if (g.rawWidth)
        h.cupsWidth = *g.rawWidth;
    if (g.rawHeight)
        h.cupsHeight = *g.rawHeight;
    if (g.rawBytesPerLine)
        h.cupsBytesPerLine = *g.rawBytesPerLine;
    if (g.rawBitsPerColor)
        h.cupsBitsPerColor = *g.rawBitsPerColor;
    if (g.rawBitsPerPixel)
        h.cupsBitsPerPixel = *g.rawBitsPerPixel;

    std::vector<std::uint8_t> ink, packed;
    for (std::uint32_t page = 0; page < g.pages; ++page) {
        if (!cupsRasterWriteHeader2(raster, &h)) {
            fail("cannot write a page header");
            return false;
        }
        PageSource source(g, image ? &*image : nullptr, width);
        if (g.raw()) {
            // libcups' pixel writer trusts the header (it divides by
            // cupsBytesPerLine): the bytes go to the descriptor as they are.
            std::uint64_t left = g.dataBytes;
            // Runs on dataBytes, not on the page height, and cuts the last row short. With
            // 720-byte rows, 1000 bytes are the whole first row and 280 bytes of the second; with
            // 0 nothing follows the header.
            for (std::uint32_t y = 0; left > 0; ++y) {
                source.row(y, ink);
                packRow(ink, colors, g.bits, isAdditive(g.colorSpace), packed);
                const auto n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, packed.size()));
                // write may accept only part of the data, so the rest is offered again from where
                // it stopped.
                for (std::size_t done = 0; done < n;) {
                    const ssize_t w = write(fd, packed.data() + done, n - done);
                    if (w <= 0) {
                        fail("cannot write the data");
                        return false;
                    }
                    done += static_cast<std::size_t>(w);
                }
                left -= n;
            }
            continue;
        }
        for (std::uint32_t y = 0; y < height; ++y) {
            source.row(y, ink);
            packRow(ink, colors, g.bits, isAdditive(g.colorSpace), packed);
            // packed holds exactly one line as the header declares it, since both sizes come from
            // the same formula. A smaller count than asked for means the line was not fully
            // written.
            if (cupsRasterWritePixels(raster, packed.data(), static_cast<unsigned>(packed.size())) <
                packed.size()) {
                fail("cannot write the pixels");
                return false;
            }
        }
    }
    return true;
}

enum Option {
    // Starts above the range of a character, so that options without a short form cannot collide
    // with letters such as 'o' in the switch.
    kSize = 256,
    kPixels,
    kPageSizeName,
    kMediaType,
    kCopies,
    kCollate,
    kColorSpace,
    kBits,
    kColorOrder,
    kLevel,
    kCell,
    kSeed,
    kPgm,
    kNext,
    kRawWidth,
    kRawHeight,
    kRawBytesPerLine,
    kRawBitsPerColor,
    kRawBitsPerPixel,
    kDataBytes,
};

// The last field is the value getopt_long returns: the short letter where there is one, so both
// spellings reach the same case. parse also searches this table for the option name in its
// messages, and the row of zeros ends it for getopt_long.
const option kOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"compressed", no_argument, nullptr, 'z'},
    {"help", no_argument, nullptr, 'h'},
    {"pages", required_argument, nullptr, 'n'},
    {"resolution", required_argument, nullptr, 'r'},
    {"pattern", required_argument, nullptr, 'p'},
    {"size", required_argument, nullptr, kSize},
    {"pixels", required_argument, nullptr, kPixels},
    {"page-size-name", required_argument, nullptr, kPageSizeName},
    {"media-type", required_argument, nullptr, kMediaType},
    {"copies", required_argument, nullptr, kCopies},
    {"collate", no_argument, nullptr, kCollate},
    {"color-space", required_argument, nullptr, kColorSpace},
    {"bits", required_argument, nullptr, kBits},
    {"color-order", required_argument, nullptr, kColorOrder},
    {"level", required_argument, nullptr, kLevel},
    {"cell", required_argument, nullptr, kCell},
    {"seed", required_argument, nullptr, kSeed},
    {"pgm", required_argument, nullptr, kPgm},
    {"next", no_argument, nullptr, kNext},
    {"raw-width", required_argument, nullptr, kRawWidth},
    {"raw-height", required_argument, nullptr, kRawHeight},
    {"raw-bytes-per-line", required_argument, nullptr, kRawBytesPerLine},
    {"raw-bits-per-color", required_argument, nullptr, kRawBitsPerColor},
    {"raw-bits-per-pixel", required_argument, nullptr, kRawBitsPerPixel},
    {"data-bytes", required_argument, nullptr, kDataBytes},
    {nullptr, 0, nullptr, 0},
};

// Must list the same names as PageSource::pixel, which draws an unknown name as blank instead of
// reporting it.
bool isPattern(std::string_view name) {
    for (const char* p : {"blank", "black", "gray", "stripes", "bands", "checker", "gradient",
                          "text", "random", "photo"}) {
        if (name == p) {
            return true;
        }
    }
    return false;
}

struct Settings {
    std::string output;
    bool compressed = false;
    std::vector<Group> groups;
};

// Parses the command line; returns the exit status to end with, if any.
std::optional<int> parse(int argc, char** argv, Settings& s) {
    // The first group exists before any option is read, so groups.back() is valid throughout and a
    // run without options writes one default page.
    s.groups.emplace_back();
    // What this group set itself, to decide where its pixel size comes from.
    bool sizeHere = false, pixelsHere = false, pgmHere = false;
    // A size or image given in this group outranks a pixel size inherited from the one before.
    // After --pixels 720,100 --next --size 176,85 the inherited 720 by 100 is dropped and
    // writeGroup computes the size from the points. It runs only when the group is complete, so
    // the order of options within it does not matter.
    auto endGroup = [&] {
        Group& g = s.groups.back();
        if ((sizeHere || pgmHere) && !pixelsHere) {
            g.pixels.reset();
        }
    };
    auto bad = [](const char* option, const char* value) {
        fail(std::string("bad value for --") + option + ": \"" + value + "\"");
        return 2;
    };
    int c = 0;
    int index = 0;
    while ((c = getopt_long(argc, argv, "o:zhn:r:p:", kOptions, &index)) != -1) {
        // Fetched anew for each option, because push_back under --next can move the groups and
        // leave an older reference dangling.
        Group& g = s.groups.back();
        const std::string_view arg = optarg != nullptr ? optarg : "";
        const char* name = nullptr;
        // Finds the long name for error messages, even when the short form was typed. It stays
        // null for an unknown option, which goes to the default case and does not use it.
        for (const option& o : kOptions) {
            if (o.name != nullptr && o.val == c) {
                name = o.name;
            }
        }
        std::uint32_t n = 0;
        switch (c) {
            case 'o':
                s.output = optarg;
                break;
            case 'z':
                s.compressed = true;
                break;
            case 'h':
                std::fputs(kUsage, stdout);
                return 0;
            case 'n':
                if (!parseNumber(arg, g.pages))
                    return bad(name, optarg);
                break;
            case 'r':
                // "600x300" sets the two separately and "600" sets both. Text that contains an x
                // but fails as a pair also fails as a single number, so a half-stored pair ends in
                // the error.
                if (parsePair(arg, 'x', g.xdpi, g.ydpi)) {
                } else if (parseNumber(arg, n)) {
                    g.xdpi = g.ydpi = n;
                } else {
                    return bad(name, optarg);
                }
                if (g.xdpi == 0 || g.ydpi == 0)
                    return bad(name, optarg);
                break;
            case 'p':
                if (!isPattern(arg))
                    return bad(name, optarg);
                g.pattern = optarg;
                // Choosing a pattern also drops an image, inherited or given earlier in this
                // group, since pixel would otherwise prefer the image. The reverse needs no such
                // step.
                g.pgmPath.clear();
                pgmHere = false;
                break;
            case kSize: {
                const auto at = arg.find(',');
                double w = 0, h = 0;
                if (at == std::string_view::npos || !parseDouble(arg.substr(0, at), w) ||
                    !parseDouble(arg.substr(at + 1), h)) {
                    return bad(name, optarg);
                }
                g.sizePt = {w, h};
                sizeHere = true;
                break;
            }
            case kPixels: {
                std::uint32_t w = 0, h = 0;
                if (!parsePair(arg, ',', w, h))
                    return bad(name, optarg);
                g.pixels = {w, h};
                pixelsHere = true;
                break;
            }
            case kPageSizeName:
            case kMediaType:
                // The header fields hold 64 bytes including the terminator, so a longer name would
                // be cut by snprintf in writeGroup.
                if (arg.size() > 63)
                    return bad(name, optarg);
                (c == kPageSizeName ? g.pageSizeName : g.mediaType) = optarg;
                break;
            case kCopies:
                if (!parseNumber(arg, g.copies))
                    return bad(name, optarg);
                break;
            case kCollate:
                g.collate = true;
                break;
            case kColorSpace:
                if (!parseNumber(arg, g.colorSpace))
                    return bad(name, optarg);
                break;
            case kBits:
                if (!parseNumber(arg, n) || (n != 1 && n != 2 && n != 4 && n != 8 && n != 16)) {
                    return bad(name, optarg);
                }
                g.bits = n;
                break;
            case kColorOrder:
                if (!parseNumber(arg, g.colorOrder))
                    return bad(name, optarg);
                break;
            case kLevel:
                if (!parseNumber(arg, n) || n > 255)
                    return bad(name, optarg);
                g.level = n;
                break;
            case kCell:
                if (!parseNumber(arg, n) || n == 0)
                    return bad(name, optarg);
                g.cell = n;
                break;
            case kSeed:
                if (!parseNumber(arg, g.seed))
                    return bad(name, optarg);
                break;
            case kPgm:
                g.pgmPath = optarg;
                pgmHere = true;
                break;
            case kNext: {
                // Settles the pixel size of the finished group first, so that the copy below
                // inherits the result.
                endGroup();
                Group next = s.groups.back();
                next.pages = 1;
                next.rawWidth.reset();
                next.rawHeight.reset();
                next.rawBytesPerLine.reset();
                next.rawBitsPerColor.reset();
                next.rawBitsPerPixel.reset();
                next.dataBytes = 0;
                s.groups.push_back(next);
                // These flags describe one group only. Left set, they would make an inherited
                // pixel size look like the new group's own choice, or drop it for no reason.
                sizeHere = pixelsHere = pgmHere = false;
                break;
            }
            case kRawWidth:
            case kRawHeight:
            case kRawBytesPerLine:
            case kRawBitsPerColor:
            case kRawBitsPerPixel: {
                if (!parseNumber(arg, n))
                    return bad(name, optarg);
                auto& field = c == kRawWidth          ? g.rawWidth
                              : c == kRawHeight       ? g.rawHeight
                              : c == kRawBytesPerLine ? g.rawBytesPerLine
                              : c == kRawBitsPerColor ? g.rawBitsPerColor
                                                      : g.rawBitsPerPixel;
                field = n;
                break;
            }
            case kDataBytes:
                if (!parseNumber(arg, g.dataBytes))
                    return bad(name, optarg);
                break;
            default:
                std::fputs("Try 'rasterwrite --help'.\n", stderr);
                return 2;
        }
    }
    endGroup();
    if (optind < argc) {
        fail(std::string("unexpected argument \"") + argv[optind] + "\"");
        return 2;
    }
    return std::nullopt;
}

// Lets unique_ptr end the raster stream. It is not called for a null pointer, so a failed open
// needs no special care.
struct RasterCloser {
    void operator()(cups_raster_t* r) const { cupsRasterClose(r); }
};

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    // Tests whether a status is present, not its value: --help returns 0, which must still end the
    // program here.
    if (const auto status = parse(argc, argv, settings)) {
        return *status;
    }
    int fd = STDOUT_FILENO;
    if (!settings.output.empty()) {
        fd = open(settings.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            fail("cannot create " + settings.output + ": " + std::strerror(errno));
            return 1;
        }
    }
    bool ok = true;
    {
        // The enclosing block ends the raster stream before the descriptor is closed below, so
        // that the library has finished with it by then.
        std::unique_ptr<cups_raster_t, RasterCloser> raster(cupsRasterOpen(
            fd, settings.compressed ? CUPS_RASTER_WRITE_COMPRESSED : CUPS_RASTER_WRITE));
        if (!raster) {
            fail("cannot start the raster stream");
            ok = false;
        }
        for (const Group& g : settings.groups) {
            // ok is tested first, which keeps a null raster from reaching writeGroup when the
            // stream could not be started.
            if (!ok || !writeGroup(raster.get(), fd, g)) {
                ok = false;
                break;
            }
        }
    }
    // Some write errors are reported only on closing, so a failure here changes the exit status.
    // Standard output was not opened here and is left open.
    if (fd != STDOUT_FILENO && close(fd) != 0) {
        ok = false;
    }
    return ok ? 0 : 1;
}
