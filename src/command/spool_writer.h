// Writes into the page spool files. Page commands reach the current spool
// file a few bytes at a time (one raster command per dot row); they are
// gathered in one buffer and written in large blocks, and every write is
// checked. A spool file that could not be made, or whose bytes could not all
// be written, has failed: it is never sent, and the job ends on it.
//
// The buffer holds bytes of one spool file at a time: bytes held for a file
// are written before any other spool file is written, and a file must be
// flushed (spoolFlush) before it is read, measured, changed in place or sent.
// Used by the main thread only.
#pragma once

#include <cstdint>
#include <span>

namespace vl {

// Bytes gathered before they are written to the spool file.
inline constexpr std::size_t kSpoolBufferSize = 64 * 1024;

// Forgets every spool file and failure of an earlier job.
void spoolJobStart();

// Starts the record of a spool file just made on `fd`, named `path` (its
// directory names the file in messages): anything held or recorded for an
// earlier file on that descriptor is dropped.
void spoolOpened(int fd, const char* path);

// Records that a spool file could not be made in the directory of `path`
// (`error`: the errno of the attempt).
void spoolCreateFailed(const char* path, int error);

// Appends `bytes` to spool file `fd`. False when the file has failed, now or
// before; the bytes are then dropped.
bool spoolWrite(int fd, std::span<const std::uint8_t> bytes);

// Writes what is held for spool file `fd`. True when every byte ever written
// to it reached the file; false when it has failed.
bool spoolFlush(int fd);

// True once a spool file of the job has failed.
bool spoolFailed();

// Writes the "ERROR:" line of the first failure: what failed, the spool
// directory and the system's reason. Nothing when none failed.
void reportSpoolFailure();

}  // namespace vl
