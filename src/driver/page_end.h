// Page end: ends the page just built with a print (0C) or print-and-feed
// (1A) command, gets it to the printer, prints its uncollated copies from
// the spool files and keeps its spool files as the page before the next one.
#pragma once

#include <cstdint>

struct JobContext;

// Ends the current page, as the last one when isRasterEnd is set (the page
// loop has read the next header). Returns 0, or the result of the failing
// page-end, wait or re-send step, vl::kResultMissingArgument without a job
// context, vl::kResultFailed without JobInfomation or when a spool file of
// the job failed (the page is not sent), vl::kResultCanceled.
[[nodiscard]] std::uint32_t endPage(JobContext* jobCxt);
