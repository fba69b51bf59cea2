// The job's page loop, as the filter's main runs it once its settings are
// built: job start, every page (set-up, build, end), job end.
#pragma once

#include <cstdint>

struct JobContext;

// Runs the job described by `jobCxt` to its end and returns endJob's result,
// the filter's exit status. A job whose first page cannot be set up (no page
// at all, an unusable header, no paper record) prints nothing more.
std::uint32_t runJob(JobContext* jobCxt);
