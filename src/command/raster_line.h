// Raster rows: one printer command per dot row.
//
// A row of packed dots (first dot in the most significant bit) becomes the
// zero-raster command (5A) when it is blank and the model knows that command;
// otherwise, compressed with PackBits when the job asks for it, the DCL form
// (67, divide byte, 8-bit length) or the monochrome form (47, 16-bit length).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "command/cmd_table.h"
#include "job/results.h"

struct JobContext;
struct ThreadObj;

// Entry i is the number of set bits in i: the dots of one byte.
inline constexpr std::array<std::uint8_t, 256> onDot256Tbl = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        table[i] = static_cast<std::uint8_t>((i & 1) + table[i / 2]);
    }
    return table;
}();

// Sends one dot row of `length` bytes to the page targets (descriptor 1 and
// the current page spool file, or the spool file alone when `spoolOnly`).
// `blank` marks a row known to be blank. kResultOk when sent (or when the
// model has no raster command), kResultMissingArgument without a job context
// or for a length of 0, kResultFailed without a command table.
[[nodiscard]] std::uint32_t cmdRaster(JobContext* jobCxt, const std::uint8_t* row,
                                      std::uint32_t length, Boolean blank, Boolean spoolOnly);

// PackBits of `count` bytes into `dst`, which must hold 2 × count bytes.
// Runs of 2 or more become (257 − n, byte); other bytes become literals
// (n − 1, bytes). An output longer than the input is replaced by the input
// as plain literals. Returns the bytes written; 0 for a missing buffer or a
// count of 0.
std::uint32_t packBits(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count);

// The DCL divide byte over the first n bytes of `row`: those bytes, taken as
// five blocks of n / 5 bytes from the end, are grouped so that the head fires
// at most 144 dots at once. High nibble: the splits between blocks (bit 4
// between blocks 1 and 2 … bit 7 between 4 and 5); low nibble: their count.
std::uint8_t generateDivideInfo(const std::uint8_t* row, std::uint32_t n);

namespace vl {
// generateDivideInfo over a row that may be shorter than n bytes: the bytes
// missing past its end count as blank.
std::uint8_t divideInfo(std::span<const std::uint8_t> row, std::uint32_t n);
}  // namespace vl

// The raster builders (slots cmdRasterDCL, cmdRasterMonochrome, cmdZeroRaster).
//
// 67 divide length data. The divide byte is FF when `blank` is set; otherwise,
// when pinCount is not 0, it is counted over the first pinCount / 8 bytes of
// `dots`, the uncompressed row the head fires (bytes beyond it count as
// blank); else 00. `length` data bytes are sent (none when `data` is null).
std::int64_t cmdRasterDCL2(TargetList targets, std::uint8_t blank, const std::uint8_t* data,
                           std::uint8_t length, ThreadObj* threadObj, std::uint32_t pinCount,
                           std::span<const std::uint8_t> dots);
// 47, length (16 bits, little-endian), data.
std::int64_t cmdRasterMonochrome2(TargetList targets, const std::uint8_t* data,
                                  std::uint16_t length, ThreadObj* threadObj);
// 5A
std::int64_t cmdZeroRaster2(TargetList targets, ThreadObj* threadObj);

// The same builders without the write guard.
std::int64_t cmdRasterDCL(TargetList targets, std::uint8_t blank, const std::uint8_t* data,
                          std::uint8_t length, std::uint32_t pinCount,
                          std::span<const std::uint8_t> dots);
std::int64_t cmdRasterMonochrome(TargetList targets, const std::uint8_t* data,
                                 std::uint16_t length);
std::int64_t cmdZeroRaster(TargetList targets);
