// The job and its page loop, as the filter's main runs it once its settings
// are built: startJob, then startPage, createJobData and endPage for each
// page of the raster stream, then endJob.
//
// The loop reads every page header itself: the first before the first page,
// each later one once the page before it is built and before that page is
// ended, so that endPage knows whether its page is the last. The current
// page's header stays in the run-time record until its page has ended (its
// copies and collation are read there).
#pragma once

#include <cups/raster.h>

#include <cstdint>

struct JobContext;

// Runs the job described by `jobCxt` to its end and returns the filter's exit
// status: endJob's result, or 1 when the first page could not be set up (an
// unusable header, no paper record). A raster without any page prints nothing
// and exits 0.
[[nodiscard]] std::uint32_t runJob(JobContext* jobCxt);

namespace vl {

// What reading the next page header found.
enum class NextPage {
    kPage,      // a page the filter can build
    kEnd,       // the raster stream holds no further page
    kUnusable,  // a page that cannot be built: an "ERROR:" line said why
};

// Reads the next page header of `raster` into `header` and checks it.
[[nodiscard]] NextPage readPageHeader(cups_raster_t* raster, cups_page_header2_t* header);

}  // namespace vl
