// Diagnostics switch and diagnostic-file creation.
//
// Diagnostics are on only when a marker directory exists below
// VL_SHARED_DIR "/RV482X" (vl::sharedDir()) that the filter may create files in: "DEBUG"
// (mode 2: diagnostic files are written and the job prints) or
// "DEBUG_NOSEND" (mode 3: diagnostic files, nothing reaches the printer).
// The marker and "RV482X" count only when they are directories owned by
// root or the filter's user that neither group nor others may write; a
// marker that does not count is named on a "DEBUG:" line. Diagnostic files
// are readable by their owner, plus the group and others when the marker
// directory lets them read.
// No option or environment variable switches it. The mode is decided once per
// process, on the main thread before any other thread starts.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "job/results.h"

// Debug modes returned by getDebugMode; callers treat any mode of 2 or more
// as "diagnostics on".
inline constexpr std::uint32_t kDebugModeOff = 0;
inline constexpr std::uint32_t kDebugModeOn = 2;
inline constexpr std::uint32_t kDebugModeNoSend = 3;

// Size of the buffer that copyDebugPath fills.
inline constexpr std::size_t kDebugPathSize = 1024;

// The decided debug mode (0 until getDebugMode first runs). Written once,
// normally on the main thread before the sender thread exists; read by both.
// Process-wide: decided once per process, before the job record exists, and
// read by the output writer of every layer above.
extern std::atomic<std::uint32_t> gDebugMode000;
// The filter's arguments and environment as passed to initDebug; element 1
// of the vector is the job-id that diagnostic file names carry.
extern std::int32_t gArgc;
extern char** gArgv;
extern char** gEnvp;
// Clock ticks (times()) when initDebug ran: tells apart the files of two jobs
// with the same job-id. Printed as "%lu".
extern std::uint64_t gSysTime;
// File name of the job-data copy; emptied by initDebug.
extern char gJOBDATA_NAME[256];

// Records the arguments and environment (they must outlive the process's
// diagnostics: pass main's own), takes the job time stamp and empties
// gJOBDATA_NAME.
void initDebug(int argc, char** argv, char** envp);

// The debug mode: 0, 2 or 3. The first call probes the marker directories by
// creating and removing a file "dummy" in each (mode-2 directory first);
// later calls return the same mode whatever happened to the directories.
// Safe to call from any thread: only one call ever probes.
std::uint32_t getDebugMode();

// Empties `path` (kDebugPathSize bytes) and writes the debug directory into
// it. Returns 0 in modes 2 and 3, -1 when diagnostics are off or `path` is
// missing. Decides the mode on a first call even without a buffer.
int copyDebugPath(char* path);

// Opens `path` with `flags` (and O_NOFOLLOW: a planted symbolic link is never
// followed) and stores the descriptor in *fd. With `create` the file is
// created or emptied and given vl::diagnosticFileMode(), through the open
// descriptor. Returns 0, or -1 when
// an argument is missing or the open fails (*fd is then left as it was).
int open_logFile2(const char* path, int* fd, int flags, Boolean create);

// open_logFile2 with O_RDWR.
int open_logFile(const char* path, int* fd, Boolean create);

// Closes a descriptor from open_logFile2; the result of close().
int close_logFile(int fd);

namespace vl {

// Why the directory at `path` cannot be trusted as a marker ("is not a
// directory", "belongs to another user", "is writable by group or
// others"...), or null when it can: a real directory (a link does not
// count) of root or the filter's user that only its owner may change.
const char* untrustedDirectory(const char* path);

// Mode of the files the diagnostics create: 0600 with the group and other
// read bits of the marker directory in use.
mode_t diagnosticFileMode();

// The base directory of the marker directories ("RV482X", "DEBUG_TIME"):
// VL_SHARED_DIR, unless a test has put another in place.
std::string sharedDir();

// Test seam: puts `directory` in place of VL_SHARED_DIR for this process and
// the children it forks, so that each test has marker directories of its
// own; null puts VL_SHARED_DIR back. Before the debug mode and the time-log
// mode are decided (once per process), on one thread.
void setSharedDirForTesting(const char* directory);

}  // namespace vl
