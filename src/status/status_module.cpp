/*
 * Turns the printer's 32-byte replies into one number, an error or a job event, and reports errors
 * to the printing system as STATE: lines. initStatusModule builds the job's record, starts the
 * process-wide FIFO writer and opens the back channel. After that the order is readStatus,
 * analyseStatus, reportingSTATE: the first fills the record's fields, the second derives
 * errorNumber and hasError from them, the third turns these into a keyword. readStatus also hands
 * each reply to the FIFO writer through setCurStatus. clearStatus empties the record between
 * replies, clearSTATE takes back raised reasons, and termStatusModule ends the writer and the
 * channel.
 */
#include "status/status_module.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "job/job_infomation.h"
#include "settings/job_context.h"
#include "settings/property_list.h"
#include "status/back_channel.h"
#include "status/state_reasons.h"
#include "status/status_fifo.h"

// A row's place is its error number minus one, so the rows of numbers without a text must stay as
// placeholders, or all later numbers would take a neighbour's text.
const char* const MSGKEYWORD[vl::kErrorCount] = {
    "no paper in cassette error",  // 1
    "paper end error",             // 2
    "buffer full error",           // 3
    "tape cutter error",           // 4
    "paper size error",            // 5
    "paper size error",            // 6
    "cassette size error",         // 7
    "memory data error",           // 8
    "power low error",             // 9
    "cover open error",            // 10
    "printer type error",          // 11
    "tape feed error",             // 12
    "AC adapter error",            // 13
    "",                            // 14
    "communication error",         // 15
    "memory error",                // 16
    "disk space error",            // 17
    "port invalid error",          // 18
    "port busy error",             // 19
    "",                            // 20
    "read resource file error",    // 21
    "free space error",            // 22
    "",                            // 23
    "tape length error",           // 24
    "margin errror",               // 25
    "unknown error",               // 26
    "printer busy error",          // 27
    "",                            // 28
    "cooling start error",         // 29
    "cooling end error",           // 30
    "FQ tape error",               // 31
    "head too hot error",          // 32
};

// reportingSTATE reads this at number - 1: cover open, number 10, is MSGNAME[9]. The text goes out
// unchanged after "STATE: " and again after "STATE: -", so clients match on the exact spelling.
// Numbers 5 and 6 share one keyword, which is therefore recorded once and removed once.
const char* const MSGNAME[vl::kErrorCount] = {
    "com.velmora-no-paper-error",            // 1
    "com.velmora-paper-end-error",           // 2
    "com.velmora-buffer-full-error",         // 3
    "com.velmora-tape-cutter-error",         // 4
    "com.velmora-paper-size-error",          // 5
    "com.velmora-paper-size-error",          // 6
    "com.velmora-cassette-size-error",       // 7
    "com.velmora-memory-data-error",         // 8
    "com.velmora-power-low-error",           // 9
    "com.velmora-cover-open-error",          // 10
    "com.velmora-printer-type-error",        // 11
    "com.velmora-tape-feed-error",           // 12
    "com.velmora-AC-adapter-error",          // 13
    "",                                      // 14
    "com.velmora-communication-error",       // 15
    "com.velmora-memory-error",              // 16
    "com.velmora-disk-space-error",          // 17
    "com.velmora-port-invalid-error",        // 18
    "com.velmora-port-busy-error",           // 19
    "",                                      // 20
    "com.velmora-read-resource-file-error",  // 21
    "com.velmora-free-space-error",          // 22
    "",                                      // 23
    "com.velmora-tape-length-error",         // 24
    "com.velmora-margin-errror",             // 25
    "com.velmora-unknown-error",             // 26
    "com.velmora-printer-busy-error",        // 27
    "",                                      // 28
    // Head cooling is no fault, the printer only waits: clients show it as
    // information, not as an error.
    "com.velmora-cooling-start-report",  // 29
    "com.velmora-cooling-end-report",    // 30
    "com.velmora-FQ-tape-error",         // 31
    "com.velmora-head-too-hot-error",    // 32
};

namespace {

// Status types of a reply (byte 18).
constexpr std::uint8_t kStatusRequestReply = 0;
constexpr std::uint8_t kStatusPrintCompleted = 1;
constexpr std::uint8_t kStatusError = 2;
constexpr std::uint8_t kStatusNotification = 5;
constexpr std::uint8_t kStatusPhaseChange = 6;
// Phase of a phase change (byte 19).
constexpr std::uint8_t kPhasePrinting = 1;
constexpr std::uint8_t kPhaseEditing = 0;
// Notification bits (byte 22).
constexpr std::uint8_t kNotifyCoolingStarted = 0x03;
// Tested only after the started bits, so a reply with both, such as 0x05, counts as cooling
// started.
constexpr std::uint8_t kNotifyCoolingFinished = 0x04;
// Media types with rules of their own.
constexpr std::uint8_t kMediaNone = 0;
constexpr std::uint8_t kMediaWrongCassette = 255;
// Covers types 128 to 255, so the wrong-cassette value 255 has this bit too and must be sorted out
// before it is tested.
constexpr std::uint8_t kMediaUncheckedBit = 0x80;
constexpr std::uint8_t kMediaContinuous = 10;
// Size of the buffer a keyword must fit into, its NUL included.
constexpr std::size_t kKeywordBufferSize = 1024;

// The shift binds tighter than the mask: for byte 0x10 and index 4 it gives 1 & 1, which is true.
// Index 0 is the least significant bit.
bool bit(std::uint8_t byte, int index) {
    return (byte >> index & 1) != 0;
}

bool nameIs(const PaperInfo& paper, const char* first, const char* second) {
    return std::strcmp(paper.paperName, first) == 0 || std::strcmp(paper.paperName, second) == 0;
}

// The media in the printer against the job's paper record, in the printers'
// own dialects.
std::uint32_t checkMedia(const StatusModule& module, const PaperInfo& paper) {
    // The result is kStatusNone when the media will do, otherwise 7 in dialect 2 and 6 in any
    // other dialect.
    const std::uint8_t type = module.mediaType;
    const std::uint8_t width = module.mediaWidth;
    if (module.printerStatusType == vl::kStatusDialect2) {
        // The width exception goes one way: a record of 9 mm accepts a reported 4, but a record of
        // 4 mm does not accept a reported 9.
        const bool widthAgrees =
            width == paper.mediaWidthMm || (paper.mediaWidthMm == 9 && width == 4);
        // A record of type 0 or 1 accepts any reported type except 8 and 16; a record of another
        // type needs exactly its own. So record 1 with reported 3 agrees, and record 1 with
        // reported 8 gives error 7.
        const bool kindAgrees =
            type == paper.mediaType ||
            ((paper.mediaType == 0 || paper.mediaType == 1) && type != 8 && type != 16);
        return widthAgrees && kindAgrees ? vl::kStatusNone : 7;
    }
    constexpr std::uint32_t kPaperSizeError = 6;
    // An exact match is tried first, so the rules by paper name further down can only admit more
    // media, never refuse what the record itself asks for. Continuous media has no length to
    // compare.
    if (type == paper.mediaType && type == kMediaContinuous && width == paper.mediaWidthMm) {
        return vl::kStatusNone;
    }
    // Die-cut labels must agree in length as well: a 29 x 90 record does not accept a 29 x 42
    // label. No later rule admits die-cut media, so a mismatch here ends as a paper size error.
    if (type == paper.mediaType && type == vl::kMediaDieCutLabel && width == paper.mediaWidthMm &&
        module.mediaLength == paper.mediaLengthMm) {
        return vl::kStatusNone;
    }
    const bool continuous = type == kMediaContinuous;
    // From here the paper's name decides and the record's own width is not consulted. Each name
    // rule returns at once, so a named paper never reaches the general 29 mm rule below.
    if (nameIs(paper, "DC03", "DC08")) {
        return continuous && (width == 12 || width == 29) ? vl::kStatusNone : kPaperSizeError;
    }
    if (nameIs(paper, "DC06", "DC07")) {
        return continuous && width == 62 ? vl::kStatusNone : kPaperSizeError;
    }
    if (nameIs(paper, "DC15", "DC16")) {
        return continuous && width == 102 ? vl::kStatusNone : kPaperSizeError;
    }
    // The 29 mm width itself has already passed as an exact match; what this adds is 12 mm
    // continuous media for the same record.
    if (paper.mediaWidthMm == 29 && paper.mediaType == kMediaContinuous) {
        return continuous && width == 12 ? vl::kStatusNone : kPaperSizeError;
    }
    if (std::strcmp(paper.paperName, "DC04") == 0) {
        return continuous && width == 38 ? vl::kStatusNone : kPaperSizeError;
    }
    return kPaperSizeError;
}

// A reply to a status request: the right printer, media present, and the
// media the job was made for.
std::uint32_t analyseRequestReply(const StatusModule& module) {
    // The codes come as char, which may be signed. Without the casts in the comparison a code of
    // 0x90 could be -112 on one side and 144 on the other, and the right printer would be refused.
    char seriseCode = 0;
    char modelCode = 0;
    jobCxtGetSeriseCode(module.jobCxt, &seriseCode);
    jobCxtGetModelCode(module.jobCxt, &modelCode);
    if (module.replySeriesCode != static_cast<std::uint8_t>(seriseCode) ||
        module.replyModelCode != static_cast<std::uint8_t>(modelCode)) {
        return 11;
    }
    // Must come before the unchecked-bit test: 255 & 0x80 is not zero, so a wrong cassette would
    // otherwise pass as good media.
    if (module.mediaType == kMediaWrongCassette) {
        return 7;
    }
    if (module.mediaType == kMediaNone) {
        return 1;
    }
    // Media is reported but has no width, which counts as paper end (2), unlike no media at all
    // (1).
    if (module.mediaWidth == 0) {
        return 2;
    }
    PaperInfo* paper = nullptr;
    // Types 128 to 254 are accepted whatever paper the job chose; type 138, for instance, never
    // reaches checkMedia.
    if ((module.mediaType & kMediaUncheckedBit) != 0) {
        return vl::kStatusNone;
    }
    // Before the first page chose a paper record there is nothing to compare
    // the media with.
    if (jobCxtGetPaperInfo(module.jobCxt, &paper) == 0 || paper == nullptr) {
        return vl::kStatusNone;
    }
    return checkMedia(module, *paper);
}

// The error rules of an error reply, in their order: the first rule whose
// bit is set names the error. Bit 0 is the least significant bit.
struct ErrorRule {
    int byte;  // 1: errorInfo1, 2: errorInfo2
    int bit;
    std::uint32_t error;  // 0: the media-size error of the dialect
};
// The order is the priority when several bits are set. With errorInfo1 = 0x05, bits 0 and 2, the
// tape cutter row comes first and the result is 4, not 1 for no paper. Moving a row changes which
// error users see.
constexpr ErrorRule kErrorRules[] = {
    {2, 7, vl::kErrorUnknown},
    {1, 2, 4},   // tape cutter
    {1, 6, 13},  // AC adapter
    {1, 7, 14},
    {2, 1, 3},   // buffer full
    {1, 3, 9},   // power low
    {1, 4, 27},  // printer busy
    {2, 0, 0},   // media size: 6 in dialect 1, else 7
    {1, 5, vl::kErrorCommunication},
    {2, 4, 10},  // cover open
    {2, 6, 12},  // tape feed
    {1, 1, 2},   // paper end
    {1, 0, 1},   // no paper
    {2, 2, vl::kErrorCommunication},
    {2, 5, 32},  // head too hot
};

std::uint32_t analyseErrorReply(const StatusModule& module) {
    for (const ErrorRule& rule : kErrorRules) {
        const std::uint8_t byte = rule.byte == 1 ? module.errorInfo1 : module.errorInfo2;
        if (!bit(byte, rule.bit)) {
            continue;
        }
        // Zero in the table is a marker, not a result: the number for wrong media size depends on
        // the dialect, which the constant table cannot know.
        if (rule.error == 0) {
            return module.printerStatusType == vl::kStatusDialect1 ? 6 : 7;
        }
        return rule.error;
    }
    // No bits at all, or only error information 2 bit 3.
    return vl::kStatusNone;
}

// Only what came from a reply is cleared. The job, the dialect, the masks and the channel stay, so
// the record can take the next reply.
void clearFields(StatusModule& module) {
    module.replySeriesCode = 0;
    module.replyModelCode = 0;
    module.mediaType = 0;
    module.mediaWidth = 0;
    module.mediaLength = 0;
    module.errorInfo1 = 0;
    module.errorInfo2 = 0;
    module.statusType = 0;
    module.phaseType = 0;
    module.notification = 0;
}

}  // namespace

namespace {

// How a StatusModulePtr releases its record.
void releaseStatusModule(StatusModule* statusModule) {
    // The writer is process-wide, so releasing any record made by makeStatusModule stops it. A
    // second call after termStatusModule has already stopped it finds no writer and no FIFO and
    // only returns -1.
    ShutdownCommThread2();
    std::unique_ptr<StatusModule> module(statusModule);
    if (module && module->communication != nullptr) {
        termCommunication(&module->communication);
    }
}

}  // namespace

namespace vl {

// Gives an empty pointer when memory runs out instead of throwing. The dialect is fixed here for
// the record's life and later decides both whether reply fields are copied and which media rules
// apply.
StatusModulePtr makeStatusModule(JobContext* jobCxt) {
    StatusModulePtr module(new (std::nothrow) StatusModule,
                           ReleasedBy<StatusModule>{releaseStatusModule});
    if (module) {
        module->jobCxt = jobCxt;
        jobCxtGetPrinterStatusType(jobCxt, &module->printerStatusType);
        jobCxtGetStatusErr1Mask(jobCxt, &module->statusErr1Mask);
        jobCxtGetStatusErr2Mask(jobCxt, &module->statusErr2Mask);
        module->replyLength = kReplyLength;
    }
    return module;
}

}  // namespace vl

std::uint32_t initStatusModule(JobContext* jobCxt, StatusModulePtr* statusModule) {
    if (jobCxt == nullptr || statusModule == nullptr) {
        return vl::kResultMissingArgument;
    }
    Boolean isBidi = 0;
    // A job that cannot read from the printer stops here, before any record, FIFO or thread
    // exists, so nothing has to be undone.
    if (jobCxtGetIsBidiPrinting(jobCxt, &isBidi) == 0 || isBidi == 0) {
        return vl::kResultFailed;
    }
    StatusModulePtr module = vl::makeStatusModule(jobCxt);
    if (!module) {
        return vl::kResultNoMemory;
    }
    const char* printerName = nullptr;
    jobCxtGetPrinterName(jobCxt, &printerName);
    // The result is ignored on purpose of control flow: without a FIFO only the status monitor
    // goes without, and the job still reads replies. A name left null selects the default printer
    // name.
    StartupCommThread2(printerName);

    // The record is handed over even when the channel did not open. A caller that gets
    // kResultNoStatus therefore owns a record and has to end it with termStatusModule.
    const std::uint32_t opened = initCommunication(jobCxt, &module->communication);
    *statusModule = std::move(module);
    return opened == vl::kResultOk ? vl::kResultOk : vl::kResultNoStatus;
}

std::uint32_t termStatusModule(StatusModulePtr* statusModule) {
    if (statusModule == nullptr) {
        return vl::kResultMissingArgument;
    }
    // Called directly so that the writer stops even when the pointer holds no record and the reset
    // has nothing to release.
    ShutdownCommThread2();
    statusModule->reset();
    return vl::kResultOk;
}

std::uint32_t readStatus(StatusModule* statusModule, std::int32_t timeOutMs) {
    if (statusModule == nullptr) {
        return vl::kResultMissingArgument;
    }
    StatusModule& module = *statusModule;
    // Only a whole reply framed on the stream is a status: noise, a reply
    // cut short and one spliced from two never reach the analysis.
    DeviceStatus got;
    // Without a reply in time the record is untouched: the previous reply and isReplyValid stand,
    // and analyseStatus would judge that old reply again unless clearStatus ran before.
    if (!readReply(module.communication, &got, timeOutMs)) {
        return vl::kResultNoStatus;
    }
    module.replyBuffer = got;
    module.isReplyValid = 1;
    const DeviceStatus& reply = module.replyBuffer;
    // With any other dialect the fields keep their former values, though the raw reply is still
    // stored and passed on.
    if (module.printerStatusType == vl::kStatusDialect1 ||
        module.printerStatusType == vl::kStatusDialect2) {
        module.replySeriesCode = reply.seriesCode;
        module.replyModelCode = reply.modelCode;
        module.mediaType = reply.mediaType;
        module.mediaWidth = reply.mediaWidth;
        module.mediaLength = reply.mediaLength;
        module.errorInfo1 = reply.errorInfo1;
        module.errorInfo2 = reply.errorInfo2;
        module.statusType = reply.statusType;
        module.phaseType = reply.phaseType;
        module.notification = reply.notification;
    }
    // Any reply that carries error bits is analysed as an error reply.
    if (module.statusType != kStatusError && (module.errorInfo1 != 0 || module.errorInfo2 != 0)) {
        module.statusType = kStatusError;
    }
    // Passes the reply as received, with its own status type, so the status monitor does not see
    // the changed one.
    setCurStatus(&reply);
    return vl::kResultOk;
}

std::uint32_t clearStatus(StatusModule* statusModule) {
    if (statusModule == nullptr) {
        return vl::kResultMissingArgument;
    }
    statusModule->isReplyValid = 0;
    statusModule->replyBuffer = DeviceStatus{};
    clearFields(*statusModule);
    return vl::kResultOk;
}

std::uint32_t analyseStatus(StatusModule* statusModule, std::uint32_t* errorNumber) {
    if (statusModule == nullptr) {
        return vl::kResultMissingArgument;
    }
    StatusModule& module = *statusModule;
    // Reset before the validity check, so that a call without a valid reply succeeds with no error
    // instead of repeating the last result.
    module.errorNumber = vl::kStatusNone;
    module.hasError = 0;
    if (module.isReplyValid != 0) {
        std::uint32_t number = vl::kStatusNone;
        switch (module.statusType) {
            case kStatusRequestReply:
                number = analyseRequestReply(module);
                break;
            case kStatusPrintCompleted:
                number = vl::kEventPrintCompleted;
                break;
            case kStatusError:
                number = analyseErrorReply(module);
                break;
            case kStatusNotification:
                if ((module.notification & kNotifyCoolingStarted) != 0) {
                    number = vl::kErrorCooling;
                } else if ((module.notification & kNotifyCoolingFinished) != 0) {
                    number = vl::kStatusNone;
                } else {
                    number = vl::kErrorUnknown;
                }
                break;
            // A phase other than 0 or 1 leaves the number at kStatusNone, whereas an unknown
            // notification counts as an unknown error.
            case kStatusPhaseChange:
                if (module.phaseType == kPhasePrinting) {
                    number = vl::kEventPrintingPhase;
                } else if (module.phaseType == kPhaseEditing) {
                    number = vl::kEventEditingPhase;
                }
                break;
            default:  // 3, 4 and above 6 are not expected
                number = vl::kErrorUnknown;
                break;
        }
        module.errorNumber = number;
        // Set for events too, such as printing completed or a phase change, so a caller must look
        // at the number to tell an event from a fault.
        module.hasError = number != vl::kStatusNone ? 1 : 0;
    }
    if (errorNumber != nullptr) {
        *errorNumber = module.errorNumber;
    }
    return vl::kResultOk;
}

std::uint32_t reportingSTATE(StatusModule* statusModule) {
    if (statusModule == nullptr) {
        return vl::kResultMissingArgument;
    }
    if (statusModule->hasError == 0) {
        return vl::kResultOk;
    }
    const std::uint32_t number = statusModule->errorNumber;
    // The lower bound matters because the number is unsigned: 0 - 1 would wrap to a huge index
    // into MSGNAME.
    if (number < 1 || number > vl::kErrorCount) {
        return vl::kResultFailed;
    }
    // The keyword must be UTF-8 text that fits the printing system's line.
    const auto keyword = vl::makeUtf8String(MSGNAME[number - 1]);
    char buffer[kKeywordBufferSize];
    if (!keyword || !vl::copyUtf8(*keyword, buffer)) {
        return vl::kResultFailed;
    }
    // The reason is recorded just as written, so that removeRaisedReasons can later name the same
    // keyword. Reporting it again writes another line but adds no second record.
    std::fprintf(stderr, "STATE: %s\n", buffer);
    vl::noteRaisedReason(buffer);
    return vl::kResultOk;
}

std::uint32_t reportingTimeout() {
    // A plain local record is enough, as reportingSTATE reads only these two fields. It is not
    // held by a StatusModulePtr, so its end does not stop the FIFO writer.
    StatusModule timeout;
    timeout.hasError = 1;
    timeout.errorNumber = vl::kErrorCommunication;
    return reportingSTATE(&timeout);
}

std::uint32_t clearSTATE(StatusModule*) {
    // Seven bytes: the six of "STATE:" and the newline, without the terminating NUL. The argument
    // is unused because raised reasons are kept for the whole process, not in a record.
    std::fwrite("STATE:\n", 1, 7, stderr);
    // cupsd leaves reasons standing on an empty STATE: line.
    vl::removeRaisedReasons();
    return vl::kResultOk;
}
