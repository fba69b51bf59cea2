// The status-monitor FIFO. During a bidirectional job a writer thread copies
// the printer's latest status reply, once a second, into the named FIFO
// "/var/tmp/vlLabelixFifoFile-<model>", where a status-monitor application
// may read it: one raw 32-byte reply per record, no header, nothing until
// the job's first reply.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "status/device_status.h"

// Path of the FIFO.
extern char gFIFO_NAME[1024];
// The latest complete status reply, exactly as received; guarded by
// statusMutex. Process-wide: the writer thread that reads it may be left
// behind (detached) when it does not leave in time, so it must never point
// into a job's records.
extern DeviceStatus curDevStatus;
extern std::mutex statusMutex;
// 1 once a reply has been stored. Never reset.
extern std::atomic<std::int32_t> flagDataValid;

// Makes the FIFO for the printer `name` (absent or empty: "RV-316K") with
// permission bits 0666 and starts the writer thread. A file already at the
// path is replaced; one that cannot be removed is left alone. The process
// ignores SIGPIPE from here on, so that a reader going away cannot end it.
// Returns 0 when the thread runs, -1 when the FIFO cannot be made (no thread
// then), or the error of starting the thread.
int StartupCommThread2(const char* name);

// Stops the writer thread (it is given up to 2 seconds to leave) and removes
// the FIFO file that StartupCommThread2 made. Safe in any state, also
// without a start. Returns the result of the removal (-1 when no FIFO of
// this process is there).
int ShutdownCommThread2();

// Stores a complete reply for the status monitor.
void setCurStatus(const DeviceStatus* status);
// Copies the stored reply.
void getCurStatus(DeviceStatus* status);

namespace vl {
// Test seam: the directory of the FIFO ("/var/tmp" unless a test sets
// another; null restores it). Only while no FIFO exists.
void setStatusFifoDirForTesting(const char* directory);
}  // namespace vl
