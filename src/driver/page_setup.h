// Page set-up. The first page of a job chooses the paper record that fits
// it (with the resolution mode and the lines per page), sizes the halftoning
// state, and opens the channel to the printer: the command table, the
// printer status channel and the job-start sequence. Every page gets its own
// spool files.
#pragma once

#include <cstdint>
#include <span>

#include "job/job_infomation.h"
#include "job/results.h"

struct JobContext;

// Starts the page whose header the page loop has read into the run-time
// record. Returns 0 when the page may be built, or
// vl::kResultMissingArgument, vl::kResultFailed (no media, dictionary, PPD
// page size or matching paper record, no JobInfomation, spool files that
// cannot be made), vl::kResultNoMemory, the result of initCmd or cmdJobStart,
// or vl::kResultCanceled. Writes "PAGE: n copies" for every call.
[[nodiscard]] std::uint32_t startPage(JobContext* jobCxt);

// Makes the page's spool set, one temporary file per piece of the paper, and
// makes entry 0 the current spool file. Returns 0, or vl::kResultFailed when
// a file cannot be made (no set is kept then; the spool writer holds the
// reason for the job's ERROR line).
[[nodiscard]] std::uint32_t createPageJobDatFd(JobInfomation* jobInfo);

namespace vl {

// Resolution mode from the model's default vertical resolution and the job's:
// 2 when the job's is twice the default (whole-number quotient 2), 3 when it
// is half of it, else 1; 1 when either is 0.
std::uint32_t resolutionModeFor(std::uint32_t defaultVertical, std::uint32_t jobVertical);

// Lines of one label (media types 8 and 11) in the given resolution mode.
std::uint32_t scaledLabelLines(std::uint32_t labelLines, std::uint32_t resolutionMode);

// What the paper match compares.
struct PaperMatchInput {
    const char* mediaName = nullptr;        // the job's page size name
    std::int32_t pageWidth = 0;             // dots
    std::int32_t pageLength = 0;            // lines
    std::uint32_t resolutionMode = 1;       // scales paperLength
    const char* editorPaperName = nullptr;  // the label editor's paper name, null when none
    const char* defaultPageSize = nullptr;  // the PPD's DefaultPageSize, null when none
};

// Index of the paper record chosen for the page, -1 when none fits:
// 1. name (or the custom-size pattern "C_<name>_") with width within one dot
//    and, for fixed-length papers, length within the resolution factor;
// 2. the editor's paper name with the same width and length tests;
// 3. the continuous single-piece record nearest in width;
// 4. the record named by the PPD's default page size.
int matchPaper(std::span<const PaperInfo> papers, const PaperMatchInput& input);

// Raster lines of every page of the job: a label's lines for media types 8
// and 11; otherwise the tape length less both margins at the job's vertical
// resolution when all three are given and non-zero; else the page height.
// Never 0, and never above the longest page the filter builds.
struct DestLinesInput {
    std::uint8_t mediaType = 0;
    std::uint32_t labelLines = 0;
    std::uint32_t resolutionMode = 1;
    bool hasTapeLength = false;
    float tapeLength = 0;  // mm
    bool hasMargin = false;
    float margin = 0;  // mm
    std::uint32_t verticalReso = 0;
    std::uint32_t cupsHeight = 0;
};
std::uint32_t destLinesFor(const DestLinesInput& input);

}  // namespace vl
