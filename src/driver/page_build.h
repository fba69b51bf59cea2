// The page image build: one raster page becomes printer commands. The whole
// page is read, cropped, mirrored, tone-corrected and halftoned into a page
// bitmap of one bit per dot; then each piece of the paper is emitted as a
// printer page of its own (page start, one raster command per line), with
// trailing blank lines removed when the job asks for it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/dither.h"

struct JobContext;
struct JobInfomation;

// Builds the current page. The pieces before the last are ended and sent
// here; the last one is left open for endPage. Returns 0,
// vl::kResultMissingArgument, vl::kResultFailed (no JobInfomation, no usable
// paper record or spool set, or a spool file that could not be written: a
// page being streamed is then discarded by a job start), vl::kResultNoMemory,
// vl::kResultCanceled, or the first non-zero result of a page start, raster
// line or re-send.
[[nodiscard]] std::uint32_t createJobData(JobContext* jobCxt);

namespace vl {

// Tone-table kinds of error diffusion: none, FQ (double resolution),
// quality, standard.
inline constexpr std::uint32_t kToneNone = 0;
inline constexpr std::uint32_t kToneFq = 1;
inline constexpr std::uint32_t kToneQuality = 2;
inline constexpr std::uint32_t kToneStandard = 3;

// How the job's pages are halftoned: the method of the halftone setting
// (error diffusion without one), and the tone table that the resolution
// mode and the quality setting choose (its bytes null when the model has
// none, or none that maps every gray value: the built-in table is used).
struct Halftoning {
    std::int16_t method = kDitherDiffusion;
    std::uint32_t toneKind = kToneNone;
    const std::uint8_t* toneTable = nullptr;
};
Halftoning halftoningOf(const JobContext* jobCxt, const JobInfomation& jobInfo);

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
