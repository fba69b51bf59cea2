// Following the printer while it prints, on a bidirectional job.
//
// The sender thread runs around every write to the printer: it notices a
// write that blocks, reads the printer's status, reports errors, waits out
// head cooling and, in buffer-full printing, lets the writer go on once the
// printer has printed its buffer. The status waits run on the main thread
// between writes: until the printer has no error, until it has finished a
// page, until its head has cooled. Every wait gives up after its time-out,
// which cancels the job (the page-end wait only when the model asks for it).
//
// Times come from job/wait_clock.h.
#pragma once

#include <cstdint>

#include "job/results.h"

struct JobContext;
struct JobInfomation;
struct ThreadObj;

namespace vl {
// Time-outs used when the printer-information resource gives 0 (ms).
inline constexpr std::uint32_t kDefaultConnectionTimeOutMs = 600000;
inline constexpr std::uint32_t kDefaultPageEndWaitTimeOutMs = 300000;
// The model's time-out action that reports a page-end time-out and cancels.
inline constexpr std::uint32_t kTimeOutActionCancel = 2;

// Applies a phase event (256, 257 or 258) to the printer-phase flags of the
// page. A page has ended when all three are set, in the order printing
// phase, printing completed, editing phase.
void updatePhaseFlags(JobInfomation& info, std::uint32_t event);
}  // namespace vl

// Reads one status reply into the job's status record, sending a status
// request first (and giving the printer 1 second) when `request` is set;
// after a request, the replies already waiting are read too and the newest
// stands (phase events among the older ones update the page's flags). A
// failed read is tried once more after 1 second. Results: 0;
// vl::kResultNoStatus when nothing could be read; the result of
// cmdSendRequest when the request failed; vl::kResultMissingArgument without
// a job context; vl::kResultFailed without a run-time record.
[[nodiscard]] std::uint32_t getPrinterStatus(JobContext* jobCxt, Boolean request);

// Waits, looking every 3 seconds, until the print head has cooled. Results:
// 0 when the cooling ended (`*errorNumber` 0) or another error came
// (`*errorNumber` tells it; it has been reported); vl::kResultTimeOut after
// the connection time-out (error 15, the job is canceled);
// vl::kResultCanceled.
[[nodiscard]] std::uint32_t waitCooling(JobContext* jobCxt, std::uint32_t* errorNumber);

// Waits until the printer reports no error, reporting every error it reads.
// Results: 0; vl::kResultTimeOut after the connection time-out (the job is
// canceled); vl::kResultCanceled; vl::kResultMissingArgument;
// vl::kResultFailed.
[[nodiscard]] std::uint32_t waitNoErr(JobContext* jobCxt, Boolean request);

// Waits until the printer has printed the page: printing phase, printing
// completed, editing phase. Results: 0 (`*errorNumber` 0); vl::kResultFailed
// on a printer error other than cooling (`*errorNumber` tells it);
// vl::kResultTimeOut after the page-end time-out without news (error 15;
// reported and canceled only with time-out action 2); vl::kResultCanceled; a
// failed cooling wait's result.
[[nodiscard]] std::uint32_t waitEditPhase(JobContext* jobCxt, std::uint32_t* errorNumber);

// The page-end wait of a bidirectional job that watches its pages; clears
// the phase flags for the next page and records a confirmed page in
// isPagePrintConfirmed. Results: 0 when the page is confirmed or not
// watched; vl::kResultPrinterError when the wait ended with an error (the
// flags are kept then); else waitEditPhase's result.
[[nodiscard]] std::uint32_t waitEndPage(JobContext* jobCxt);

// Turns on the send buffer and, on a bidirectional job with a record, starts
// the sender thread on `threadObj` for one send. Does nothing without a
// context. Returns 0.
std::uint32_t threadStart(JobContext* jobCxt, ThreadObj* threadObj);

// Stops and joins the sender thread (when one runs), then flushes and turns
// off the send buffer (also without a record). Safe to call again. Returns 0.
std::uint32_t threadEnd(ThreadObj* threadObj);

// The sender thread's body.
void threadPrc(ThreadObj* threadObj);
