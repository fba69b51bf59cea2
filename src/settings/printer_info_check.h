// Values of the model's printer information that the printer's commands
// cannot carry. Such a resource would make the filter send a corrupt stream,
// gigabytes of null bytes, or end the job without a word; it is refused when
// the job's settings are made, with an "ERROR:" line naming the key and its
// value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "settings/property_list.h"

namespace vl {

// Bytes of one raster line of the print head when the model does not say.
inline constexpr std::uint32_t kDefaultRasterDataByte = 162;
// Longest raster line a raster command carries (a 16-bit length).
inline constexpr std::uint32_t kMaxRasterDataByte = 0xFFFF;
// Longest line a DCL raster command carries (a one-byte length).
inline constexpr std::uint32_t kMaxDclLineBytes = 0xFF;
// Longest run of null bytes the invalidate command sends: the run that the
// widest raster line (16-bit line bytes) gives when the model does not say,
// enough to flush any command the printer may be in the middle of.
inline constexpr std::uint32_t kMaxNullDataSize = (0xFFFF / 25 + 1) * 50;

// Why the printer information cannot drive the printer, as the text of an
// "ERROR:" line; none when it can. `compressed`: the job's raster lines are
// compressed, which may lengthen a line by one byte in 128.
std::optional<std::string> printerInfoProblem(PrinterInfo info, bool compressed);

}  // namespace vl
