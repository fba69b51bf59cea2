// Sending page spool files to the printer.
//
// Every page, and every piece of a page, is also written into its own spool
// file: page start, raster lines and page end. In buffering mode a page
// reaches the printer only from there; in streaming mode the spool file
// serves re-sends and uncollated copies. Before each send two bytes of real
// commands are fixed: the starting-page flag of the print information
// (ESC i z) and the final print command (0C print, 1A print and feed). The
// file is walked command by command for both, so raster data that happens to
// hold those byte values is never touched.
#pragma once

#include <cstdint>

#include "job/results.h"

struct JobContext;
struct JobInfomation;
struct ThreadObj;

// Sets the starting-page byte (offset 11) of the first print-information
// command of the spool file: 0 when the page is the first of a job, 1
// otherwise. Returns 1 when such a command was found and set, else 0 (also for
// a spool file that failed). The file position is at the start of the file
// afterwards.
Boolean setPageFlag(int fd, Boolean isFirstPage);

// Sends the spool file to standard output in chunks that end on command
// boundaries: about 64 KiB each, or, in buffer-full printing, as much as fills
// the printer's buffer with raster data. Returns 0, vl::kResultNoMemory,
// vl::kResultPrinterError (the sender thread saw a printer error; isSpoolOnly
// is then set), vl::kResultCanceled, or vl::kResultFailed for a spool file
// that could not be written whole (nothing is sent). A descriptor of 1 or
// less sends nothing.
[[nodiscard]] std::uint32_t sendPageJobDataFd2(JobInfomation* jobInfo, int fd,
                                               ThreadObj* threadObj);

// Sends one spool file as a page: fixes its starting-page flag and final print
// command, sends it with the sender thread watching, waits for the printer to
// finish it and re-sends it after a printer error. A spool file that could not
// be written whole is not sent. Returns 0, the result of a re-send that
// failed, vl::kResultMissingArgument without a job context or
// vl::kResultFailed without JobInfomation or for a failed spool file.
[[nodiscard]] std::uint32_t sendPageData(JobContext* jobCxt, int fd, Boolean isLastPage);

// Recovers from the printer error of the last status read: re-initialises the
// printer, waits until the error is gone, and sends the page again, as a
// starting page. The page before it goes first when the printer had not
// started printing the current one and had not confirmed printing the earlier
// one (isPrevPagePrintConfirmed): a confirmed page is never printed twice.
// Returns 0, the result of the failing step, vl::kResultMissingArgument without
// a job context, vl::kResultFailed without JobInfomation, or
// vl::kResultCanceled.
[[nodiscard]] std::uint32_t reSendPageData(JobContext* jobCxt);

// Sends every piece of the current page again from its spool file; only the
// last piece carries the caller's last-page flag. Returns 0, the result of
// the first piece whose send failed (the pieces after it are not sent),
// vl::kResultMissingArgument without a job context, vl::kResultFailed
// without JobInfomation or once a spool file of the job has failed (no
// further piece is sent), or vl::kResultCanceled (checked before each piece).
[[nodiscard]] std::uint32_t sendSplitsData(JobContext* jobCxt, Boolean isLastPage);
