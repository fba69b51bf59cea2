// Checks a raster page header before the page build sizes anything from it.
//
// libcups 2.4.2 accepts headers that no rasterizer writes (a cupsWidth of
// 100000 with 8 bytes per line, 3 bits per colour, a height of four billion
// lines), so every size the page build, the paper match and the copy loop
// take from a header is checked here against the others and against limits.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vl {

// Limits of a page the filter builds.
// Widest page: the print heads are at most a few thousand dots wide and wider
// pages are cropped; this bounds the 512-line read buffer to 8 MiB.
inline constexpr std::uint32_t kMaxPageWidth = 16384;
// Longest page: 2^20 lines, over 40 metres of label at 600 dpi.
inline constexpr std::uint32_t kMaxPageHeight = 1u << 20;
// Resolutions a rasterizer may ask for, dots per inch.
inline constexpr std::uint32_t kMaxResolution = 9600;
// Most copies of one page (the printing system's own default limit).
inline constexpr std::uint32_t kMaxCopies = 9999;

// The value of an enumeration field of a page header (colour order, colour
// space). The fields come straight from the raster stream and may hold any
// 32-bit value, which the enumeration type cannot: they are read as bytes.
template <typename Enum>
std::underlying_type_t<Enum> rawHeaderValue(const Enum& field) {
    std::underlying_type_t<Enum> raw = 0;
    static_assert(sizeof raw == sizeof field);
    std::memcpy(&raw, &field, sizeof raw);
    return raw;
}

// True for the luminance colour spaces W and sW, in which 0 is black: their
// values are turned around into ink amounts (K, 0 blank) before halftoning.
bool isLuminanceSpace(const cups_page_header2_t& header);

// Null when the page can be built: 8 bits per colour and per pixel, one
// colour in K, W or sW, chunky, bytes per line equal to the width, width, height and
// resolutions within the limits above, at most kMaxCopies copies. Otherwise
// the reason, a short text for the "ERROR:" line.
const char* pageHeaderProblem(const cups_page_header2_t& header);

}  // namespace vl
