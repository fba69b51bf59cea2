#include "transmission/status_wait.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "command/output_writer.h"
#include "command/sequences.h"
#include "job/canceled.h"
#include "job/job_infomation.h"
#include "job/thread_obj.h"
#include "job/wait_clock.h"
#include "settings/job_context.h"
#include "status/state_reasons.h"
#include "status/status_module.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// Pause after a status request, and before a failed read is tried again.
constexpr std::uint32_t kRequestPauseMs = 1000;
// Pause between two looks at a cooling print head.
constexpr std::uint32_t kCoolingPollMs = 3000;
// The sender thread's look at an idle or young write.
constexpr std::uint32_t kIdlePollMs = 100;
// A write that lasts longer than this is taken as blocked.
constexpr std::uint64_t kBlockedWriteMs = 4999;
// Most waiting replies read after one status request: a printer that
// floods the channel still gets its request answered.
constexpr std::uint32_t kMostDrainedReplies = 4096;
// Status type of the answer to a status request.
constexpr std::uint8_t kStatusRequestAnswer = 0;
// The sender thread's look at a full printer buffer.
constexpr std::uint32_t kBufferFullPollMs = 1000;

JobInfomation* jobInfomationOf(const JobContext* jobCxt) {
    JobInfomation* info = nullptr;
    jobCxtGetJobInfomation(jobCxt, &info);
    return info;
}

std::uint64_t connectionTimeOut(const JobInfomation& info) {
    return info.connectionTimeOut != 0 ? info.connectionTimeOut : vl::kDefaultConnectionTimeOutMs;
}

std::uint64_t pageEndWaitTimeOut(const JobInfomation& info) {
    return info.pageEndWaitTimeOut != 0 ? info.pageEndWaitTimeOut
                                        : vl::kDefaultPageEndWaitTimeOutMs;
}

bool pageHasEnded(const JobInfomation& info) {
    return info.isPrintingPhase.load(kRelaxed) != 0 && info.isPrintCompleted.load(kRelaxed) != 0 &&
           info.isEditingPhase.load(kRelaxed) != 0;
}

// Text of a printer error for a message ("cover open error").
const char* errorText(std::uint32_t number) {
    if (number < 1 || number > vl::kErrorCount || MSGKEYWORD[number - 1][0] == '\0') {
        return "printer error";
    }
    return MSGKEYWORD[number - 1];
}

// "10 minutes", "90 seconds": a time-out for a message.
std::string duration(std::uint64_t ms) {
    const std::uint64_t seconds = ms / 1000;
    return seconds % 60 == 0 ? std::to_string(seconds / 60) + " minutes"
                             : std::to_string(seconds) + " seconds";
}

// Empties the printer's status line once a wait an "INFO:" line told of
// is over, so that it does not outlive the wait (cupsd shows the last one).
void clearStatusLine() {
    std::fputs("INFO: \n", stderr);
}

// Clears the status line when a wait that told of itself ends, however it
// ends.
class StatusLineClearer {
  public:
    explicit StatusLineClearer(bool told = false) : told_(told) {}
    ~StatusLineClearer() {
        if (told_) {
            clearStatusLine();
        }
    }
    StatusLineClearer(const StatusLineClearer&) = delete;
    StatusLineClearer& operator=(const StatusLineClearer&) = delete;

    // Writes the wait's "INFO:" line once.
    void tell(const char* line) {
        if (!told_) {
            std::fputs(line, stderr);
            told_ = true;
        }
    }

  private:
    bool told_;
};

// A page-end wait says what it waits for once it has lasted this long.
constexpr std::uint64_t kPageEndSayMs = 10000;

// Says why the job ends when the printer stays unusable, and ends it.
void giveUp(const std::string& reason) {
    vl::setJobErrorReason(reason);
    gCanceled.store(1);
}

// After a status request, replies that queued up before its answer are
// read on, without waiting, up to the answer (or as far as they go): the
// printer's state is the answer's, however many stale replies came first.
// The phase events among them still count, in their order; what follows the
// answer is left for the waits.
void takeNewestStatus(JobInfomation& info, StatusModule* module) {
    for (std::uint32_t read = 0; read < kMostDrainedReplies; ++read) {
        if (module->statusType == kStatusRequestAnswer) {
            return;
        }
        std::uint32_t number = vl::kStatusNone;
        analyseStatus(module, &number);
        if (readStatus(module, 0) != vl::kResultOk) {
            return;
        }
        if (vl::isPhaseEvent(number)) {
            vl::updatePhaseFlags(info, number);
        }
    }
}

// Reads a status without a request and decodes it. False when none came.
bool readAndAnalyse(JobContext* jobCxt, StatusModule* module, std::uint32_t* number) {
    if (getPrinterStatus(jobCxt, 0) != vl::kResultOk) {
        return false;
    }
    analyseStatus(module, number);
    return true;
}

// The sender thread's watch over a write in buffer-full printing: once the
// writer has sent a full buffer, it waits until the printer is back in its
// editing phase (it has printed the buffer) and then lets the writer go on.
void watchBufferFullWrite(ThreadObj& obj, JobContext* jobCxt, StatusModule* module,
                          std::uint64_t timeOut) {
    const std::uint32_t count = obj.writeCount.load(kRelaxed);
    const std::uint64_t start = vl::nowMs();
    StatusLineClearer status;
    for (;;) {
        if (obj.isWriting.load(kRelaxed) == 0 || obj.writeCount.load(kRelaxed) != count) {
            return;
        }
        if (isCanceled()) {
            obj.isReadyForData.store(1, kRelaxed);
            return;
        }
        vl::sleepMs(kBufferFullPollMs);
        if (obj.isReadyForData.load(kRelaxed) == 0) {
            status.tell("INFO: Waiting for the printer to print its buffer\n");
            std::uint32_t number = vl::kStatusNone;
            if (readAndAnalyse(jobCxt, module, &number)) {
                obj.errorCode.store(number, kRelaxed);
                if (number == vl::kStatusNone) {
                    clearSTATE(module);
                } else if (number == vl::kEventEditingPhase) {
                    obj.isReadyForData.store(1, kRelaxed);
                    return;
                } else if (number != vl::kErrorCooling && !vl::isPhaseEvent(number)) {
                    // The printer lost its buffer with the page: it will not
                    // print it out, so the writer is let go, and the page is
                    // sent again once the error is gone.
                    reportingSTATE(module);
                    obj.isErrorReported.store(1, kRelaxed);
                    obj.isReadyForData.store(1, kRelaxed);
                    return;
                }
            }
            if (obj.isReadyForData.load(kRelaxed) != 0) {
                return;
            }
        }
        if (vl::nowMs() - start >= timeOut) {
            giveUp("The printer did not print its buffer within " + duration(timeOut));
            return;
        }
    }
}

// The sender thread's watch over a streamed write: a write that lasts 5
// seconds is taken as blocked, and the printer's status is read until the
// write ends, another begins or the job is canceled.
void watchStreamedWrite(ThreadObj& obj, JobContext* jobCxt, StatusModule* module,
                        std::uint64_t timeOut) {
    const std::uint32_t count = obj.writeCount.load(kRelaxed);
    const std::uint64_t start = vl::nowMs();
    auto sameWrite = [&] {
        return obj.isWriting.load(kRelaxed) != 0 && obj.writeCount.load(kRelaxed) == count;
    };
    while (vl::nowMs() - start <= kBlockedWriteMs) {
        if (!sameWrite()) {
            return;
        }
        vl::sleepMs(kIdlePollMs);
    }
    JobInfomation* info = jobInfomationOf(jobCxt);
    StatusLineClearer status;
    status.tell("INFO: The printer takes no data; waiting for it to read again\n");
    while (sameWrite() && !isCanceled()) {
        std::uint32_t number = vl::kStatusNone;
        if (readAndAnalyse(jobCxt, module, &number)) {
            obj.errorCode.store(number, kRelaxed);
            if (number == vl::kErrorCooling) {
                reportingSTATE(module);
                std::uint32_t after = vl::kStatusNone;
                if (waitCooling(jobCxt, &after) != vl::kResultOk) {
                    return;
                }
                clearSTATE(module);
                obj.errorCode.store(after, kRelaxed);
            } else if (vl::isPhaseEvent(number)) {
                if (info != nullptr) {
                    vl::updatePhaseFlags(*info, number);
                }
                obj.errorCode.store(vl::kStatusNone, kRelaxed);
            } else if (number == vl::kStatusNone) {
                clearSTATE(module);
            } else {
                // The same blocked write is watched again after another 5
                // seconds, and a persisting error is reported again.
                reportingSTATE(module);
                obj.isErrorReported.store(1, kRelaxed);
                return;
            }
        }
        if (vl::nowMs() - start >= timeOut) {
            giveUp("The printer took no data for " + duration(timeOut));
            return;
        }
    }
}

}  // namespace

namespace vl {
void updatePhaseFlags(JobInfomation& info, std::uint32_t event) {
    const bool printing = info.isPrintingPhase.load(kRelaxed) != 0;
    const bool completed = info.isPrintCompleted.load(kRelaxed) != 0;
    const bool editing = info.isEditingPhase.load(kRelaxed) != 0;
    switch (event) {
        case kEventPrintingPhase:
            if (completed || editing) {
                info.isPrintCompleted.store(0, kRelaxed);
                info.isEditingPhase.store(0, kRelaxed);
            }
            info.isPrintingPhase.store(1, kRelaxed);
            break;
        case kEventPrintCompleted:
            if (printing && !editing) {
                info.isPrintCompleted.store(1, kRelaxed);
            } else {
                vl::clearPhaseFlags(info);
            }
            break;
        case kEventEditingPhase:
            if (printing && completed) {
                info.isEditingPhase.store(1, kRelaxed);
            } else {
                vl::clearPhaseFlags(info);
            }
            break;
        default:
            break;
    }
}
}  // namespace vl

std::uint32_t getPrinterStatus(JobContext* jobCxt, Boolean request) {
    JobInfomation* info = nullptr;
    if (const std::uint32_t result = vl::jobInfomationFor(jobCxt, &info, vl::OnCancel::kGoOn);
        result != vl::kResultOk) {
        return result;
    }
    // Without a status record the reads fail like a silent printer's, paced
    // the same way.
    StatusModule* module = info->statusModule.get();
    if (request != 0) {
        clearStatus(module);
        const std::uint32_t sent = cmdSendRequest(jobCxt);
        if (sent != vl::kResultOk) {
            return sent;
        }
        vl::sleepMs(kRequestPauseMs);
    }
    if (readStatus(module, vl::kStatusReadTimeOutMs) == vl::kResultOk) {
        if (request != 0) {
            takeNewestStatus(*info, module);
        }
        return vl::kResultOk;
    }
    // A canceled job does not try again.
    if (isCanceled()) {
        return vl::kResultNoStatus;
    }
    vl::sleepMs(kRequestPauseMs);
    if (readStatus(module, vl::kStatusReadTimeOutMs) == vl::kResultOk) {
        if (request != 0) {
            takeNewestStatus(*info, module);
        }
        return vl::kResultOk;
    }
    return vl::kResultNoStatus;
}

std::uint32_t waitCooling(JobContext* jobCxt, std::uint32_t* errorNumber) {
    JobInfomation* info = nullptr;
    if (const std::uint32_t result = vl::jobInfomationFor(jobCxt, &info, vl::OnCancel::kGoOn);
        result != vl::kResultOk) {
        return result;
    }
    std::uint32_t number = vl::kStatusNone;
    const std::uint64_t timeOut = connectionTimeOut(*info);
    const std::uint64_t start = vl::nowMs();
    StatusLineClearer status;
    status.tell("INFO: The print head is cooling; printing goes on when it has cooled\n");
    while (vl::nowMs() - start < timeOut) {
        if (isCanceled()) {
            return vl::kResultCanceled;
        }
        vl::sleepMs(kCoolingPollMs);
        if (!readAndAnalyse(jobCxt, info->statusModule.get(), &number)) {
            continue;
        }
        if (number == vl::kErrorCooling) {
            continue;
        }
        if (vl::isPhaseEvent(number)) {
            vl::updatePhaseFlags(*info, number);
            continue;
        }
        if (number == vl::kStatusNone) {
            clearSTATE(info->statusModule.get());
        } else {
            reportingSTATE(info->statusModule.get());
        }
        if (errorNumber != nullptr) {
            *errorNumber = number;
        }
        return vl::kResultOk;
    }
    if (errorNumber != nullptr) {
        *errorNumber = vl::kErrorCommunication;
    }
    giveUp("The print head did not cool down within " + duration(timeOut));
    return vl::kResultTimeOut;
}

std::uint32_t waitNoErr(JobContext* jobCxt, Boolean request) {
    JobInfomation* info = nullptr;
    if (const std::uint32_t result = vl::jobInfomationFor(jobCxt, &info, vl::OnCancel::kGoOn);
        result != vl::kResultOk) {
        return result;
    }
    const std::uint64_t timeOut = connectionTimeOut(*info);
    const std::uint64_t start = vl::nowMs();
    std::uint32_t said = vl::kStatusNone;  // the error the last INFO: line told
    while (vl::nowMs() - start < timeOut) {
        if (isCanceled()) {
            return vl::kResultCanceled;
        }
        if (getPrinterStatus(jobCxt, request) != vl::kResultOk) {
            continue;
        }
        std::uint32_t number = vl::kStatusNone;
        analyseStatus(info->statusModule.get(), &number);
        if (number == vl::kStatusNone) {
            if (said != vl::kStatusNone) {
                clearStatusLine();
            }
            return vl::kResultOk;
        }
        if (!vl::isPhaseEvent(number)) {
            reportingSTATE(info->statusModule.get());
            if (number != said) {
                std::fprintf(stderr, "INFO: Waiting for the printer to be ready (%s)\n",
                             errorText(number));
                said = number;
            }
        }
    }
    giveUp(std::string("The printer was not ready within ") + duration(timeOut) +
           (said != vl::kStatusNone ? std::string(" (") + errorText(said) + ")" : ""));
    return vl::kResultTimeOut;
}

std::uint32_t waitEditPhase(JobContext* jobCxt, std::uint32_t* errorNumber) {
    JobInfomation* info = nullptr;
    if (const std::uint32_t result = vl::jobInfomationFor(jobCxt, &info, vl::OnCancel::kGoOn);
        result != vl::kResultOk) {
        return result;
    }
    std::uint32_t unused = vl::kStatusNone;
    std::uint32_t& number = errorNumber != nullptr ? *errorNumber : unused;
    number = vl::kStatusNone;
    if (pageHasEnded(*info)) {
        return vl::kResultOk;
    }
    StatusModule* module = info->statusModule.get();
    const std::uint64_t timeOut = pageEndWaitTimeOut(*info);
    std::uint64_t start = vl::nowMs();
    const std::uint64_t waitStart = start;
    StatusLineClearer status;
    while (vl::nowMs() - start < timeOut) {
        if (isCanceled()) {
            return vl::kResultCanceled;
        }
        if (vl::nowMs() - waitStart >= kPageEndSayMs) {
            status.tell("INFO: Waiting for the printer to finish the page\n");
        }
        if (!readAndAnalyse(jobCxt, module, &number)) {
            continue;
        }
        if (number == vl::kStatusNone) {
            continue;
        }
        if (vl::isPhaseEvent(number)) {
            vl::updatePhaseFlags(*info, number);
            if (pageHasEnded(*info)) {
                number = vl::kStatusNone;
                return vl::kResultOk;
            }
            start = vl::nowMs();
            continue;
        }
        if (number == vl::kErrorCooling) {
            reportingSTATE(module);
            const std::uint32_t cooled = waitCooling(jobCxt, &number);
            if (cooled != vl::kResultOk) {
                return cooled;
            }
            clearSTATE(module);
            start = vl::nowMs();
            continue;
        }
        reportingSTATE(module);
        return vl::kResultFailed;
    }
    number = vl::kErrorCommunication;
    if (info->timeOutAction == vl::kTimeOutActionCancel) {
        reportingTimeout();
        giveUp("The printer did not finish the page within " + duration(timeOut));
    }
    return vl::kResultTimeOut;
}

std::uint32_t waitEndPage(JobContext* jobCxt) {
    JobInfomation* info = nullptr;
    if (const std::uint32_t result = vl::jobInfomationFor(jobCxt, &info, vl::OnCancel::kGoOn);
        result != vl::kResultOk) {
        return result;
    }
    std::uint32_t result = vl::kResultOk;
    Boolean isBidi = 0;
    Boolean monitorPageEnd = 0;
    if (jobCxtGetIsBidiPrinting(jobCxt, &isBidi) != 0 && isBidi != 0 &&
        jobCxtGetIsMonitorPageEnd(jobCxt, &monitorPageEnd) != 0 && monitorPageEnd != 0) {
        std::uint32_t number = vl::kStatusNone;
        result = waitEditPhase(jobCxt, &number);
        if (number != vl::kStatusNone) {
            return vl::kResultPrinterError;
        }
        // The printer reported the page printed: it is never sent again.
        info->isPagePrintConfirmed = result == vl::kResultOk ? 1 : 0;
    }
    vl::clearPhaseFlags(*info);
    return result;
}

std::uint32_t threadStart(JobContext* jobCxt, ThreadObj* threadObj) {
    Boolean isBidi = 0;
    if (jobCxt == nullptr) {
        return vl::kResultOk;
    }
    if (threadObj == nullptr || jobCxtGetIsBidiPrinting(jobCxt, &isBidi) == 0 || isBidi == 0) {
        // Nothing to watch, but the writes are gathered into large blocks
        // all the same: a streamed page is one raster command per row.
        initSendData(jobCxt);
        return vl::kResultOk;
    }
    // A sender thread left running by a send that was not ended first.
    if (threadObj->thread.joinable()) {
        threadEnd(threadObj);
    }
    ThreadObj& obj = *threadObj;
    vl::clearThreadObj(obj);
    obj.isRunning.store(1, kRelaxed);
    obj.jobCxt.store(jobCxt, kRelaxed);
    obj.errorCode.store(vl::kStatusNone, kRelaxed);
    obj.isReadyForData.store(1, kRelaxed);
    Boolean bufferFull = 0;
    jobCxtGetBufferFullPrinting(jobCxt, &bufferFull);
    obj.isBufferFullPrinting.store(bufferFull != 0 ? 1 : 0, kRelaxed);
    if (bufferFull != 0) {
        std::uint32_t size = 0;
        jobCxtGetPrintBufferSize(jobCxt, &size);
        obj.printBufferSize.store(size, kRelaxed);
    }
    try {
        obj.thread = vl::startThreadWithoutSigterm(threadPrc, threadObj);
    } catch (const std::system_error&) {
        // The writes then go unwatched.
        obj.isRunning.store(0, kRelaxed);
    }
    initSendData(jobCxt);
    return vl::kResultOk;
}

std::uint32_t threadEnd(ThreadObj* threadObj) {
    if (threadObj == nullptr) {
        termSendData(nullptr);
        return vl::kResultOk;
    }
    vl::stopSenderThread(*threadObj);
    termSendData(threadObj);
    return vl::kResultOk;
}

void threadPrc(ThreadObj* threadObj) {
    if (threadObj == nullptr) {
        return;
    }
    ThreadObj& obj = *threadObj;
    obj.errorCode.store(vl::kStatusNone, kRelaxed);
    JobContext* jobCxt = obj.jobCxt.load(kRelaxed);
    JobInfomation* info = jobInfomationOf(jobCxt);
    StatusModule* module = info != nullptr ? info->statusModule.get() : nullptr;
    const std::uint64_t timeOut =
        info != nullptr ? connectionTimeOut(*info) : vl::kDefaultConnectionTimeOutMs;
    while (obj.isRunning.load(kRelaxed) != 0 && !isCanceled()) {
        if (obj.isWriting.load(kRelaxed) == 0) {
            vl::sleepMs(kIdlePollMs);
        } else if (obj.isBufferFullPrinting.load(kRelaxed) != 0) {
            watchBufferFullWrite(obj, jobCxt, module, timeOut);
        } else {
            watchStreamedWrite(obj, jobCxt, module, timeOut);
        }
    }
    obj.errorCode.store(vl::kStatusNone, kRelaxed);
}
