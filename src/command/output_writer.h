// The output writer: every byte the filter sends towards the printer leaves
// through here. Job data (commands, raster rows, pieces of page spool files)
// goes through sendJobData2, which gathers it into large blocks while the
// sender thread watches the printer; the status request goes through
// sendCntrolCmd2 and is written at once. Descriptor 1 is the printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "job/results.h"

struct JobContext;
struct ThreadObj;

// The send buffer. Process-wide: the builders and page senders that write
// through it are handed no job record (a one-way job has no ThreadObj
// either). Used by the main thread only (every write to the printer is made
// there), so it is not locked.
extern bool gBuffPrint;                // buffering is on
extern bool gBufferFullPrinting;       // full-buffer mode (BufferFullPrinting)
extern std::uint32_t gSendBufferSize;  // 65536, or PrintBufferSize in full-buffer mode; 0 when off
extern std::vector<std::uint8_t> gBuff;  // twice gSendBufferSize bytes, zero-filled when made
extern std::uint32_t gTotalSize;         // bytes held at the start of gBuff

// Writes one block of job data to fd: first to the job-data debug copy when
// open (diagnostics/debug_files.h), then to fd, unless the debug mode is the
// no-send mode (3), which returns 0 without writing. Otherwise the byte count
// written, or -1 on an error before any byte went out. A short write is
// continued until every byte is written.
std::int64_t writeJobData(int fd, const void* bytes, std::uint64_t length);

// writeJobData bracketed by the write guard when a ThreadObj is given; flushes
// stdout after a non-zero result. The result is writeJobData's, cut to 32 bits.
std::int32_t sendData(const void* bytes, std::uint64_t length, int fd, ThreadObj* threadObj);

// The job-data path. With buffering off: sendData's result. With buffering
// on: the bytes are gathered and written in blocks; the result is the length.
std::int64_t sendJobData2(const void* bytes, std::uint64_t length, int fd, ThreadObj* threadObj);
std::int64_t sendJobData(const void* bytes, std::uint64_t length, int fd);

// Writes whatever the send buffer holds to descriptor 1 and flushes stdout.
// Returns 0.
std::uint32_t flushSendData(ThreadObj* threadObj);

// Turns buffering on: 65536-byte blocks, or full-buffer mode with
// PrintBufferSize when the job asks for BufferFullPrinting. Bytes still held
// from an earlier call are written first. Without memory for the buffer,
// buffering stays off. Returns 0.
std::uint32_t initSendData(JobContext* jobCxt);

// Flushes the send buffer, turns buffering off and frees the buffer.
// Returns 0.
std::uint32_t termSendData(ThreadObj* threadObj);

// The control path: writes the bytes to fd at once, in every debug mode and
// without the debug copy, bracketed by the write guard when a ThreadObj is
// given. Returns the byte count written (or -1), 0 for absent or empty data.
std::int64_t sendCntrolCmd2(const void* bytes, std::uint64_t length, int fd, ThreadObj* threadObj);
std::int64_t sendCntrolCmd(const void* bytes, std::uint64_t length, int fd);

namespace vl {

// Writes all `length` bytes to fd, continuing after short writes, retrying
// after EINTR and waiting for room when the descriptor is non-blocking.
// Returns the bytes written; -1 when an error came before any byte was
// written (errno tells which). Once the job is canceled, writing goes on for
// at most a quarter of a second, so that a printer that stopped reading cannot
// hold a canceled job. A write error on standard output fails the job
// (failJob) with an "ERROR:" line.
std::int64_t writeFully(int fd, const void* bytes, std::size_t length);

}  // namespace vl
