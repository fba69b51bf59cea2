#include "transmission/page_send.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "command/command_walk.h"
#include "command/output_writer.h"
#include "command/sequences.h"
#include "command/spool_writer.h"
#include "job/canceled.h"
#include "job/job_infomation.h"
#include "job/thread_obj.h"
#include "job/wait_clock.h"
#include "settings/job_context.h"
#include "status/status_module.h"
#include "transmission/status_wait.h"

namespace {

using vl::kEndOfData;
using vl::kPageKindOffset;
using vl::kPrint;
using vl::kPrintFeeding;
using vl::kPrintInfoLength;
using vl::SpoolCommand;
using vl::SpoolWalker;

// Spool files are read through blocks of this size while they are walked.
constexpr std::size_t kWalkBlock = 64 * 1024;
// Without buffer-full printing a chunk ends at the first command boundary at
// or past this many bytes.
constexpr std::uint64_t kStreamChunk = 65536;
// A send's walk block holds a whole chunk of such commands (raster rows of
// the DCL form are at most 258 bytes), so that the chunk goes out from the
// block the walk read.
constexpr std::size_t kSendBlock = kStreamChunk + 512;

// Size of the open file; false when it cannot be had.
bool fileSize(int fd, std::uint64_t* size) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        return false;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// A walk block for a file of `fileBytes`, no larger than the file needs (a
// label's spool file is a few KiB, and every page of a fresh block is a page
// fault) and not zero-filled, as the walker reads into it before it looks;
// empty when out of memory.
struct WalkBlock {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;

    bool empty() const { return bytes == nullptr; }
    std::span<std::uint8_t> span() const { return {bytes.get(), size}; }
};

WalkBlock walkBlock(std::uint64_t fileBytes, std::size_t largest = kWalkBlock) {
    WalkBlock block;
    block.size = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(fileBytes, vl::kCommandHeadBytes, largest));
    try {
        block.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(block.size);
    } catch (const std::bad_alloc&) {
        block.bytes.reset();
    }
    return block;
}

bool writeByteAt(int fd, std::uint64_t offset, std::uint8_t value) {
    for (;;) {
        const ssize_t put = pwrite(fd, &value, 1, static_cast<off_t>(offset));
        if (put == 1) {
            return true;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

// Reads bytes [start, start + out.size()) of the file; the count read.
std::size_t readAt(int fd, std::uint64_t start, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t got =
            pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(start + done));
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

// The print command a page ends on: it feeds the label only when the page is
// the last.
std::uint8_t finalPrintByte(Boolean isLastPage) {
    return isLastPage ? kPrintFeeding : kPrint;
}

// Makes `last`, the file's last command, the print command `wanted` when it
// is a one-byte print command (0C or 1A); a file that ends on raster data or
// another command is left alone. True when the file was changed.
bool fixFinalCommand(int fd, const SpoolCommand& last, std::uint8_t wanted) {
    return last.length == 1 && (last.first == kPrint || last.first == kPrintFeeding) &&
           last.first != wanted && writeByteAt(fd, last.start, wanted);
}

// fixFinalCommand for a file whose last command is not known: the file is
// walked to it.
void fixFinalPrintCommand(int fd, Boolean isLastPage) {
    std::uint64_t size = 0;
    if (!vl::spoolFlush(fd) || !fileSize(fd, &size)) {
        return;
    }
    const WalkBlock block = walkBlock(size);
    if (block.empty()) {
        return;
    }
    SpoolWalker walker(fd, size, block.span());
    SpoolCommand cmd;
    SpoolCommand last;
    bool any = false;
    while (walker.next(&cmd)) {
        last = cmd;
        any = true;
    }
    if (any) {
        fixFinalCommand(fd, last, finalPrintByte(isLastPage));
    }
}

bool threadReportsError(const ThreadObj* threadObj) {
    return threadObj != nullptr && threadObj->isErrorReported && threadObj->errorCode != 0;
}

// The error that stopped a send of a page. A printer that fails again while
// a page goes out once more is recovered from like the first time; giving up
// there would lose the page. The sender thread read the error into the status
// record; should that have moved on already, the page still goes again.
std::uint32_t errorOfFailedSend(JobInfomation& jobInfo) {
    std::uint32_t error = vl::kStatusNone;
    static_cast<void>(analyseStatus(jobInfo.statusModule.get(), &error));
    return error != vl::kStatusNone ? error : vl::kErrorUnknown;
}

}  // namespace

Boolean setPageFlag(int fd, Boolean isFirstPage) {
    Boolean found = 0;
    std::uint64_t size = 0;
    WalkBlock block;
    if (vl::spoolFlush(fd) && fileSize(fd, &size) && !(block = walkBlock(size)).empty()) {
        SpoolWalker walker(fd, size, block.span());
        SpoolCommand cmd;
        while (walker.next(&cmd)) {
            if (cmd.isPrintInfo && cmd.length == kPrintInfoLength) {
                found = writeByteAt(fd, cmd.start + kPageKindOffset, isFirstPage ? 0 : 1) ? 1 : 0;
                break;
            }
        }
    }
    lseek(fd, 0, SEEK_SET);
    return found;
}

namespace {

// sendPageJobDataFd2. With `finalPrint`, the file's last command is also
// fixed to that print command (fixFinalCommand) when the walk reaches it,
// before the chunk holding it goes out; *finalFixed tells whether the walk
// got there.
std::uint32_t sendSpoolFile(JobInfomation* jobInfo, int fd, ThreadObj* threadObj,
                            const std::uint8_t* finalPrint, bool* finalFixed) {
    if (fd <= 1) {
        return vl::kResultOk;
    }
    // A spool file that failed is never sent, not even in part.
    if (jobInfo == nullptr || !vl::spoolFlush(fd)) {
        return vl::kResultFailed;
    }
    JobContext* jobCxt = jobInfo->jobCxt;

    // Buffer-full printing: chunks are measured in raster data against the
    // printer's buffer, and the writer waits after each full one.
    Boolean isBidi = 0;
    Boolean bufferFull = 0;
    std::uint32_t bufferSize = 0;
    const bool byBuffer = threadObj != nullptr && jobCxtGetIsBidiPrinting(jobCxt, &isBidi) &&
                          isBidi && jobCxtGetBufferFullPrinting(jobCxt, &bufferFull) &&
                          bufferFull && jobCxtGetPrintBufferSize(jobCxt, &bufferSize) &&
                          bufferSize > 0;

    std::uint64_t size = 0;
    if (!fileSize(fd, &size)) {
        return vl::kResultOk;
    }
    lseek(fd, 0, SEEK_SET);
    const WalkBlock block = walkBlock(size, kSendBlock);
    std::vector<std::uint8_t> chunk;
    if (block.empty()) {
        return vl::kResultNoMemory;
    }
    SpoolWalker walker(fd, size, block.span());

    // Sends bytes [from, to) as one chunk, from the walk block when it holds
    // them; false when memory runs out.
    auto sendChunk = [&](std::uint64_t from, std::uint64_t to, bool isFull) {
        std::span<const std::uint8_t> bytes = walker.held(from, to);
        if (bytes.empty()) {
            try {
                chunk.resize(static_cast<std::size_t>(to - from));
            } catch (const std::bad_alloc&) {
                return false;
            }
            bytes = std::span(chunk.data(), readAt(fd, from, chunk));
        }
        if (isFull) {
            threadObj->isReadyForData = 0;
        }
        sendJobData2(bytes.data(), bytes.size(), 1, threadObj);
        flushSendData(threadObj);
        return true;
    };

    SpoolCommand cmd;
    std::uint64_t chunkStart = 0;
    std::uint64_t chunkRaster = 0;
    bool sentFull = false;
    bool oneByOne = false;
    for (;;) {
        if (isCanceled()) {
            return vl::kResultCanceled;
        }
        if (!walker.next(&cmd)) {
            break;
        }
        const std::uint64_t end = cmd.start + cmd.length;
        if (finalPrint != nullptr && end >= size) {
            // The walk block may hold the command already: it goes out
            // changed too.
            if (fixFinalCommand(fd, cmd, *finalPrint)) {
                if (const std::span<std::uint8_t> held = walker.held(cmd.start, end);
                    !held.empty()) {
                    held[0] = *finalPrint;
                }
            }
            *finalFixed = true;
        }
        chunkRaster += cmd.rasterBytes;
        bool isFull = false;
        bool endChunk = end >= size;
        if (byBuffer) {
            if (sentFull && (cmd.first == kPrintFeeding || cmd.first == kEndOfData)) {
                oneByOne = true;
            }
            isFull = chunkRaster >= bufferSize;
            endChunk = endChunk || isFull || oneByOne;
        } else {
            endChunk = endChunk || end - chunkStart >= kStreamChunk;
        }
        if (!endChunk) {
            continue;
        }
        if (!sendChunk(chunkStart, end, isFull)) {
            return vl::kResultNoMemory;
        }
        sentFull = sentFull || isFull;
        chunkStart = end;
        chunkRaster = 0;
        if (!byBuffer) {
            // The next chunk is read into the block as a whole.
            walker.startBlockAtNext();
        }
        if (threadReportsError(jobInfo->threadObj.get())) {
            jobInfo->isSpoolOnly = 1;
            return vl::kResultPrinterError;
        }
    }
    // A file that could not be read to its end: what was walked still goes.
    if (walker.position() > chunkStart) {
        if (!sendChunk(chunkStart, walker.position(), false)) {
            return vl::kResultNoMemory;
        }
        if (threadReportsError(jobInfo->threadObj.get())) {
            jobInfo->isSpoolOnly = 1;
            return vl::kResultPrinterError;
        }
    }
    return vl::kResultOk;
}

}  // namespace

std::uint32_t sendPageJobDataFd2(JobInfomation* jobInfo, int fd, ThreadObj* threadObj) {
    return sendSpoolFile(jobInfo, fd, threadObj, nullptr, nullptr);
}

std::uint32_t sendPageData(JobContext* jobCxt, int fd, Boolean isLastPage) {
    JobInfomation* jobInfo = nullptr;
    if (const std::uint32_t result = vl::jobInfomationFor(jobCxt, &jobInfo, vl::OnCancel::kGoOn);
        result != vl::kResultOk) {
        return result;
    }
    // A spool file that could not be written whole is never sent.
    if (!vl::spoolFlush(fd)) {
        return vl::kResultFailed;
    }
    Boolean isFirstPage = 0;
    jobCxtGetIsFirstPage(jobCxt, &isFirstPage);
    setPageFlag(fd, isFirstPage);
    threadStart(jobCxt, jobInfo->threadObj.get());
    // The final print command is fixed on the way, in the one walk of the
    // send; a send that stops before it fixes it with a walk of its own, as
    // the page may go again.
    lseek(fd, 0, SEEK_SET);
    const std::uint8_t finalPrint = finalPrintByte(isLastPage);
    bool finalFixed = false;
    const std::uint32_t sent =
        sendSpoolFile(jobInfo, fd, jobInfo->threadObj.get(), &finalPrint, &finalFixed);
    if (!finalFixed) {
        fixFinalPrintCommand(fd, isLastPage);
    }
    threadEnd(jobInfo->threadObj.get());
    if (sent == vl::kResultOk && waitEndPage(jobCxt) == vl::kResultOk) {
        return vl::kResultOk;
    }
    return reSendPageData(jobCxt);
}

std::uint32_t reSendPageData(JobContext* jobCxt) {
    JobInfomation* jobInfo = nullptr;
    if (const std::uint32_t result = vl::jobInfomationFor(jobCxt, &jobInfo, vl::OnCancel::kEnd);
        result != vl::kResultOk) {
        return result;
    }
    std::uint32_t error = 0;
    analyseStatus(jobInfo->statusModule.get(), &error);
    std::uint32_t result = vl::kResultOk;
    while (error != 0) {
        if (isCanceled()) {
            return vl::kResultCanceled;
        }
        reportingSTATE(jobInfo->statusModule.get());
        vl::sleepMs(1000);
        result = cmdJobStart(jobCxt);
        if (result != vl::kResultOk) {
            return result;
        }
        result = waitNoErr(jobCxt, 1);
        if (result != vl::kResultOk) {
            return result;
        }
        clearSTATE(jobInfo->statusModule.get());

        if (!jobInfo->isPrintingPhase && jobInfo->prevPageJobDatFd != -1 &&
            !jobInfo->isPrevPagePrintConfirmed) {
            // The printer may have lost the page before this one too (its
            // printing was never confirmed): it goes first, as the starting
            // page, and the current one follows it. A page the printer
            // confirmed is never sent again: that would print it twice.
            threadStart(jobCxt, jobInfo->threadObj.get());
            setPageFlag(jobInfo->prevPageJobDatFd, 1);
            result =
                sendPageJobDataFd2(jobInfo, jobInfo->prevPageJobDatFd, jobInfo->threadObj.get());
            threadEnd(jobInfo->threadObj.get());
            if (result == vl::kResultPrinterError) {
                // The phases seen were the earlier page's: it goes again.
                error = errorOfFailedSend(*jobInfo);
                vl::clearPhaseFlags(*jobInfo);
                continue;
            }
            if (result != vl::kResultOk) {
                break;
            }
            // The error number decides, not the result: any error, a time-out
            // (15) included, sends both pages again.
            static_cast<void>(waitEditPhase(jobCxt, &error));
            if (error != 0) {
                continue;
            }
            jobInfo->isPrevPagePrintConfirmed = 1;
            vl::clearPhaseFlags(*jobInfo);
            threadStart(jobCxt, jobInfo->threadObj.get());
        } else {
            // A printer that had begun printing this page was done with the
            // one before it: should this page fail again, that one stays out.
            if (jobInfo->isPrintingPhase) {
                jobInfo->isPrevPagePrintConfirmed = 1;
            }
            threadStart(jobCxt, jobInfo->threadObj.get());
            setPageFlag(jobInfo->currentPageJobDatFd, 1);
        }
        result =
            sendPageJobDataFd2(jobInfo, jobInfo->currentPageJobDatFd, jobInfo->threadObj.get());
        threadEnd(jobInfo->threadObj.get());
        if (result == vl::kResultPrinterError) {
            error = errorOfFailedSend(*jobInfo);
            continue;
        }
        if (result != vl::kResultOk) {
            break;
        }
        result = waitEditPhase(jobCxt, &error);
        jobInfo->isPagePrintConfirmed = result == vl::kResultOk && error == 0 ? 1 : 0;
        vl::clearPhaseFlags(*jobInfo);
    }
    vl::clearPhaseFlags(*jobInfo);
    return result;
}

std::uint32_t sendSplitsData(JobContext* jobCxt, Boolean isLastPage) {
    JobInfomation* jobInfo = nullptr;
    if (const std::uint32_t result = vl::jobInfomationFor(jobCxt, &jobInfo, vl::OnCancel::kGoOn);
        result != vl::kResultOk) {
        return result;
    }
    const std::size_t pieces = jobInfo->pageJobDatSet.size();
    for (std::size_t j = 0; j < pieces; ++j) {
        // Each piece of each copy walks its whole spool file: a canceled job
        // stops before the next one.
        if (isCanceled()) {
            return vl::kResultCanceled;
        }
        const PageJobDatPtr& entry = jobInfo->pageJobDatSet[j];
        // No copy goes out with a piece missing.
        if (vl::spoolFailed()) {
            return vl::kResultFailed;
        }
        if (!entry) {
            continue;
        }
        jobInfo->currentPageJobDatFd = entry->fd;
        jobInfo->isPagePrintConfirmed = 0;
        const std::uint32_t sent =
            sendPageData(jobCxt, entry->fd, isLastPage && j + 1 == pieces ? 1 : 0);
        if (sent != vl::kResultOk) {
            return sent;
        }
        jobInfo->prevPageJobDatFd = entry->fd;
        jobInfo->isPrevPagePrintConfirmed = jobInfo->isPagePrintConfirmed;
    }
    return vl::kResultOk;
}
