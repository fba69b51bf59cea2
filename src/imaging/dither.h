// Halftoning: one line of 8-bit gray values (ink amounts, 0 none, 255 full)
// to one line of printer dots, one bit per dot, first dot in the most
// significant bit. The line comes out reversed: the first gray value lands
// on the last dot of the output line.
//
// Three methods: a fixed threshold, an ordered 4x4 pattern, and an error
// diffusion over the two previous lines with an optional tone curve. All
// state is process-wide (the filter runs one job per process) and used by
// the one thread that builds page images.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Method values of ditherGray2; any other value selects error diffusion.
inline constexpr std::int16_t kDitherPattern = 2;
inline constexpr std::int16_t kDitherThreshold = 4;
inline constexpr std::int16_t kDitherDiffusion = 3;

// Largest dot count initDither accepts: far wider than any print head, and
// small enough that the error lines stay a few megabytes.
inline constexpr std::uint32_t kMaxDitherDots = 1u << 20;

// The three error lines of the diffusion method, one int32 per dot, used in
// rotation; empty until initDither and after termDither.
extern std::array<std::vector<std::int32_t>, 3> gEDLines;
// Size of each error line in bytes: 4 x the dot count given to initDither.
extern std::uint32_t gEDLineSize;
// Which error line (0..2) receives the errors of the next line.
extern std::uint32_t lpwIndex;
// Tone curve of the diffusion method (ink amounts), built at line 0 of a page.
extern std::array<std::uint8_t, 256> lut;
// The source table (lightness: 0 dark, 255 light) that lut was built from.
extern const std::uint8_t* edlut;
// Built-in source table, used when the caller gives none.
extern const std::array<std::uint8_t, 256> mLookUpTable;
// 4x4 threshold matrix of the pattern method: row = line mod 4, column =
// input position mod 4 (index row * 4 + column).
extern const std::array<std::uint8_t, 16> bDithTbl0;
// Bit of dot position p inside its byte: aBitMask[p % 8].
extern const std::array<std::uint8_t, 8> aBitMask;
// bit_mask[n] keeps the top n bits of a byte (entry 0 keeps all).
extern const std::array<std::uint8_t, 8> bit_mask;

// Sizes the error lines for lines of up to `dotCount` dots, zero-filled.
// Returns 0, or vl::kResultNoMemory (48) when they cannot be allocated (or
// the count is above kMaxDitherDots); the lines are then absent and error
// diffusion refuses to run, so the caller fails the job set-up with 48.
[[nodiscard]] std::uint32_t initDither(std::uint32_t dotCount);

// Frees the error lines. Returns 0.
std::uint32_t termDither();

// Halftones `width` gray values of `input` into dot positions start ..
// start + width - 1 of `output`, reversed. `lineNumber` counts from 0 at the
// top of each page. `method`: kDitherThreshold, kDitherPattern, anything
// else error diffusion.
//
// Threshold and pattern only set bits (hand them a cleared line). Diffusion
// writes whole bytes, from byte start / 8 (start is 0 in every use, and
// must be a multiple of 8), and restarts at line 0: the error lines are
// zeroed and, when `tableKind` is not 0, the tone curve is built from
// `sourceTable` (mLookUpTable when null) and applied to `input` in place.
//
// Returns 0; vl::kResultMissingArgument when a line is missing;
// vl::kResultFailed when diffusion would need error lines wider than
// initDither made (or none): nothing is written then.
std::uint32_t ditherGray2(std::uint8_t* input, std::uint8_t* output, std::uint32_t lineNumber,
                          std::uint32_t start, std::uint32_t width, std::int16_t method,
                          std::uint32_t tableKind, const std::uint8_t* sourceTable);

namespace vl {

// Error diffusion of several lines of a page at once: the same dots, errors,
// error lines and tone curve as ditherGray2 with start 0 on each line in
// turn, in about half the time on gray content. On a line the dots wait for
// each other, but a line waits for the one above only a few dots ahead, so
// lines advance together, each a few dots behind the one above it, one in
// each lane of the processor's vector registers. Holds the work space, kept
// from block to block.
class DiffusionBlocks {
  public:
    // `lanes`: 8 makes 8 lines at a time; anything else the most the
    // processor can (16 with AVX2).
    explicit DiffusionBlocks(std::uint32_t lanes = 0);

    // Halftones `count` lines: line k at input + k * inputStride, its dots
    // into output + k * outputStride; `first` is the line number of the
    // first (0 at the top of each page). Returns what ditherGray2 returns;
    // vl::kResultNoMemory when the work space cannot be had.
    std::uint32_t diffuse(std::uint8_t* input, std::size_t inputStride, std::uint8_t* output,
                          std::size_t outputStride, std::uint32_t first, std::uint32_t count,
                          std::uint32_t width, std::uint32_t tableKind,
                          const std::uint8_t* sourceTable);

  private:
    std::uint32_t lanes_ = 8;         // lines made at a time
    std::vector<std::int16_t> work_;  // per step, one 16-bit value a line
};

}  // namespace vl
