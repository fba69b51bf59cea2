// Debug files: in debug modes 2 and 3 the filter writes into the debug
// directory a dump of its arguments, environment and CUPS options, a dump of
// the PPD, and a copy of every job-data byte it sends towards the printer.
// Each file is named after the job ("<base>_<job-id>_<time stamp>"), so two
// runs of the same job-id get separate files. Every failure is silent: these
// files never change what is printed.
#pragma once

#include <cstdint>

#include "job/results.h"

// The job-data copy: while open, the output writer writes every job-data
// block to gPrnDatFileFd before it goes to the printer. createJobDataFile
// opens it and sets both; until then nothing is copied.
extern Boolean gIsOpenPrnDatFile;
extern int gPrnDatFileFd;

// Writes "filterParam_J_T.log": one line per argument, one per environment
// entry and a key line and a value line per CUPS option of argument 5.
// Returns 0 (also when diagnostics are off); -1 when the debug directory or
// the file cannot be had.
int outputFilterParam(int argc, char** argv, char** envp);

// Writes "ppdInfo_J_T.log", the PPD named by the environment variable PPD
// walked member by member (groups, options, choices, sizes, constraints,
// fonts, profiles, filters, attributes). Returns 0 (also when diagnostics
// are off or the PPD cannot be opened: then no file is made); -1 when the
// debug directory or the file cannot be had.
int outputPPDInfo();

// Creates the job-data copy "sendData_J_T.prn" (its name kept in
// gJOBDATA_NAME) and opens the job-data copy above, so that the output
// writer from then on writes every job-data block into it. Returns 0 (also when diagnostics are
// off); -1 when the debug directory or the file cannot be had.
int createJobDataFile();

// Closes the job-data copy; the result of close, 0 when it is not open. The
// filter itself leaves the copy open until the process ends.
int closeJobDataFile();

// Copies the whole file at `path` to `destination`. Returns 0; -1 without a
// path, when the file cannot be opened read-only or no copy buffer can be
// had.
int output_File(const char* path, int destination);

// Copies everything `source` delivers, up to its end or a read error, to
// `destination`. Returns 0 (write failures are not reported); -1 when no
// copy buffer can be had (nothing was read then).
int copy_FileFd(int source, int destination);

namespace vl::diag {

// copy_FileFd that also tells whether every byte of `source` reached
// `destination`: it stops at the first failed write, before more than
// `limit` bytes, and when the job is canceled (`complete` false then).
// Returns -1 without a buffer, else 0 and sets `complete`.
int copyFileFd(int source, int destination, bool& complete, std::uint64_t limit = UINT64_MAX);

}  // namespace vl::diag
