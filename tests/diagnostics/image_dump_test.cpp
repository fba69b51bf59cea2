/*
 * Checks how pixel buffers become image files, and how a CUPS raster stream becomes a copy plus
 * one image per page. Files written by the code under test are read back with libpng, libtiff or
 * libjpeg into one common form, so the same comparisons serve the three formats. The ImageObj
 * tests work in the test process: an image is initialized, filled, and written when it is
 * terminated. The RasterDump tests write a stream, run the dump in a child process after
 * initDebug, and then look at the sandbox's debug directory from the parent.
 */
#include "diagnostics/image_dump.h"

#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diag_test_util.h"
#include "diagnostics/debug_mode.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// ---- Decoders ------------------------------------------------------------

// An image file read back: samples in order, 16-bit ones as their values.
struct Decoded {
    // Stays false unless a decoder reached its end, so a missing or broken file never passes for
    // an image. The order of the fields matters: the expected values in
    // FilesHoldThePixelsInEachFormat are given by position, as in {true, 1, 1, 1, 8, false,
    // {0x40}}.
    bool ok = false;
    unsigned width = 0;
    unsigned height = 0;
    int channels = 0;
    int bits = 0;
    bool alpha = false;
    // Row after row without padding, width * channels values to a row; a 16-bit sample takes one
    // element, not two.
    std::vector<unsigned> samples;
};

// libpng does not allow its error callback to return. The jump lands at the setjmp in decodePng,
// which cleans up and reports a failed decode.
void pngFail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
// Keeps libpng's warnings out of the test output; unlike an error, a warning lets the decoding go
// on.
void pngQuiet(png_structp, png_const_charp) {}

// Reads the PNG on `file`; the caller closes it.
Decoded decodePng(std::FILE* file) {
    Decoded out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    png_infop info = png_create_info_struct(png);
    // An error in the calls below comes back here. `png` and `info` were set before the setjmp and
    // are not changed after it, so they still hold their values; `out` may be half filled, so a
    // new empty Decoded is returned in its place.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Decoded{};
    }
    png_init_io(png, file);
    // The identity transform leaves the samples as the file has them: no alpha is dropped, no
    // depth reduced and no byte order changed. The checks thus see what was written and not what
    // libpng made of it.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.channels = png_get_channels(png, info);
    out.bits = png_get_bit_depth(png, info);
    out.alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
    png_bytepp rows = png_get_rows(png, info);
    for (unsigned y = 0; y < out.height; ++y) {
        for (unsigned i = 0; i < out.width * static_cast<unsigned>(out.channels); ++i) {
            // PNG stores 16-bit samples with the high byte first: 0x12 0x34 gives 0x1234. `i`
            // counts samples, so sample 3 of a 16-bit row lies at bytes 6 and 7. The other branch
            // takes one byte per sample, which fits a depth of 8 but not packed smaller ones.
            out.samples.push_back(out.bits == 16 ? (rows[y][2 * i] << 8) | rows[y][2 * i + 1]
                                                 : rows[y][i]);
        }
    }
    out.ok = true;
    // Also frees the rows that png_read_png allocated, so `rows` must not be used after this.
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// Runs a decoder on the file at `path`.
Decoded decodeFile(const fs::path& path, Decoded (*decode)(std::FILE*)) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return Decoded{};
    }
    // The decoders catch their libraries' errors inside themselves and return normally, so the
    // file is closed after a failed decode as well.
    Decoded out = decode(file);
    std::fclose(file);
    return out;
}

Decoded readPng(const fs::path& path) {
    return decodeFile(path, decodePng);
}

Decoded readTiff(const fs::path& path) {
    Decoded out;
    // Turns off libtiff's messages for the whole process, not just for this file; failures are
    // seen through the return values instead.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        return out;
    }
    // TIFFGetField writes through untyped variable arguments, so these types have to match the
    // tags exactly: 32 bits for the dimensions, 16 for the others. A wider or narrower variable
    // would compile and be filled wrongly.
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, channels = 0, extra = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels);
    // The defaulted form gives a count of 0 when the file has no such tag. `extraTypes` then
    // points to memory that belongs to `tiff`, so it is read before TIFFClose.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);
    out.width = width;
    out.height = height;
    out.bits = bits;
    out.channels = channels;
    // The count is tested first, so extraTypes[0] is read only when there is an entry. Alpha of
    // the associated kind, already multiplied into the colours, does not count.
    out.alpha = extra == 1 && extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) {
            TIFFClose(tiff);
            return Decoded{};
        }
        for (unsigned i = 0; i < width * channels; ++i) {
            if (bits == 16) {
                std::uint16_t v;
                // libtiff has already put 16-bit samples into host order, so the two bytes are
                // taken as they are, unlike in decodePng. memcpy avoids reading a 16-bit value
                // through a byte pointer.
                std::memcpy(&v, row.data() + 2 * i, 2);
                out.samples.push_back(v);
            } else {
                out.samples.push_back(row[i]);
            }
        }
    }
    TIFFClose(tiff);
    out.ok = true;
    return out;
}

struct JpegFail {
    // Has to stay the first member: libjpeg hands back a pointer to the manager, and error_exit
    // casts it to JpegFail to reach `jump`.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Reads the JPEG on `file`; the caller closes it.
Decoded decodeJpeg(std::FILE* file) {
    Decoded out;
    // Declared ahead of the setjmp, so that a jump out of libjpeg does not leave the scope of a
    // vector without running its destructor.
    std::vector<std::uint8_t> row;
    jpeg_decompress_struct info{};
    JpegFail errors{};
    // Fills the manager with libjpeg's defaults, so the two replacements must come after it. The
    // manager must also be in place before jpeg_create_decompress, which can itself report an
    // error.
    info.err = jpeg_std_error(&errors.manager);
    // The default handler ends the process, which would take the whole test program down with one
    // bad file. A replacement may not return to libjpeg, hence the jump.
    errors.manager.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<JpegFail*>(c->err)->jump, 1);
    };
    errors.manager.output_message = [](j_common_ptr) {};
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return Decoded{};
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    // The output dimensions are settled by jpeg_start_decompress; before that call they would not
    // be valid.
    out.width = info.output_width;
    out.height = info.output_height;
    out.channels = info.output_components;
    out.bits = 8;
    row.resize(out.width * static_cast<unsigned>(out.channels));
    // jpeg_read_scanlines advances output_scanline itself. The one row buffer is overwritten by
    // the next call, so its samples are appended within the loop.
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        out.samples.insert(out.samples.end(), row.begin(), row.end());
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    out.ok = true;
    return out;
}

Decoded readJpeg(const fs::path& path) {
    return decodeFile(path, decodeJpeg);
}

// ---- ImageObj ------------------------------------------------------------

TEST(ImageObj, RefusesWhatCannotBeAnImage) {
    vltest::TempDir tmp;
    const std::string url = (tmp.path() / "x.png").string();
    struct Case {
        const char* why;
        const char* url;
        std::uint64_t width, height;
        std::uint32_t type;
        // False passes a null pointer where the new image should be put.
        bool place;
    };
    // The two size cases need different checks. 0xffffff x 0xffffff pixels of 8 bytes come to
    // about 2^51 bytes, which fits 64 bits but no memory. 2^40 x 2^40 is 2^80, which is 0 modulo
    // 2^64, so a check made after multiplying would see a tiny image.
    const Case cases[] = {
        {"no URL", nullptr, 2, 2, 4, true},
        {"no place", url.c_str(), 2, 2, 4, false},
        {"no width", url.c_str(), 0, 2, 4, true},
        {"no height", url.c_str(), 2, 0, 4, true},
        {"type above 12", url.c_str(), 2, 2, 13, true},
        {"16M x 16M pixels of 8 bytes: no such page exists", url.c_str(), 0xffffff, 0xffffff, 9,
         true},
        {"a product that wraps around 64 bits", url.c_str(), std::uint64_t{1} << 40,
         std::uint64_t{1} << 40, 9, true},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ImageObj> image;
        EXPECT_EQ(InitializeImageObj(c.url, c.width, c.height, c.type, kImageFormatPng,
                                     c.place ? &image : nullptr),
                  -1)
            << c.why;
        // A refused call must leave the caller's pointer empty, so that no half-made image can be
        // used by mistake.
        EXPECT_EQ(image, nullptr) << c.why;
    }
    EXPECT_EQ(OutputImageData(nullptr, 0, 0, 1, 1, reinterpret_cast<const std::uint8_t*>("x")), -1);
    EXPECT_EQ(TerminateImageObj(nullptr), -1);
    EXPECT_EQ(getImageFileURL(nullptr), nullptr);
}

TEST(ImageObj, StoresPixelsByTheirType) {
    struct Case {
        const char* why;
        std::uint32_t type;
        std::uint64_t pixels;
        std::vector<std::uint8_t> source;
        std::vector<std::uint8_t> stored;  // the image row after storing
    };
    // The values can be followed by hand. Ink 100 is stored as 255 - 100 = 155, and the 16-bit ink
    // byte 0x34 as 0xcb. For one bit per pixel the highest bit comes first: 0xa0 sets pixels 0 and
    // 2, and 0x40 in the second byte sets pixel 9, so ten pixels use two source bytes but ten
    // stored ones.
    const Case cases[] = {
        {"RGB 8 gains an empty first byte",
         0,
         2,
         {10, 20, 30, 40, 50, 60},
         {0, 10, 20, 30, 0, 40, 50, 60}},
        {"XRGB 8 copied", 1, 1, {9, 10, 20, 30}, {9, 10, 20, 30}},
        {"ARGB 8 copied", 2, 1, {0x80, 1, 2, 3}, {0x80, 1, 2, 3}},
        {"RGBA 8 copied", 3, 1, {1, 2, 3, 0x80}, {1, 2, 3, 0x80}},
        {"grey copied", 4, 3, {0, 128, 255}, {0, 128, 255}},
        {"ink inverted: full ink is black", 5, 3, {0, 100, 255}, {255, 155, 0}},
        {"RGB 16 gains an empty first component",
         6,
         1,
         {1, 2, 3, 4, 5, 6},
         {0, 0, 1, 2, 3, 4, 5, 6}},
        {"XRGB 16 copied", 7, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"grey 16 copied", 10, 2, {0x34, 0x12, 0xff, 0x00}, {0x34, 0x12, 0xff, 0x00}},
        {"grey 16 ink: every bit flipped",
         11,
         2,
         {0x34, 0x12, 0xff, 0x00},
         {0xcb, 0xed, 0x00, 0xff}},
        {"one bit per pixel: set bits black, clear bits keep the fill",
         12,
         10,
         {0xa0, 0x40},
         {0, 255, 0, 255, 255, 255, 255, 255, 255, 0}},
    };
    vltest::TempDir tmp;
    const std::string url = (tmp.path() / "x.png").string();
    for (const Case& c : cases) {
        std::unique_ptr<ImageObj> image;
        // Two rows high although one is stored: with the data going to row 1, a wrong row offset
        // would damage row 0 or leave row 1 at its fill.
        ASSERT_EQ(InitializeImageObj(url.c_str(), c.pixels, 2, c.type, kImageFormatPng, &image), 0)
            << c.why;
        // Taken before the store, as the reference for row 0 in the last check.
        const std::vector<std::uint8_t> untouched = image->imageData;
        ASSERT_EQ(OutputImageData(image.get(), 0, 1, c.pixels, 1, c.source.data()), 0) << c.why;
        // The row length comes from the image itself, because the stored pixel may be larger than
        // the source pixel: two RGB 8 pixels are 6 bytes in the source and 8 in the image.
        const std::size_t rowBytes = image->imageData.size() / 2;
        EXPECT_EQ(
            std::vector<std::uint8_t>(image->imageData.begin() + rowBytes, image->imageData.end()),
            c.stored)
            << c.why;
        EXPECT_TRUE(std::equal(image->imageData.begin(), image->imageData.begin() + rowBytes,
                               untouched.begin()))
            << c.why << ": row 0 must keep the fill";
    }
}

TEST(ImageObj, NewImagesHoldTheFill) {
    vltest::TempDir tmp;
    const std::string url = (tmp.path() / "x.png").string();
    for (std::uint32_t type = 0; type <= kMaxPixelType; ++type) {
        std::unique_ptr<ImageObj> image;
        ASSERT_EQ(InitializeImageObj(url.c_str(), 3, 2, type, kImageFormatPng, &image), 0);
        // Types 5 and 11 are the inverted ones, and their untouched pixels are 0x00. Type 12 also
        // takes ink bits, but starts at 0xff and has its set bits cleared to 0.
        const std::uint8_t fill = type == 5 || type == 11 ? 0x00 : 0xff;
        // Stored bytes per pixel, by ranges of the type: 0 to 3 take 4, 4 and 5 take 1, 6 to 9
        // take 8, 10 and 11 take 2, and 12 takes 1. Types 0 and 6 count their added empty
        // component.
        const std::size_t bytes = type <= 3    ? 4
                                  : type <= 5  ? 1
                                  : type <= 9  ? 8
                                  : type <= 11 ? 2
                                               : 1;
        EXPECT_EQ(image->imageData, std::vector<std::uint8_t>(3 * 2 * bytes, fill))
            << "type " << type;
        EXPECT_STREQ(getImageFileURL(image.get()), url.c_str());
    }
}

TEST(ImageObj, StoresOnlyWithinTheImage) {
    vltest::TempDir tmp;
    const std::string url = (tmp.path() / "x.png").string();
    std::unique_ptr<ImageObj> image;
    ASSERT_EQ(InitializeImageObj(url.c_str(), 4, 2, 4, kImageFormatPng, &image), 0);
    // Three rows of six pixels at column 2, row 1: two pixels of one row fit.
    const std::vector<std::uint8_t> source = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                              10, 11, 12, 13, 14, 15, 16, 17, 18};
    // Clipped, not refused: of six columns from column 2 two fit, and of three rows from row 1 one
    // fits. Source values 1 and 2 therefore land at 1 * 4 + 2 = 6 and 7, and the result is still
    // 0.
    EXPECT_EQ(OutputImageData(image.get(), 2, 1, 6, 3, source.data()), 0);
    EXPECT_EQ(image->imageData, std::vector<std::uint8_t>({255, 255, 255, 255, 255, 255, 1, 2}));
    // A start outside the image counts as success, as clipping does, whereas a missing source is
    // an error.
    EXPECT_EQ(OutputImageData(image.get(), 4, 0, 1, 1, source.data()), 0) << "column past the end";
    EXPECT_EQ(OutputImageData(image.get(), 0, 2, 1, 1, source.data()), 0) << "row past the end";
    EXPECT_EQ(OutputImageData(image.get(), 0, 0, 1, 1, nullptr), -1) << "no source";
}

TEST(ImageObj, FilesHoldThePixelsInEachFormat) {
    struct Case {
        const char* why;
        std::uint32_t type;
        std::vector<std::uint8_t> stored;  // one pixel as stored
        int format;
        Decoded expected;  // ok, width, height, channels, bits, alpha, samples
    };
    // Multi-byte samples are stored low byte first: {0x34, 0x12} is 0x1234, of which JPEG keeps
    // the high byte 0x12. With alpha first, {0xff, 0x7f} is the alpha 0x7fff and has to move
    // behind the colours. The JPEG colour case uses three equal components, which the colour
    // conversion hardly changes.
    const Case cases[] = {
        {"PNG grey 8", 4, {0x40}, kImageFormatPng, {true, 1, 1, 1, 8, false, {0x40}}},
        {"PNG grey 16, little-endian in memory",
         10,
         {0x34, 0x12},
         kImageFormatPng,
         {true, 1, 1, 1, 16, false, {0x1234}}},
        {"PNG RGB 8 without the skipped byte",
         1,
         {9, 10, 20, 30},
         kImageFormatPng,
         {true, 1, 1, 3, 8, false, {10, 20, 30}}},
        {"PNG alpha first becomes RGBA",
         2,
         {0x80, 10, 20, 30},
         kImageFormatPng,
         {true, 1, 1, 4, 8, true, {10, 20, 30, 0x80}}},
        {"PNG alpha last",
         3,
         {10, 20, 30, 0x80},
         kImageFormatPng,
         {true, 1, 1, 4, 8, true, {10, 20, 30, 0x80}}},
        {"PNG RGB 16",
         7,
         {0, 0, 0x01, 0x10, 0x02, 0x20, 0x03, 0x30},
         kImageFormatPng,
         {true, 1, 1, 3, 16, false, {0x1001, 0x2002, 0x3003}}},
        {"PNG RGBA 16, alpha first",
         8,
         {0xff, 0x7f, 0x01, 0x10, 0x02, 0x20, 0x03, 0x30},
         kImageFormatPng,
         {true, 1, 1, 4, 16, true, {0x1001, 0x2002, 0x3003, 0x7fff}}},
        {"PNG RGBA 16, alpha last",
         9,
         {0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0xff, 0x7f},
         kImageFormatPng,
         {true, 1, 1, 4, 16, true, {0x1001, 0x2002, 0x3003, 0x7fff}}},
        {"TIFF grey 8", 4, {0x40}, kImageFormatTiff, {true, 1, 1, 1, 8, false, {0x40}}},
        {"TIFF grey 16", 10, {0x34, 0x12}, kImageFormatTiff, {true, 1, 1, 1, 16, false, {0x1234}}},
        {"TIFF RGB 8",
         0,
         {0, 10, 20, 30},
         kImageFormatTiff,
         {true, 1, 1, 3, 8, false, {10, 20, 30}}},
        {"TIFF RGBA 16 with unassociated alpha",
         8,
         {0xff, 0x7f, 0x01, 0x10, 0x02, 0x20, 0x03, 0x30},
         kImageFormatTiff,
         {true, 1, 1, 4, 16, true, {0x1001, 0x2002, 0x3003, 0x7fff}}},
        {"JPEG grey 8", 4, {0x40}, kImageFormatJpeg, {true, 1, 1, 1, 8, false, {0x40}}},
        {"JPEG grey 16: the high byte",
         10,
         {0x34, 0x12},
         kImageFormatJpeg,
         {true, 1, 1, 1, 8, false, {0x12}}},
        {"JPEG RGBA 8: alpha left out",
         3,
         {200, 200, 200, 0x80},
         kImageFormatJpeg,
         {true, 1, 1, 3, 8, false, {200, 200, 200}}},
    };
    vltest::TempDir tmp;
    for (const Case& c : cases) {
        const fs::path path = tmp.path() / "pixel.img";
        std::unique_ptr<ImageObj> image;
        ASSERT_EQ(InitializeImageObj(path.c_str(), 1, 1, c.type, c.format, &image), 0) << c.why;
        // Puts the stored form in directly, past OutputImageData, so that a failure here points to
        // the writing of the file. The vector must have the size the type needs, such as 8 bytes
        // for one pixel of type 8.
        image->imageData = c.stored;
        // The image is handed over and written here, so the file can be read back only after this
        // call.
        ASSERT_EQ(TerminateImageObj(std::move(image)), 0) << c.why;
        const Decoded d = c.format == kImageFormatPng    ? readPng(path)
                          : c.format == kImageFormatTiff ? readTiff(path)
                                                         : readJpeg(path);
        ASSERT_TRUE(d.ok) << c.why;
        EXPECT_EQ(d.width, c.expected.width) << c.why;
        EXPECT_EQ(d.height, c.expected.height) << c.why;
        EXPECT_EQ(d.channels, c.expected.channels) << c.why;
        EXPECT_EQ(d.bits, c.expected.bits) << c.why;
        EXPECT_EQ(d.alpha, c.expected.alpha) << c.why;
        // ASSERT, because the loop below indexes both vectors by the size of one of them.
        ASSERT_EQ(d.samples.size(), c.expected.samples.size()) << c.why;
        for (std::size_t i = 0; i < d.samples.size(); ++i) {
            // JPEG is lossy even at its best quality.
            const unsigned slack = c.format == kImageFormatJpeg ? 2 : 0;
            // With a slack of 0, PNG and TIFF have to match exactly. EXPECT_NEAR compares as
            // doubles, so a sample smaller than the expected one does not wrap around as an
            // unsigned difference would.
            EXPECT_NEAR(d.samples[i], c.expected.samples[i], slack) << c.why << ", sample " << i;
        }
    }
}

TEST(ImageObj, WrittenFileIsItsOwners) {
    vltest::TempDir tmp;
    const fs::path path = tmp.path() / "open.png";
    // The mask belongs to the whole process, so the old one is kept and put back after the write.
    // With 077, creating a file cannot give group or others any rights; the 0600 below thus shows
    // that the writer did not add some afterwards.
    const mode_t oldMask = umask(077);
    std::unique_ptr<ImageObj> image;
    ASSERT_EQ(InitializeImageObj(path.c_str(), 2, 2, 4, kImageFormatPng, &image), 0);
    EXPECT_EQ(TerminateImageObj(std::move(image)), 0);
    umask(oldMask);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // 07777 takes in the set-id and sticky bits too, so none of these may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(ImageObj, UnknownFormatWritesNothing) {
    vltest::TempDir tmp;
    const fs::path path = tmp.path() / "x.img";
    std::unique_ptr<ImageObj> image;
    // Format 3 is accepted here and refused only at the end: the format is not checked until the
    // file is to be written, and no file may appear by then.
    ASSERT_EQ(InitializeImageObj(path.c_str(), 2, 2, 4, 3, &image), 0);
    EXPECT_EQ(TerminateImageObj(std::move(image)), -1);
    EXPECT_FALSE(fs::exists(path));
}

// ---- Raster dump ---------------------------------------------------------

// An 8-bit K page of width x height whose pixel (x, y) is (x * 40 + y * 7)
// with the first pixel at full ink.
diagtest::RasterPage inkPage(unsigned width, unsigned height) {
    diagtest::RasterPage page;
    page.width = width;
    page.height = height;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            // Differs along both axes, so swapped rows or columns show: (1, 0) is 40 and (2, 1) is
            // 87. The cast wraps at 256, so (7, 0) is 280 - 256 = 24.
            page.pixels.push_back(x == 0 && y == 0 ? 255
                                                   : static_cast<std::uint8_t>(x * 40 + y * 7));
        }
    }
    return page;
}

// What the child of a raster-dump test saw: the descriptor's position and
// contents, and the path handed out.
struct DumpRun {
    std::string problem;
    std::string path;
};

// Runs createImageDatafromCUPSRaster on the file `raster` in a child with the
// job's arguments. The child checks that the returned descriptor (when
// `expectCopy`) sits at the start of a byte-for-byte copy and that the path
// is handed out exactly when `expectPath`.
class RasterDump : public diagtest::Sandbox {
  protected:
    std::string runDump(const fs::path& raster, std::int32_t format, bool expectCopy,
                        bool expectPath) const {
        // A child, because initDebug and the globals it works with belong to the process, and each
        // run should start without those of the run before. The returned text lists what was
        // wrong; an empty one means that the expectations held.
        return vltest::runInChild([&]() -> std::string {
            diagtest::Args args = diagtest::jobArgs();
            initDebug(args.argc(), args.argv(), environ);
            const int input = open(raster.c_str(), O_RDONLY);
            if (input < 0) {
                return "cannot open the raster";
            }
            // A value that no run would hand out, to tell a path that was emptied from one that
            // was left alone.
            std::string path = "stale";
            const int copy = createImageDatafromCUPSRaster(input, format, &path);
            std::string r;
            if (!expectCopy) {
                if (copy != -1) {
                    r += "a copy was handed out; ";
                }
                return r + (path.empty() ? "" : "path not emptied; ");
            }
            if (copy < 0) {
                return "no copy";
            }
            // Asks for the position without moving it. This must come before the read loop, which
            // would carry the position to the end.
            if (lseek(copy, 0, SEEK_CUR) != 0) {
                r += "copy not rewound; ";
            }
            std::string bytes;
            char buffer[4096];
            ssize_t n;
            while ((n = read(copy, buffer, sizeof buffer)) > 0) {
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
            if (bytes != vltest::readFile(raster)) {
                r += "copy differs from the input; ";
            }
            // Put together in the child, since the time stamp in the name is the child's own
            // gSysTime; the parent can only match it with a pattern.
            const std::string copyName =
                (debugDir() / ("rasDat_42_" + std::to_string(gSysTime))).string();
            if (expectPath && path != copyName) {
                r += "path \"" + path + "\" handed out, expected " + copyName + "; ";
            }
            // An incomplete dump still gives a usable copy; just the path is held back.
            if (!expectPath && !path.empty()) {
                r += "path handed out after an incomplete dump; ";
            }
            return r;
        });
    }
};

TEST_F(RasterDump, OffMakesNothingAndKeepsTheInput) {
    vltest::TempDir tmp;
    const fs::path raster = tmp.path() / "job.ras";
    ASSERT_TRUE(diagtest::writeRaster(raster, {inkPage(4, 3)}));
    // Without a marker directory no copy is expected, and the path has to come back empty instead
    // of keeping "stale".
    EXPECT_EQ(runDump(raster, kImageFormatPng, false, false), "");
    EXPECT_TRUE(diagtest::allEntries(base()).empty());
}

TEST_F(RasterDump, TwoInkPagesGiveTheCopyAndOnePngEach) {
    ASSERT_TRUE(makeDir("RV482X/DEBUG"));
    vltest::TempDir tmp;
    const fs::path raster = tmp.path() / "job.ras";
    // Pages of different sizes, so that an image made with the header of the other page fails on
    // its dimensions.
    const std::vector<diagtest::RasterPage> pages = {inkPage(5, 3), inkPage(3, 4)};
    ASSERT_TRUE(diagtest::writeRaster(raster, pages));

    EXPECT_EQ(runDump(raster, kImageFormatPng, true, true), "");
    EXPECT_EQ(diagtest::filesMatching(debugDir(), R"(rasDat_42_[0-9]+)").size(), 1u);
    const std::vector<std::string> images =
        diagtest::filesMatching(debugDir(), R"(rasterData_42_[0-9]+_p[0-9]+\.png)");
    ASSERT_EQ(images.size(), 2u);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // The names come sorted and differ only in the page number, so images[0] is _p1. This
        // order holds for up to nine pages; _p10 would sort before _p2.
        EXPECT_NE(images[p].find("_p" + std::to_string(p + 1) + ".png"), std::string::npos);
        const Decoded d = readPng(debugDir() / images[p]);
        ASSERT_TRUE(d.ok) << images[p];
        EXPECT_EQ(d.width, pages[p].width);
        EXPECT_EQ(d.height, pages[p].height);
        EXPECT_EQ(d.channels, 1);
        EXPECT_EQ(d.bits, 8);
        ASSERT_EQ(d.samples.size(), pages[p].pixels.size());
        EXPECT_EQ(d.samples[0], 0u) << "full ink is stored black";
        for (std::size_t i = 0; i < d.samples.size(); ++i) {
            // K counts ink and the image counts light: a pixel of 40 is expected as 215.
            EXPECT_EQ(d.samples[i], 255u - pages[p].pixels[i]) << images[p] << ", pixel " << i;
        }
    }
}

TEST_F(RasterDump, EachFormatGetsItsExtension) {
    struct Case {
        const char* why;
        std::int32_t format;
        const char* extension;
    };
    const Case cases[] = {
        {"TIFF", kImageFormatTiff, "tif"},
        {"JPEG", kImageFormatJpeg, "jpg"},
        {"PNG", kImageFormatPng, "png"},
    };
    vltest::TempDir tmp;
    const fs::path raster = tmp.path() / "job.ras";
    // The sizes 7 x 2 and 2 x 9 expose both swapped dimensions and swapped pages.
    ASSERT_TRUE(diagtest::writeRaster(raster, {inkPage(7, 2), inkPage(2, 9)}));
    for (const Case& c : cases) {
        fresh();
        ASSERT_TRUE(makeDir("RV482X/DEBUG"));
        EXPECT_EQ(runDump(raster, c.format, true, true), "") << c.why;
        // The pattern has to match the whole name, so with "tif" a file ending in .tiff would not
        // count.
        const std::vector<std::string> images = diagtest::filesMatching(
            debugDir(), std::string(R"(rasterData_42_[0-9]+_p[12]\.)") + c.extension);
        ASSERT_EQ(images.size(), 2u) << c.why;
        const unsigned sizes[2][2] = {{7, 2}, {2, 9}};
        for (std::size_t p = 0; p < 2; ++p) {
            const fs::path path = debugDir() / images[p];
            const Decoded d = c.format == kImageFormatPng    ? readPng(path)
                              : c.format == kImageFormatTiff ? readTiff(path)
                                                             : readJpeg(path);
            ASSERT_TRUE(d.ok) << c.why;
            EXPECT_EQ(d.width, sizes[p][0]) << c.why;
            EXPECT_EQ(d.height, sizes[p][1]) << c.why;
            EXPECT_EQ(d.channels, 1) << c.why;
        }
    }
}

TEST_F(RasterDump, ColourPagesKeepTheirComponents) {
    struct Case {
        const char* why;
        diagtest::RasterPage page;
        int channels;
        int bits;
        std::vector<unsigned> samples;
    };
    // Builds a page of one pixel; `pixels` therefore has to hold colours * bits / 8 bytes, such as
    // 8 for RGBA with 16 bits.
    auto page = [](cups_cspace_t space, unsigned colours, unsigned bits,
                   std::vector<std::uint8_t> pixels) {
        diagtest::RasterPage p;
        p.space = space;
        p.colours = colours;
        p.bitsPerColor = bits;
        p.width = 1;
        p.height = 1;
        p.pixels = std::move(pixels);
        return p;
    };
    // Lays the values out as they lie in this machine's memory, the form libcups takes, so the
    // expected samples can be written as plain numbers on any byte order.
    auto host16 = [](std::initializer_list<std::uint16_t> values) {
        std::vector<std::uint8_t> bytes;
        for (std::uint16_t v : values) {
            std::uint8_t b[2];
            std::memcpy(b, &v, 2);
            bytes.insert(bytes.end(), b, b + 2);
        }
        return bytes;
    };
    const Case cases[] = {
        {"RGB 8", page(CUPS_CSPACE_RGB, 3, 8, {10, 20, 30}), 3, 8, {10, 20, 30}},
        {"RGBA 8, alpha last",
         page(CUPS_CSPACE_RGBA, 4, 8, {10, 20, 30, 40}),
         4,
         8,
         {10, 20, 30, 40}},
        {"RGB 16",
         page(CUPS_CSPACE_RGB, 3, 16, host16({0x1001, 0x2002, 0x3003})),
         3,
         16,
         {0x1001, 0x2002, 0x3003}},
        {"RGBA 16",
         page(CUPS_CSPACE_RGBA, 4, 16, host16({0x1001, 0x2002, 0x3003, 0x4004})),
         4,
         16,
         {0x1001, 0x2002, 0x3003, 0x4004}},
        {"K 16, inverted", page(CUPS_CSPACE_K, 1, 16, host16({0xffff})), 1, 16, {0}},
    };
    vltest::TempDir tmp;
    for (const Case& c : cases) {
        fresh();
        ASSERT_TRUE(makeDir("RV482X/DEBUG"));
        const fs::path raster = tmp.path() / "colour.ras";
        ASSERT_TRUE(diagtest::writeRaster(raster, {c.page})) << c.why;
        EXPECT_EQ(runDump(raster, kImageFormatPng, true, true), "") << c.why;
        const auto images = diagtest::filesMatching(debugDir(), R"(rasterData_.*_p1\.png)");
        ASSERT_EQ(images.size(), 1u) << c.why;
        const Decoded d = readPng(debugDir() / images[0]);
        EXPECT_EQ(d.channels, c.channels) << c.why;
        EXPECT_EQ(d.bits, c.bits) << c.why;
        // Compares count and values at once. K is the one case whose value changes: 0xffff, full
        // ink, becomes 0.
        EXPECT_EQ(d.samples, c.samples) << c.why;
    }
}

TEST_F(RasterDump, UnshowablePageEndsTheImagesButNotTheCopy) {
    // Differs from a page that can be shown in its colour space alone, so nothing else can be the
    // reason for stopping; `banded` does the same with the colour order.
    diagtest::RasterPage white = inkPage(4, 2);
    white.space = CUPS_CSPACE_W;
    diagtest::RasterPage oneBit;
    oneBit.width = 16;
    oneBit.height = 2;
    oneBit.bitsPerColor = 1;
    // 16 pixels of one bit make 2 bytes per line, so these four bytes are the two lines.
    oneBit.pixels = {0xff, 0x00, 0x0f, 0xf0};
    diagtest::RasterPage banded = inkPage(4, 2);
    banded.order = CUPS_ORDER_BANDED;
    // A header that holds together but would need a 16M x 16M image.
    diagtest::RasterPage huge;
    huge.width = 0xffffff;
    // `pixels` stays empty, so writeRaster puts out the header alone. The line length works out as
    // 0xffffff bytes, in agreement with the width, which leaves the size as the thing to refuse.
    huge.height = 0xffffff;
    // A header whose line length disagrees with its width.
    diagtest::RasterPage liar = inkPage(4, 2);
    liar.width = 100000;
    // The 8 pixel bytes still form two whole lines of 4, so the stream can be written although a
    // width of 100000 would need 100000 bytes per line.
    liar.bytesPerLineOverride = 4;
    // 16 bits per pixel for one 8-bit colour: the lines would be read as
    // twice as wide as the image.
    diagtest::RasterPage wideFace = inkPage(4, 2);
    wideFace.bitsPerPixelOverride = 16;
    wideFace.bytesPerLineOverride = 8;
    // 4 pixels of 16 bits are 8 bytes per line and 16 for both lines; inkPage made 8, and zeros
    // fill the rest.
    wideFace.pixels.resize(16, 0);
    // Bits per colour that libcups 2.4.2 lets through.
    diagtest::RasterPage threeBits = inkPage(8, 2);
    threeBits.bitsPerColor = 3;
    // 8 pixels of 3 bits are 24 bits, or 3 bytes per line, so the 16 bytes from inkPage are cut to
    // 6.
    threeBits.pixels.resize(6, 0);
    diagtest::RasterPage noWidth = inkPage(4, 2);
    noWidth.width = 0;
    // Without the override a width of 0 would also give lines of 0 bytes; with 4 the header still
    // describes the 8 bytes that follow.
    noWidth.bytesPerLineOverride = 4;

    struct Case {
        const char* why;
        std::vector<diagtest::RasterPage> pages;
        // Counts the pages ahead of the first one that cannot be shown. A good page behind it gets
        // no image: the W case has two good pages but expects 1.
        std::size_t images;
    };
    const Case cases[] = {
        {"a W page stops the images", {inkPage(3, 2), white, inkPage(3, 2)}, 1},
        {"a 1-bit K page stops the images", {oneBit, inkPage(3, 2)}, 0},
        {"a banded page stops the images", {inkPage(3, 2), banded}, 1},
        {"an image too large for memory is not made", {huge}, 0},
        {"a line length that disagrees with the width", {liar}, 0},
        {"bits per pixel that disagree with the colours", {wideFace}, 0},
        {"3 bits per colour", {threeBits}, 0},
        {"a page 0 pixels wide", {inkPage(3, 2), noWidth}, 1},
    };
    vltest::TempDir tmp;
    for (const Case& c : cases) {
        fresh();
        ASSERT_TRUE(makeDir("RV482X/DEBUG"));
        const fs::path raster = tmp.path() / "mixed.ras";
        ASSERT_TRUE(diagtest::writeRaster(raster, c.pages)) << c.why;
        // The copy is still expected, byte for byte, and the path is expected to be empty.
        EXPECT_EQ(runDump(raster, kImageFormatPng, true, false), "") << c.why;
        EXPECT_EQ(diagtest::filesMatching(debugDir(), R"(rasterData_.*\.png)").size(), c.images)
            << c.why;
    }
}

TEST_F(RasterDump, PageCutShortKeepsTheFillForTheMissingRows) {
    ASSERT_TRUE(makeDir("RV482X/DEBUG"));
    vltest::TempDir tmp;
    const fs::path whole = tmp.path() / "whole.ras";
    ASSERT_TRUE(diagtest::writeRaster(whole, {inkPage(4, 4)}));
    // Cut inside the third row.
    const std::string bytes = vltest::readFile(whole);
    const fs::path cut = tmp.path() / "cut.ras";
    // The page has 16 pixel bytes at the end of the stream. Taking 6 away leaves 10: rows 0 and 1,
    // and half of row 2.
    ASSERT_TRUE(vltest::writeFile(cut, bytes.substr(0, bytes.size() - 6)));
    // The path is expected here, so a page cut short does not make the dump incomplete the way a
    // page that cannot be shown does.
    EXPECT_EQ(runDump(cut, kImageFormatPng, true, true), "");
    const auto images = diagtest::filesMatching(debugDir(), R"(rasterData_.*_p1\.png)");
    ASSERT_EQ(images.size(), 1u);
    const Decoded d = readPng(debugDir() / images[0]);
    ASSERT_EQ(d.samples.size(), 16u);
    EXPECT_EQ(d.samples[0], 0u) << "rows read are stored";
    // Samples 8 to 15 are rows 2 and 3. Row 2 is among them although two of its bytes arrived: a
    // row that is not whole is not stored.
    EXPECT_EQ(std::vector<unsigned>(d.samples.begin() + 8, d.samples.end()),
              std::vector<unsigned>(8, 0u))
        << "rows not read keep the fill of the inverted grey type (0x00)";
}

TEST_F(RasterDump, PlantedLinksAreNotFollowed) {
    struct Case {
        const char* why;
        const char* planted;  // name below the debug directory, %s = time stamp
        bool expectCopy;
        std::size_t secondImages;
    };
    const Case cases[] = {
        {"at the raster copy: no copy, the job keeps its input", "rasDat_42_%s", false, 0},
        {"at the first page image: that image alone is not written", "rasterData_42_%s_p1.png",
         true, 1},
    };
    vltest::TempDir tmp;
    const fs::path raster = tmp.path() / "job.ras";
    ASSERT_TRUE(diagtest::writeRaster(raster, {inkPage(3, 2), inkPage(3, 2)}));
    // Lies outside base(), so fresh() leaves it alone, and a write through the link would change
    // it.
    const fs::path victim = tmp.path() / "victim";
    for (const Case& c : cases) {
        fresh();
        ASSERT_TRUE(makeDir("RV482X/DEBUG"));
        ASSERT_TRUE(vltest::writeFile(victim, "precious"));
        // The link has to be planted in the child, between initDebug and the dump: its name
        // contains the time stamp, which is known only from then on.
        const std::string report = vltest::runInChild([&]() -> std::string {
            diagtest::Args args = diagtest::jobArgs();
            initDebug(args.argc(), args.argv(), environ);
            std::string name = c.planted;
            name.replace(name.find("%s"), 2, std::to_string(gSysTime));
            std::error_code ec;
            fs::create_symlink(victim, debugDir() / name, ec);
            if (ec) {
                return "cannot plant the link";
            }
            const int input = open(raster.c_str(), O_RDONLY);
            // The path is optional: a null pointer is passed, as these cases look only at the copy
            // and the files.
            const int copy = createImageDatafromCUPSRaster(input, kImageFormatPng, nullptr);
            if ((copy >= 0) != c.expectCopy) {
                return "copy " + std::to_string(copy);
            }
            // Without a copy the job goes on reading `input`, so anything the dump consumed has to
            // be given back by rewinding.
            if (!c.expectCopy && lseek(input, 0, SEEK_CUR) != 0) {
                return "input not at its start";
            }
            return "";
        });
        EXPECT_EQ(report, "") << c.why;
        EXPECT_EQ(vltest::readFile(victim), "precious") << c.why;
        // Page 2 tells the two cases apart. A link at the copy ends the whole dump, so there is no
        // second image; a link at the first image costs that image only, so the second still
        // appears.
        EXPECT_EQ(diagtest::filesMatching(debugDir(), R"(rasterData_.*_p2\.png)").size(),
                  c.secondImages)
            << c.why;
    }
}

TEST_F(RasterDump, CopyThatCannotBeWrittenWholeLeavesTheJobItsInput) {
    ASSERT_TRUE(makeDir("RV482X/DEBUG"));
    vltest::TempDir tmp;
    const fs::path raster = tmp.path() / "big.ras";
    // 200 x 200 pixels are 40000 bytes, well above the 4096 allowed below, so the copy has to fail
    // partway and not at its first byte.
    ASSERT_TRUE(diagtest::writeRaster(raster, {inkPage(200, 200)}));
    const std::string report = vltest::runInChild([&]() -> std::string {
        diagtest::Args args = diagtest::jobArgs();
        initDebug(args.argc(), args.argv(), environ);
        // The debug directory's disk is full after 4 KiB.
        signal(SIGXFSZ, SIG_IGN);
        // Past this size a write normally raises SIGXFSZ, which would kill the child; with the
        // signal ignored it fails with EFBIG instead, an ordinary error much like a full disk. The
        // limit is set in the child, so the parent can still write files.
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return "cannot limit the file size";
        }
        const int input = open(raster.c_str(), O_RDONLY);
        const int copy = createImageDatafromCUPSRaster(input, kImageFormatPng, nullptr);
        if (copy != -1) {
            return "an incomplete copy was handed out as the job's input";
        }
        // Part of the input has been read by the time the copy fails, so position 0 shows that the
        // dump moved it back for the job.
        return lseek(input, 0, SEEK_CUR) == 0 ? "" : "input not put back";
    });
    EXPECT_EQ(report, "");
}

}  // namespace
