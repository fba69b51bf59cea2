// Page end: ends the page just built with a print (0C) or print-and-feed
// (1A) command, gets it to the printer, prints its uncollated copies from
// the spool files and keeps its spool files as the page before the next one.
#pragma once

#include <cstdint>

#include "job/job_infomation.h"

struct JobContext;

// Ends the current page, as the last one when isRasterEnd is set (the page
// loop has read the next header). Returns 0, or the result of the failing
// page-end, wait or re-send step, vl::kResultMissingArgument without a job
// context, vl::kResultFailed without JobInfomation or when a spool file of
// the job failed (the page is not sent), vl::kResultCanceled.
[[nodiscard]] std::uint32_t endPage(JobContext* jobCxt);

namespace vl {

// Gets a page (or a piece of one) whose commands are complete to the
// printer: sends its spool file in buffering mode, or confirms that the
// streamed page was printed (and sends it again when it was not). Returns 0,
// or the result of the send or re-send that failed.
[[nodiscard]] std::uint32_t sendOrConfirm(JobContext* jobCxt, JobInfomation* jobInfo,
                                          Boolean buffering, Boolean isLastPage);

// Makes the current page the page before, with `prevFd` as its spool file,
// and `currentFd` the spool file of a page not yet confirmed.
void shiftSpoolFiles(JobInfomation* jobInfo, int prevFd, int currentFd);

}  // namespace vl
