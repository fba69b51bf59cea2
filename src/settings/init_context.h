// Building the job's settings record from the filter arguments, the
// environment (DEVICE_URI, PPD, SOFTWARE), the PPD, the model's
// printerInfo.xml and the job's CUPS options.
#pragma once

#include <cstdint>
#include <filesystem>

#include "job/results.h"
#include "settings/job_context.h"

// Builds the job context and stores it through `handle`. `argv` holds the
// filter arguments (program, job-id, user, title, copies, options); `argc` is
// only checked to keep reads inside the vector. The handle is nulled first and
// receives the record only when the settings could be built:
//   vl::kResultMissingArgument  null handle, fewer than six arguments, or no
//                               printerInfo.xml in the filter's bundle
//   vl::kResultFailed           no memory for the record, an unreadable
//                               printerInfo.xml, or no media can be chosen
//   vl::kResultOk, no record    the PPD cannot be opened, or its standard
//                               resolution (VlStandardResolution, else
//                               DefaultResolution) is missing or unusable
//   with the record             the result of the last resource read: 0, or
//                               0xFFFFFFFF when that key was missing
// When no record is delivered (past the argument checks), one "ERROR:" line
// on standard error says why; a "DEBUG:" line names the printerInfo.xml
// read. Whatever was built is released when no record is delivered. Also fills the tone tables
// (setEffect) when the job has options; the parsed option list is kept for the life of the process.
[[nodiscard]] std::uint32_t InitContextData(int argc, char** argv, int rasterFd,
                                            JobContext** handle);

// Parses a resolution text such as "300x600dpi" (letter case ignored) into
// dots per inch. Both outputs become 0 first; without an "x" and a "dpi" the
// text is refused (0) and they stay 0. Otherwise horizontal is the number at
// the start and vertical the number after the first "x", and the result is 1.
// A null text or output writes nothing and gives 0.
Boolean getPrintResolution(const char* text, std::uint32_t* horizontal, std::uint32_t* vertical);

namespace vl {

// InitContextData with printerInfo.xml read from `printerInfoPath` instead
// of the filter's bundle (a missing file: the bundle has no resource).
// InitContextData is this with the bundle's place.
[[nodiscard]] std::uint32_t initContextDataFrom(int argc, char** argv, int rasterFd,
                                                JobContext** handle,
                                                const std::filesystem::path& printerInfoPath);

// Frees every option list parsed so far, for a process that runs several
// jobs in turn: only once no job context built from them is left.
void releaseJobOptionLists();

}  // namespace vl
