// The page image build: one raster page becomes printer commands. The whole
// page is read, cropped, mirrored, tone-corrected and halftoned into a page
// bitmap of one bit per dot; then each piece of the paper is emitted as a
// printer page of its own (page start, one raster command per line), with
// trailing blank lines removed when the job asks for it.
#pragma once

#include <cstdint>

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
