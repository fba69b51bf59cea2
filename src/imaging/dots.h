// Dot rows of a page bitmap: one bit per dot, packed from the most
// significant bit of each byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl {

// ORs `count` dots of `src`, starting at dot `srcDot`, into `dst` from dot
// `dstDot` on (dots packed from the most significant bit). Reads and writes
// only the bytes those dots lie in.
void orDots(const std::uint8_t* src, std::size_t srcDot, std::uint8_t* dst, std::size_t dstDot,
            std::size_t count);

// True when any of `count` dots of `row` from dot `first` on is set.
bool anyDot(const std::uint8_t* row, std::size_t first, std::size_t count);

// Thins a dot that is set in three consecutive rows: the middle row loses
// every dot that the rows above and below it also have.
void thinMiddleRow(const std::uint8_t* above, std::uint8_t* middle, const std::uint8_t* below,
                   std::size_t rowBytes);

}  // namespace vl
