// Job start and end: the job's run-time record, the raster stream, the tone
// tables and time-outs, and the teardown (with the cancel sequence for a
// canceled job).
#pragma once

#include <cstdint>

#include "job/results.h"

struct JobContext;

// Makes the job's JobInfomation record, opens the raster stream on the job's
// raster descriptor, takes the tone tables and time-outs from the
// printer-information dictionary and attaches the record to the job context.
// Returns 0, vl::kResultMissingArgument (no job context), vl::kResultNoMemory,
// vl::kResultFailed (no start-printing setting, or the raster stream cannot
// be opened), or vl::kResultCanceled when the job is canceled by its end. A
// model resource with values the printer's commands cannot carry
// (vl::printerInfoProblem) fails the job with an "ERROR:" line.
[[nodiscard]] std::uint32_t startJob(JobContext* jobCxt);

// Sends the cancel sequence when the job was canceled, then releases the
// command table, the halftoning state, the sender thread, the status module,
// the raster stream and the spool files, and flushes standard output.
// Returns vl::kResultJobFailed for a job that failed (failJob: standard
// output gone, a page that could not be spooled, with its "ERROR:" line),
// else vl::kResultCanceled for a canceled job, else
// vl::kResultMissingArgument without a job context, else 0: the filter's
// exit status.
[[nodiscard]] std::uint32_t endJob(JobContext* jobCxt);
