#include "diagnostics/image_dump.h"

#include <cups/raster.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "diagnostics/debug_files.h"
#include "diagnostics/debug_mode.h"
#include "diagnostics/diag_file.h"
#include "imaging/map_structure.h"
#include "job/page_header_check.h"

namespace {

using vl::diag::formatText;
using vl::diag::UniqueFd;

// One page image is held in memory at a time; nothing a label printer prints
// comes near this, and a raster header asking for more is not believed.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{512} << 20;
// Raster header limits (those of newer CUPS; 2.4.2 checks far less).
constexpr std::uint32_t kMaxRasterDimension = 0xffffff;
constexpr std::uint32_t kMaxBytesPerLine = 16u << 20;

// How the stored pixels of a type are laid out, for the encoders.
enum class Layout { Gray8, Gray16, Xrgb8, Argb8, Rgba8, Xrgb16, Argb16, Rgba16 };

struct PixelType {
    std::uint32_t bytesPerPixel;
    std::uint8_t fill;
    std::uint32_t sourceBytesPerPixel;  // 0 for the 1-bit type
    Layout layout;
};

constexpr std::array<PixelType, kMaxPixelType + 1> kPixelTypes{{
    {4, 0xFF, 3, Layout::Xrgb8},   // 0
    {4, 0xFF, 4, Layout::Xrgb8},   // 1
    {4, 0xFF, 4, Layout::Argb8},   // 2
    {4, 0xFF, 4, Layout::Rgba8},   // 3
    {1, 0xFF, 1, Layout::Gray8},   // 4
    {1, 0x00, 1, Layout::Gray8},   // 5
    {8, 0xFF, 6, Layout::Xrgb16},  // 6
    {8, 0xFF, 8, Layout::Xrgb16},  // 7
    {8, 0xFF, 8, Layout::Argb16},  // 8
    {8, 0xFF, 8, Layout::Rgba16},  // 9
    {2, 0xFF, 2, Layout::Gray16},  // 10
    {2, 0x00, 2, Layout::Gray16},  // 11
    {1, 0xFF, 0, Layout::Gray8},   // 12
}};

constexpr std::uint32_t kPixelTypeRgb8 = 0;
constexpr std::uint32_t kPixelTypeRgba8 = 3;
constexpr std::uint32_t kPixelTypeInvertedGray8 = 5;
constexpr std::uint32_t kPixelTypeRgb16 = 6;
constexpr std::uint32_t kPixelTypeRgba16 = 9;
constexpr std::uint32_t kPixelTypeInvertedGray16 = 11;
constexpr std::uint32_t kPixelTypeBits = 12;

// ---- Encoding ------------------------------------------------------------

// The rows an encoder takes: grey, RGB or RGBA, 8 or 16 bits per sample.
struct Samples {
    int channels;  // 1, 3 or 4
    int bits;      // 8 or 16
};

Samples samplesOf(Layout layout) {
    switch (layout) {
        case Layout::Gray8:
            return {1, 8};
        case Layout::Gray16:
            return {1, 16};
        case Layout::Xrgb8:
            return {3, 8};
        case Layout::Argb8:
        case Layout::Rgba8:
            return {4, 8};
        case Layout::Xrgb16:
            return {3, 16};
        case Layout::Argb16:
        case Layout::Rgba16:
            return {4, 16};
    }
    return {1, 8};
}

enum class SampleOrder { BigEndian, Native };

// Converts one stored row into encoder samples: colour components first, then
// alpha; `out` may ask for fewer channels (no alpha) or 8 bits from 16 (the
// high byte). 16-bit samples are written in `order`.
void encodeRow(const std::uint8_t* row, std::uint64_t width, Layout layout, Samples out,
               SampleOrder order, std::uint8_t* dst) {
    const Samples stored = samplesOf(layout);
    const int storedBytes = stored.bits / 8;
    // Offsets of R, G, B, A (or grey) in a stored pixel.
    std::array<int, 4> offsets{};
    int pixelBytes = 0;
    switch (layout) {
        case Layout::Gray8:
        case Layout::Gray16:
            offsets = {0, 0, 0, 0};
            pixelBytes = storedBytes;
            break;
        case Layout::Xrgb8:
        case Layout::Argb8:
        case Layout::Xrgb16:
        case Layout::Argb16:
            offsets = {1 * storedBytes, 2 * storedBytes, 3 * storedBytes, 0};
            pixelBytes = 4 * storedBytes;
            break;
        case Layout::Rgba8:
        case Layout::Rgba16:
            offsets = {0, 1 * storedBytes, 2 * storedBytes, 3 * storedBytes};
            pixelBytes = 4 * storedBytes;
            break;
    }
    for (std::uint64_t x = 0; x < width; ++x) {
        const std::uint8_t* pixel = row + x * static_cast<std::uint64_t>(pixelBytes);
        for (int c = 0; c < out.channels; ++c) {
            const std::uint8_t* sample = pixel + offsets[static_cast<std::size_t>(c)];
            std::uint16_t value = sample[0];
            if (storedBytes == 2) {
                value = static_cast<std::uint16_t>(sample[0] | (sample[1] << 8));
            }
            if (out.bits == 8) {
                *dst++ = storedBytes == 2 ? static_cast<std::uint8_t>(value >> 8)
                                          : static_cast<std::uint8_t>(value);
            } else if (order == SampleOrder::BigEndian) {
                *dst++ = static_cast<std::uint8_t>(value >> 8);
                *dst++ = static_cast<std::uint8_t>(value);
            } else {
                std::memcpy(dst, &value, sizeof value);
                dst += sizeof value;
            }
        }
    }
}

std::uint64_t rowBytesOf(const ImageObj& image) {
    return image.width * kPixelTypes[image.pixelType].bytesPerPixel;
}

// ---- Image libraries ----------------------------------------------------

// libpng, libjpeg and libtiff (and what libtiff brings: WebP, LERC, JBIG,
// deflate) are loaded when a page image is written, not at every start-up:
// linked to the filter they were mapped and relocated for every job, a good
// part of a small label's CPU, for a diagnostic that is nearly always off.
// Their functions are called through this table, under their own names.
#define VL_IMAGE_FUNCTIONS(X)                     \
    X(png, png_create_write_struct)               \
    X(png, png_create_info_struct)                \
    X(png, png_destroy_write_struct)              \
    X(png, png_set_longjmp_fn)                    \
    X(png, png_longjmp)                           \
    X(png, png_set_user_limits)                   \
    X(png, png_init_io)                           \
    X(png, png_set_IHDR)                          \
    X(png, png_write_info)                        \
    X(png, png_write_row)                         \
    X(png, png_write_end)                         \
    X(jpeg, jpeg_std_error)                       \
    X(jpeg, jpeg_CreateCompress)                  \
    X(jpeg, jpeg_destroy_compress)                \
    X(jpeg, jpeg_stdio_dest)                      \
    X(jpeg, jpeg_set_defaults)                    \
    X(jpeg, jpeg_set_quality)                     \
    X(jpeg, jpeg_start_compress)                  \
    X(jpeg, jpeg_write_scanlines)                 \
    X(jpeg, jpeg_finish_compress)                 \
    X(tiff, TIFFOpenOptionsAlloc)                 \
    X(tiff, TIFFOpenOptionsFree)                  \
    X(tiff, TIFFOpenOptionsSetErrorHandlerExtR)   \
    X(tiff, TIFFOpenOptionsSetWarningHandlerExtR) \
    X(tiff, TIFFFdOpenExt)                        \
    X(tiff, TIFFClose)                            \
    X(tiff, TIFFSetField)                         \
    X(tiff, TIFFDefaultStripSize)                 \
    X(tiff, TIFFWriteScanline)                    \
    X(tiff, TIFFFlush)

struct ImageLibraries {
#define VL_IMAGE_POINTER(library, name) decltype(&::name) name = nullptr;
    VL_IMAGE_FUNCTIONS(VL_IMAGE_POINTER)
#undef VL_IMAGE_POINTER
};

// Loads the three libraries and their functions once; null when any is
// missing (the image is then not written). Never unloaded: the process
// ends with the job.
const ImageLibraries* imageLibraries() {
    static const ImageLibraries* const loaded = []() -> const ImageLibraries* {
        void* const png = dlopen(VL_PNG_SONAME, RTLD_NOW | RTLD_LOCAL);
        void* const jpeg = dlopen(VL_JPEG_SONAME, RTLD_NOW | RTLD_LOCAL);
        void* const tiff = dlopen(VL_TIFF_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (png == nullptr || jpeg == nullptr || tiff == nullptr) {
            return nullptr;
        }
        static ImageLibraries libraries;
        bool found = true;
#define VL_IMAGE_LOOKUP(library, name)                                           \
    libraries.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name)); \
    found = found && libraries.name != nullptr;
        VL_IMAGE_FUNCTIONS(VL_IMAGE_LOOKUP)
#undef VL_IMAGE_LOOKUP
        return found ? &libraries : nullptr;
    }();
    return loaded;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// libpng reports errors through a long jump back into writePng, and must
// not print anything: standard error belongs to the printing system.
[[noreturn]] void pngError(png_structp png, png_const_charp) {
    imageLibraries()->png_longjmp(png, 1);
    // Not reached: png_longjmp does not return, which its pointer cannot say.
    std::abort();
}
void pngWarning(png_structp, png_const_charp) {}

bool writePng(const ImageLibraries& lib, std::FILE* file, const ImageObj& image) {
    const Samples samples = samplesOf(kPixelTypes[image.pixelType].layout);
    std::vector<std::uint8_t> row(image.width * static_cast<std::uint64_t>(samples.channels) *
                                  static_cast<std::uint64_t>(samples.bits / 8));
    png_structp png =
        lib.png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (png == nullptr) {
        return false;
    }
    png_infop info = lib.png_create_info_struct(png);
    if (info == nullptr) {
        lib.png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Nothing with a destructor may come to life between here and the last
    // libpng call: a long jump would skip it.
    if (setjmp(*lib.png_set_longjmp_fn(png, longjmp, sizeof(std::jmp_buf)))) {
        lib.png_destroy_write_struct(&png, &info);
        return false;
    }
    lib.png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    lib.png_init_io(png, file);
    const int colorType = samples.channels == 1   ? PNG_COLOR_TYPE_GRAY
                          : samples.channels == 3 ? PNG_COLOR_TYPE_RGB
                                                  : PNG_COLOR_TYPE_RGB_ALPHA;
    lib.png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                     static_cast<png_uint_32>(image.height), samples.bits, colorType,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    lib.png_write_info(png, info);
    const std::uint64_t stride = rowBytesOf(image);
    for (std::uint64_t y = 0; y < image.height; ++y) {
        encodeRow(image.imageData.data() + y * stride, image.width,
                  kPixelTypes[image.pixelType].layout, samples, SampleOrder::BigEndian, row.data());
        lib.png_write_row(png, row.data());
    }
    lib.png_write_end(png, info);
    lib.png_destroy_write_struct(&png, &info);
    return true;
}

// libjpeg's default error handling ends the process: jump back instead, and
// print nothing.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}
void jpegMessage(j_common_ptr) {}

// JPEG has neither 16-bit samples nor alpha: a 16-bit image is stored with
// the high byte of each sample, and alpha is left out.
Samples jpegSamples(const ImageObj& image) {
    const Samples stored = samplesOf(kPixelTypes[image.pixelType].layout);
    return {stored.channels == 1 ? 1 : 3, 8};
}

bool writeJpeg(const ImageLibraries& lib, std::FILE* file, const ImageObj& image) {
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
        return false;
    }
    std::vector<std::uint8_t> row(image.width *
                                  static_cast<std::uint64_t>(jpegSamples(image).channels));
    jpeg_compress_struct info{};
    JpegErrors errors{};
    info.err = lib.jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegError;
    errors.manager.output_message = jpegMessage;
    // As for libpng: no object with a destructor may begin after this point.
    if (setjmp(errors.jump)) {
        lib.jpeg_destroy_compress(&info);
        return false;
    }
    lib.jpeg_CreateCompress(&info, JPEG_LIB_VERSION, sizeof info);
    lib.jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = jpegSamples(image).channels;
    info.in_color_space = info.input_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    lib.jpeg_set_defaults(&info);
    // The best quality the format has: the dump is for looking closely.
    lib.jpeg_set_quality(&info, 100, TRUE);
    lib.jpeg_start_compress(&info, TRUE);
    const std::uint64_t stride = rowBytesOf(image);
    while (info.next_scanline < info.image_height) {
        encodeRow(image.imageData.data() + info.next_scanline * stride, image.width,
                  kPixelTypes[image.pixelType].layout, jpegSamples(image), SampleOrder::Native,
                  row.data());
        JSAMPROW rows[1] = {row.data()};
        lib.jpeg_write_scanlines(&info, rows, 1);
    }
    lib.jpeg_finish_compress(&info);
    lib.jpeg_destroy_compress(&info);
    return true;
}

// libtiff prints its messages unless a handler takes them.
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffOptionsDeleter {
    void operator()(TIFFOpenOptions* options) const {
        imageLibraries()->TIFFOpenOptionsFree(options);
    }
};
struct TiffCloser {
    void operator()(TIFF* tiff) const { imageLibraries()->TIFFClose(tiff); }
};

// Writes the TIFF file on `fd`, which it closes in every case.
bool writeTiff(const ImageLibraries& lib, UniqueFd fd, const ImageObj& image) {
    const Samples samples = samplesOf(kPixelTypes[image.pixelType].layout);
    if (image.width > UINT32_MAX || image.height > UINT32_MAX) {
        return false;
    }
    const std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(lib.TIFFOpenOptionsAlloc());
    if (!options) {
        return false;
    }
    lib.TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffQuiet, nullptr);
    lib.TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffQuiet, nullptr);
    const std::string name = image.imageFileURL;
    std::unique_ptr<TIFF, TiffCloser> tiff(
        lib.TIFFFdOpenExt(fd.get(), name.c_str(), "w", options.get()));
    if (!tiff) {
        return false;
    }
    fd.release();  // TIFFClose closes it from now on
    TIFF* t = tiff.get();
    bool ok = lib.TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)) &&
              lib.TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height)) &&
              lib.TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, samples.bits) &&
              lib.TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples.channels) &&
              lib.TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              lib.TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                               samples.channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
              lib.TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
              lib.TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, lib.TIFFDefaultStripSize(t, 0));
    if (ok && samples.channels == 4) {
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        ok = lib.TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    std::vector<std::uint8_t> row(image.width * static_cast<std::uint64_t>(samples.channels) *
                                  static_cast<std::uint64_t>(samples.bits / 8));
    const std::uint64_t stride = rowBytesOf(image);
    for (std::uint64_t y = 0; ok && y < image.height; ++y) {
        encodeRow(image.imageData.data() + y * stride, image.width,
                  kPixelTypes[image.pixelType].layout, samples, SampleOrder::Native, row.data());
        ok = lib.TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    if (ok) {
        ok = lib.TIFFFlush(t) == 1;
    }
    return ok;
}

// Writes the image file in the image's format on a descriptor of the new
// file, then makes it readable and writable by every user.
bool writeImageFile(const ImageObj& image) {
    UniqueFd fd(vl::diag::createDiagnosticFile(image.imageFileURL, O_RDWR));
    if (!fd.valid()) {
        return false;
    }
    // The permission bits are set on the open file, not through its name.
    const bool permitted = fchmod(fd.get(), vl::diagnosticFileMode()) == 0;
    const ImageLibraries* const lib = imageLibraries();
    if (lib == nullptr) {
        return false;
    }
    if (image.imageFormat == kImageFormatTiff) {
        return writeTiff(*lib, std::move(fd), image) && permitted;
    }
    File file(fdopen(fd.get(), "wb"));
    if (!file) {
        return false;
    }
    fd.release();  // the stream closes it from now on
    const bool written = image.imageFormat == kImageFormatPng ? writePng(*lib, file.get(), image)
                                                              : writeJpeg(*lib, file.get(), image);
    const bool flushed = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
    const bool closed = std::fclose(file.release()) == 0;
    return written && flushed && closed && permitted;
}

// ---- Raster dump ---------------------------------------------------------

struct RasterCloser {
    void operator()(cups_raster_t* raster) const { cupsRasterClose(raster); }
};
using Raster = std::unique_ptr<cups_raster_t, RasterCloser>;

// The pixel type that stores a page, or false when the page cannot be shown:
// not chunky RGB, RGBA or K with 8 or 16 bits per colour, or a header whose
// sizes do not hold together or are absurd.
bool pixelTypeOfPage(const cups_page_header2_t& header, std::uint32_t& pixelType) {
    if (vl::rawHeaderValue(header.cupsColorOrder) != CUPS_ORDER_CHUNKED) {
        return false;
    }
    const bool sixteen = header.cupsBitsPerColor == 16;
    if (header.cupsBitsPerColor != 8 && !sixteen) {
        return false;
    }
    std::uint32_t colours = 0;
    switch (vl::rawHeaderValue(header.cupsColorSpace)) {
        case CUPS_CSPACE_RGB:
            colours = 3;
            pixelType = sixteen ? kPixelTypeRgb16 : kPixelTypeRgb8;
            break;
        case CUPS_CSPACE_RGBA:
            colours = 4;
            pixelType = sixteen ? kPixelTypeRgba16 : kPixelTypeRgba8;
            break;
        case CUPS_CSPACE_K:
            // Stored inverted, so that full ink shows black.
            colours = 1;
            pixelType = sixteen ? kPixelTypeInvertedGray16 : kPixelTypeInvertedGray8;
            break;
        default:
            return false;
    }
    if (header.cupsBitsPerPixel != header.cupsBitsPerColor * colours) {
        return false;
    }
    if (header.cupsWidth == 0 || header.cupsWidth > kMaxRasterDimension || header.cupsHeight == 0 ||
        header.cupsHeight > kMaxRasterDimension) {
        return false;
    }
    const std::uint64_t lineBytes =
        (std::uint64_t{header.cupsWidth} * header.cupsBitsPerPixel + 7) / 8;
    return header.cupsBytesPerLine == lineBytes && header.cupsBytesPerLine <= kMaxBytesPerLine;
}

std::string imageFileName(const std::string& dir, std::int32_t format, unsigned long page) {
    const char* extension = format == kImageFormatTiff   ? "tif"
                            : format == kImageFormatJpeg ? "jpg"
                                                         : "png";
    if (const char* jobId = vl::diag::recordedJobId()) {
        return formatText("%s/%s_%s_%lu_p%lu.%s", dir.c_str(), "rasterData", jobId,
                          static_cast<unsigned long>(gSysTime), page, extension);
    }
    return formatText("%s/%s_p%lu.%s", dir.c_str(), "rasterData", page, extension);
}

// Writes one page as an image; false when the page loop must end.
bool dumpPage(cups_raster_t* raster, const cups_page_header2_t& header, std::uint32_t pixelType,
              const std::string& name, std::int32_t format) {
    std::unique_ptr<ImageObj> image;
    if (InitializeImageObj(name.c_str(), header.cupsWidth, header.cupsHeight, pixelType, format,
                           &image) != 0) {
        return false;
    }
    std::vector<std::uint8_t> line(header.cupsBytesPerLine);
    for (std::uint32_t y = 0; y < header.cupsHeight; ++y) {
        // A page whose rows end early keeps the fill for the rest.
        if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) == 0) {
            break;
        }
        OutputImageData(image.get(), 0, y, header.cupsWidth, 1, line.data());
    }
    TerminateImageObj(std::move(image));
    return true;
}

// Reads the copy page by page and writes the images. True when every page
// was read (no further header came).
bool dumpPages(int copy, const std::string& dir, std::int32_t format) {
    const Raster raster(cupsRasterOpen(copy, CUPS_RASTER_READ));
    if (!raster) {
        return false;
    }
    cups_page_header2_t header;
    unsigned long pages = 0;
    while (cupsRasterReadHeader2(raster.get(), &header) != 0) {
        std::uint32_t pixelType = 0;
        if (!pixelTypeOfPage(header, pixelType)) {
            return false;
        }
        ++pages;
        if (format != kImageFormatTiff && format != kImageFormatJpeg && format != kImageFormatPng) {
            return false;
        }
        if (!dumpPage(raster.get(), header, pixelType, imageFileName(dir, format, pages), format)) {
            return false;
        }
    }
    return true;
}

int dumpRaster(int input, std::int32_t format, std::string* rasterCopyPath) {
    if (rasterCopyPath != nullptr) {
        rasterCopyPath->clear();
    }
    if (getDebugMode() < kDebugModeOn) {
        return -1;
    }
    std::string dir;
    if (!vl::diag::debugDirectory(dir)) {
        return -1;
    }
    const char* jobId = vl::diag::recordedJobId();
    const std::string path = jobId != nullptr ? formatText("%s/rasDat_%s_%lu", dir.c_str(), jobId,
                                                           static_cast<unsigned long>(gSysTime))
                                              : formatText("%s/rasDat", dir.c_str());
    UniqueFd copy(vl::diag::createDiagnosticFile(path, O_RDWR));
    if (!copy.valid()) {
        return -1;
    }
    // The copy becomes the job's input, so it must hold every byte, and it
    // is bounded so that an endless input cannot fill the disk. When it
    // cannot be made whole, it goes; the job keeps its input if that can be
    // put back, and cannot be printed if not (the bytes read are gone).
    const off_t inputStart = lseek(input, 0, SEEK_CUR);
    bool complete = false;
    if (vl::diag::copyFileFd(input, copy.get(), complete, kMostRasterCopyBytes) != 0) {
        std::remove(path.c_str());
        return -1;
    }
    if (!complete) {
        std::remove(path.c_str());
        if (inputStart >= 0 && lseek(input, inputStart, SEEK_SET) == inputStart) {
            return -1;
        }
        return kRasterCopyLost;
    }
    if (lseek(copy.get(), 0, SEEK_SET) != 0) {
        return copy.release();
    }
    bool allPages = false;
    try {
        allPages = dumpPages(copy.get(), dir, format);
    } catch (const std::bad_alloc&) {
        // Only the images are lost: the job still gets the whole copy.
    }
    lseek(copy.get(), 0, SEEK_SET);
    if (allPages && rasterCopyPath != nullptr) {
        *rasterCopyPath = path;
    }
    return copy.release();
}

}  // namespace

int createImageDatafromCUPSRaster(int input, std::int32_t format, std::string* rasterCopyPath) {
    try {
        return dumpRaster(input, format, rasterCopyPath);
    } catch (const std::bad_alloc&) {
        // Before the copy was filled: the caller keeps its input.
        return -1;
    }
}

int InitializeImageObj(const char* url, std::uint64_t width, std::uint64_t height,
                       std::uint32_t pixelType, std::int32_t format,
                       std::unique_ptr<ImageObj>* image) {
    if (url == nullptr || image == nullptr || width == 0 || height == 0 ||
        pixelType > kMaxPixelType) {
        return -1;
    }
    image->reset();
    const PixelType& type = kPixelTypes[pixelType];
    // width * height * bytes per pixel, refused before it can overflow.
    if (width > kMaxImageBytes / type.bytesPerPixel / height) {
        return -1;
    }
    try {
        auto made = std::make_unique<ImageObj>();
        made->imageData.assign(width * height * type.bytesPerPixel, type.fill);
        made->width = width;
        made->height = height;
        made->imageFileURL = url;
        made->pixelType = pixelType;
        made->imageFormat = format;
        *image = std::move(made);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int OutputImageData(ImageObj* image, std::uint64_t x, std::uint64_t y, std::uint64_t count,
                    std::uint64_t rows, const std::uint8_t* source) {
    if (image == nullptr || source == nullptr || image->pixelType > kMaxPixelType) {
        return -1;
    }
    if (x >= image->width || y >= image->height) {
        return 0;
    }
    const PixelType& type = kPixelTypes[image->pixelType];
    const std::uint64_t pixels = std::min(count, image->width - x);
    const std::uint64_t lines = std::min(rows, image->height - y);
    const std::uint64_t stride = image->width * type.bytesPerPixel;
    const std::uint64_t sourceStride =
        image->pixelType == kPixelTypeBits ? (count + 7) / 8 : count * type.sourceBytesPerPixel;

    MapStructure bits{};
    if (image->pixelType == kPixelTypeBits) {
        // The bit-field reader only reads, but takes its buffer unqualified.
        if (count > UINT32_MAX || lines > UINT32_MAX ||
            initMapStructure(const_cast<std::uint8_t*>(source), static_cast<std::uint32_t>(count),
                             static_cast<std::uint32_t>(lines), 1, &bits) != 0) {
            return 0;
        }
    }
    for (std::uint64_t r = 0; r < lines; ++r) {
        std::uint8_t* dst = image->imageData.data() + (y + r) * stride + x * type.bytesPerPixel;
        const std::uint8_t* src = source + r * sourceStride;
        switch (image->pixelType) {
            case 0:
                for (std::uint64_t i = 0; i < pixels; ++i) {
                    dst[4 * i] = 0;
                    std::memcpy(dst + 4 * i + 1, src + 3 * i, 3);
                }
                break;
            case 5:
                for (std::uint64_t i = 0; i < pixels; ++i) {
                    dst[i] = static_cast<std::uint8_t>(255 - src[i]);
                }
                break;
            case 6:
                for (std::uint64_t i = 0; i < pixels; ++i) {
                    dst[8 * i] = 0;
                    dst[8 * i + 1] = 0;
                    std::memcpy(dst + 8 * i + 2, src + 6 * i, 6);
                }
                break;
            case 11:
                for (std::uint64_t i = 0; i < 2 * pixels; ++i) {
                    dst[i] = static_cast<std::uint8_t>(~src[i]);
                }
                break;
            case kPixelTypeBits:
                for (std::uint64_t i = 0; i < pixels; ++i) {
                    if (getMapData(&bits, static_cast<std::uint32_t>(i),
                                   static_cast<std::uint32_t>(r)) != 0) {
                        dst[i] = 0;
                    }
                }
                break;
            default:  // stored as they come
                std::memcpy(dst, src, pixels * type.bytesPerPixel);
                break;
        }
    }
    return 0;
}

int TerminateImageObj(std::unique_ptr<ImageObj> image) {
    if (!image || image->pixelType > kMaxPixelType) {
        return -1;
    }
    if (image->imageFormat != kImageFormatTiff && image->imageFormat != kImageFormatJpeg &&
        image->imageFormat != kImageFormatPng) {
        return -1;
    }
    try {
        return writeImageFile(*image) ? 0 : -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

const char* getImageFileURL(const ImageObj* image) {
    return image != nullptr ? image->imageFileURL.c_str() : nullptr;
}
