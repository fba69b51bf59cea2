// The raster image dump: in debug modes 2 and 3 the filter keeps a byte-for-
// byte copy of its CUPS raster input in the debug directory, reads the job
// from that copy, and writes every page of it as an image file (PNG as the
// filter uses it; TIFF and JPEG too) so that what the printing system handed
// over can be looked at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Image file formats.
inline constexpr std::int32_t kImageFormatTiff = 0;
inline constexpr std::int32_t kImageFormatJpeg = 1;
inline constexpr std::int32_t kImageFormatPng = 2;

// Pixel types of an ImageObj (bytes per pixel; what one source pixel becomes):
//   0  4  RGB 8, first byte skipped: source R,G,B becomes 0,R,G,B
//   1  4  RGB 8, first byte skipped: 4 bytes copied
//   2  4  RGBA 8, alpha first: 4 bytes copied
//   3  4  RGBA 8, alpha last: 4 bytes copied
//   4  1  grey 8: copied
//   5  1  grey 8: inverted (255 - value)
//   6  8  RGB 16, first component skipped: source R,G,B becomes 0,R,G,B
//   7  8  RGB 16, first component skipped: 8 bytes copied
//   8  8  RGBA 16, alpha first: 8 bytes copied
//   9  8  RGBA 16, alpha last: 8 bytes copied
//   10 2  grey 16: copied
//   11 2  grey 16: all bits flipped
//   12 1  grey 8 from one bit per pixel (rows packed, most significant bit
//         first): a set bit makes the pixel 0 (black)
// A new image is filled with 0xFF (white, opaque), except types 5 and 11,
// which start at 0x00. 16-bit
// components are stored in little-endian order; alpha is not premultiplied.
inline constexpr std::uint32_t kMaxPixelType = 12;

// One page image being built.
struct ImageObj {
    std::vector<std::uint8_t> imageData;  // width * height * bytes per pixel, rows top down
    std::uint64_t width = 0;              // pixels per row
    std::uint64_t height = 0;             // rows
    std::string imageFileURL;             // path of the image file
    std::uint32_t pixelType = 0;          // 0 to 12
    std::int32_t imageFormat = 0;         // kImageFormatTiff, Jpeg or Png
};

// Copies the whole raster on `input` into "rasDat_J_T" in the debug directory
// and writes each page as "rasterData_J_T_pP" with the extension of `format`
// (".tif", ".jpg", ".png"). Pages that are chunky RGB, RGBA or K with 8 or 16
// bits per colour are written; the first page that is not (or whose header
// does not hold together) ends the images, but never the copy.
//
// Returns the copy's descriptor, positioned at its start: the job reads its
// raster from it. -1 when no complete copy was made (diagnostics off, the
// copy cannot be created, no copy buffer, or a seekable input whose copy
// could not be written whole: that input is then put back where it was);
// the caller keeps its own input then. kRasterCopyLost when the copy of an
// input that cannot be put back (a pipe) failed, held more than
// kMostRasterCopyBytes or was canceled: the job cannot be printed. A copy
// that is not whole is removed. `rasterCopyPath` (may be null) is
// emptied, and receives the copy's path only when every page was read.
inline constexpr int kRasterCopyLost = -2;
inline constexpr std::uint64_t kMostRasterCopyBytes = std::uint64_t{256} << 20;
int createImageDatafromCUPSRaster(int input, std::int32_t format, std::string* rasterCopyPath);

// Makes an image of width x height pixels of `pixelType`, to be written to
// `url` (a file path) in `format`, every byte set to the type's fill value.
// Returns 0 and the object in `image`; -1 (nothing handed out) when an
// argument is missing or 0, the type is above 12, or the image would not fit
// in memory.
int InitializeImageObj(const char* url, std::uint64_t width, std::uint64_t height,
                       std::uint32_t pixelType, std::int32_t format,
                       std::unique_ptr<ImageObj>* image);

// Stores `rows` source rows of `count` pixels at column x, row y, converting
// each pixel by the image's type. Source rows follow each other without gaps:
// (count + 7) / 8 bytes for type 12, else count times 3 (type 0), 6 (type 6)
// or the type's bytes per pixel. Pixels and rows outside the image are left
// out. Returns 0; -1 without an image or source, or with a type above 12.
int OutputImageData(ImageObj* image, std::uint64_t x, std::uint64_t y, std::uint64_t count,
                    std::uint64_t rows, const std::uint8_t* source);

// Writes the image file (readable and writable by every user, 0777) and
// frees the image. Returns 0 when the file was written and its permissions
// set; -1 otherwise (also without an image or with an unknown format).
int TerminateImageObj(std::unique_ptr<ImageObj> image);

// The image's file path; null without an image.
const char* getImageFileURL(const ImageObj* image);
