// Page end: learns from the next page header whether the page just built is
// the last, ends it with a print (0C) or print-and-feed (1A) command, gets it
// to the printer, prints its uncollated copies from the spool files and keeps
// its spool files as the page before the next one.
#pragma once

#include <cstdint>

struct JobContext;

// Ends the current page. Returns 0, or the result of the failing page-end,
// wait or re-send step, vl::kResultMissingArgument without a job context,
// vl::kResultFailed without JobInfomation or when a spool file of the job
// failed (the page is not sent), vl::kResultCanceled. A next page
// whose header is unusable is not built: an "ERROR:" line says why and the
// raster counts as ended after the current page.
std::uint32_t endPage(JobContext* jobCxt);
