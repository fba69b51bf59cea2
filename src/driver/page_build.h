// The page image build: one raster page becomes printer commands. The whole
// page is read, cropped, mirrored, tone-corrected and halftoned into a page
// bitmap of one bit per dot; then each piece of the paper is emitted as a
// printer page of its own (page start, one raster command per line), with
// trailing blank lines removed when the job asks for it.
#pragma once

#include <cstddef>
#include <cstdint>

struct JobContext;

// Builds the current page. The pieces before the last are ended and sent
// here; the last one is left open for endPage. Returns 0,
// vl::kResultMissingArgument, vl::kResultFailed (no JobInfomation, no usable
// paper record or spool set, or a spool file that could not be written: a
// page being streamed is then discarded by a job start), vl::kResultNoMemory,
// vl::kResultCanceled, or the first non-zero result of a page start, raster
// line or re-send.
std::uint32_t createJobData(JobContext* jobCxt);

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
