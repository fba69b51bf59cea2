// Result codes and the 8-bit boolean shared by every subsystem of the filter.
#pragma once

#include <cstdint>

// 8-bit boolean of the records and accessors: 1 true, 0 false.
using Boolean = std::uint8_t;

// Result codes of the driver, transmission, command and status operations.
// The filter's exit status is one of them.
namespace vl {
// Success.
inline constexpr std::uint32_t kResultOk = 0;
// Exit status of a job that failed on a condition it cannot print past
// (standard output gone, a page that could not be spooled): the printing
// system stops the job and shows its last "ERROR:" line.
inline constexpr std::uint32_t kResultJobFailed = 1;
// A needed record or setting is missing, or an operation failed.
inline constexpr std::uint32_t kResultFailed = 16;
// Missing argument or data (a null job context, no paper table).
inline constexpr std::uint32_t kResultMissingArgument = 32;
// Out of memory.
inline constexpr std::uint32_t kResultNoMemory = 48;
// The printer did not become ready in time.
inline constexpr std::uint32_t kResultTimeOut = 304;
// No printer status could be read.
inline constexpr std::uint32_t kResultNoStatus = 320;
// A page send or the page-end wait ended on a printer error.
inline constexpr std::uint32_t kResultPrinterError = 336;
// The sender thread holds a printer error at the end of a write.
inline constexpr std::uint32_t kResultThreadError = 352;
// The job was canceled.
inline constexpr std::uint32_t kResultCanceled = 384;

// What a result code says, for "ERROR:" lines.
inline constexpr const char* resultText(std::uint32_t result) {
    switch (result) {
        case kResultOk:
            return "no error";
        case kResultMissingArgument:
            return "data the job needs is missing";
        case kResultNoMemory:
            return "not enough memory";
        case kResultTimeOut:
            return "the printer did not become ready in time";
        case kResultNoStatus:
            return "no printer status could be read";
        case kResultPrinterError:
        case kResultThreadError:
            return "the printer reported an error";
        case kResultCanceled:
            return "the job was canceled";
        default:
            return "a step of the job failed";
    }
}
}  // namespace vl
