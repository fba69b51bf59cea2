// The command sequences that open and close a job and a page.
//
// Every command goes through the job's command table: a command the model
// does not list is skipped and the rest of the sequence goes on. Job commands
// go to the printer (descriptor 1) only; page commands go to the page
// targets (descriptor 1 and the current page spool file, or the spool file
// alone when the page is only spooled).
//
// Results: kResultOk, kResultMissingArgument without a job context,
// kResultFailed without a command table (nothing is sent then).
#pragma once

#include <cstdint>

#include "job/results.h"

struct JobContext;

// NullDataSize zero bytes, then 1B 40.
[[nodiscard]] std::uint32_t cmdJobStart(JobContext* jobCxt);
// The same bytes as cmdJobStart, after a canceled job.
[[nodiscard]] std::uint32_t cmdCancel(JobContext* jobCxt);
// 1B 69 53 at once, never held in the send buffer.
[[nodiscard]] std::uint32_t cmdSendRequest(JobContext* jobCxt);

// The page header sequence: change mode, print information (RV or LX form),
// mode, cut label, extended mode, margin, compression, print mode. The line
// count of the print information is `lineCount` when `explicitCount` is
// not 0, else the page's destination lines.
[[nodiscard]] std::uint32_t cmdPageStartXXXX(JobContext* jobCxt, Boolean explicitCount,
                                             std::int32_t lineCount, Boolean spoolOnly);
// The page header with the page's destination lines.
[[nodiscard]] std::uint32_t cmdPageStart(JobContext* jobCxt, Boolean spoolOnly);
// The page header with a given line count (rows left after blank-space
// removal).
[[nodiscard]] std::uint32_t cmdPageStart2(JobContext* jobCxt, std::int32_t lineCount,
                                          Boolean spoolOnly);

// 1A (print with feeding) after the last page, 0C (print) after any other.
[[nodiscard]] std::uint32_t cmdPageEnd(JobContext* jobCxt, Boolean lastPage, Boolean spoolOnly);
