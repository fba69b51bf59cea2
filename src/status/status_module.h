// The job's status record, the decoding of the printer's 32-byte replies
// into one number (job/status_numbers.h), and the STATE: lines that tell
// the printing system about printer errors.
//
// Round of use: clearStatus (optional), the status request, readStatus,
// analyseStatus, then reportingSTATE or clearSTATE. The record has no lock:
// one thread at a time uses it.
#pragma once

#include <cstdint>
#include <string_view>

#include "job/job_infomation.h"
#include "job/results.h"
#include "job/status_numbers.h"
#include "status/device_status.h"

struct JobContext;
struct Communication;

// Texts of the error numbers: entry n - 1 for error n. Exported, not printed.
extern const char* const MSGKEYWORD[vl::kErrorCount];
// State keywords of the error numbers, same order: the vendor prefix and a
// suffix ("com.velmora-cover-open-error"). Entries 14, 20, 23 and 28 are empty.
extern const char* const MSGNAME[vl::kErrorCount];

// Status dialects that the decoding knows (printerStatusType).
namespace vl {
// Vendor prefix of the state keywords.
inline constexpr std::string_view kStateVendorPrefix = "com.velmora";
inline constexpr std::uint32_t kStatusDialect1 = 1;
inline constexpr std::uint32_t kStatusDialect2 = 2;
// Bytes of a status reply.
inline constexpr std::int32_t kReplyLength = 32;
// Time-out of one status read, in milliseconds.
inline constexpr std::int32_t kStatusReadTimeOutMs = 5000;
}  // namespace vl

struct StatusModule {
    JobContext* jobCxt = nullptr;            // not owned
    std::uint32_t printerStatusType = 0;     // the dialect; only 1 and 2 fill the fields below
    std::uint8_t statusErr1Mask = 0;         // kept, not applied
    std::uint8_t statusErr2Mask = 0;         // kept, not applied
    std::int32_t replyLength = 0;            // always 32
    Boolean isReplyValid = 0;                // a complete reply came since the last clear
    DeviceStatus replyBuffer;                // the last reply; zero while none
    Communication* communication = nullptr;  // owned; null without a back channel
    // Fields of the last complete reply.
    std::uint8_t replySeriesCode = 0;
    std::uint8_t replyModelCode = 0;
    std::uint8_t mediaType = 0;
    std::uint8_t mediaWidth = 0;
    std::uint8_t mediaLength = 0;
    std::uint8_t errorInfo1 = 0;
    std::uint8_t errorInfo2 = 0;
    std::uint8_t statusType = 0;  // forced to 2 when an error byte is set
    std::uint8_t phaseType = 0;
    std::uint8_t notification = 0;
    // Outcome of the last analysis.
    Boolean hasError = 0;
    std::uint32_t errorNumber = 0;
};

namespace vl {
// A status record for the job: its status dialect and masks, no back channel
// yet. Its owner ends the status-monitor FIFO, closes the back channel and
// frees it. Null when out of memory.
[[nodiscard]] StatusModulePtr makeStatusModule(JobContext* jobCxt);
}  // namespace vl

// Makes the job's status record into `*statusModule`: starts the
// status-monitor FIFO and opens the back channel. Results: 0;
// vl::kResultNoStatus when no back channel could be opened (the record is
// handed out all the same); vl::kResultFailed on a one-way job (nothing
// made); vl::kResultMissingArgument; vl::kResultNoMemory.
[[nodiscard]] std::uint32_t initStatusModule(JobContext* jobCxt, StatusModulePtr* statusModule);

// Ends the status-monitor FIFO (in every case), closes the back channel and
// frees the record, leaving the owner empty. Safe in any state: with an
// empty owner, twice, or after a failed start. 0; vl::kResultMissingArgument
// without an owner.
std::uint32_t termStatusModule(StatusModulePtr* statusModule);

// Reads one reply, waiting up to `timeOutMs`, and hands it to the status
// monitor. Replies are framed on the back channel's byte stream
// (readReply): 0 after a whole reply; vl::kResultNoStatus when none came
// (the fields and the buffer keep the last reply); vl::kResultMissingArgument.
[[nodiscard]] std::uint32_t readStatus(StatusModule* statusModule, std::int32_t timeOutMs);

// Forgets the last reply. 0; vl::kResultMissingArgument.
std::uint32_t clearStatus(StatusModule* statusModule);

// Decodes the last reply into errorNumber/hasError and, when given, into
// `*errorNumber`. 0; vl::kResultMissingArgument without a record (the place
// is not written then).
std::uint32_t analyseStatus(StatusModule* statusModule, std::uint32_t* errorNumber);

// Prints "STATE: <keyword>" for the last analysed error and remembers the
// keyword for its removal (state_reasons.h). 0 when printed or
// nothing is to be reported; vl::kResultFailed for a number outside the
// table (the phase events) or a keyword that is no text;
// vl::kResultMissingArgument.
std::uint32_t reportingSTATE(StatusModule* statusModule);

// Reports the communication error (15). As reportingSTATE.
std::uint32_t reportingTimeout();

// Prints "STATE:" alone (an empty reason list), then "STATE: -keyword" for
// each reason the job raised, since cupsd removes reasons only that way. 0.
std::uint32_t clearSTATE(StatusModule* statusModule);
