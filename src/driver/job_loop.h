// The job's page loop, as the filter's main runs it once its settings are
// built: job start, every page (set-up, build, end), job end.
#pragma once

#include <cstdint>

struct JobContext;

// Runs the job described by `jobCxt` to its end and returns the filter's exit
// status: endJob's result, or 1 when the first page could not be set up (an
// unusable header, no paper record). A raster without any page prints nothing
// and exits 0.
std::uint32_t runJob(JobContext* jobCxt);
