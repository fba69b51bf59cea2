// The job's raster stream, read through a reader that counts the bytes it
// hands to libcups. On an uncompressed stream libcups reads the pixels of a
// cupsRasterReadPixels call straight into the caller's buffer, so many lines
// can be read in one call (one read system call instead of one per line) and,
// when the stream ends inside them, the count tells how many whole lines
// arrived: exactly the lines a line-by-line read would have delivered.
#pragma once

#include <cups/raster.h>

#include <cstdint>

namespace vl {

// Opens the raster stream on `fd` for reading (as cupsRasterOpen does) with
// the counting reader; null when it is not a raster stream. One stream per
// process at a time: opening another starts the count afresh.
cups_raster_t* openCountedRaster(int fd);

// Bytes the reader has handed to libcups since the stream was opened.
std::uint64_t rasterBytesRead();

// True when the stream's pixels are stored as they are (CUPS raster version
// 1 or 3, either byte order); compressed streams (version 2, PWG) are read
// by libcups through its own buffer.
bool rasterIsUncompressed();

// Reads up to `lines` lines of `bytesPerLine` bytes into `buffer`. Returns
// the whole lines that arrived, and sets *ended when the stream ended or
// failed inside them (the rest of the page cannot be read). An uncompressed
// stream opened by openCountedRaster is read in one call, any other line by
// line.
std::uint32_t readRasterLines(cups_raster_t* raster, std::uint8_t* buffer,
                              std::uint32_t bytesPerLine, std::uint32_t lines, bool* ended);

}  // namespace vl
