#include "transmission/page_send.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <span>
#include <vector>

#include "command/output_writer.h"
#include "command/sequences.h"
#include "command/spool_writer.h"
#include "driver/canceled.h"
#include "driver/job_infomation.h"
#include "settings/job_context.h"
#include "status/status_module.h"
#include "transmission/status_wait.h"
#include "transmission/thread_obj.h"
#include "transmission/wait_clock.h"

namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kPrint = 0x0C;
constexpr std::uint8_t kPrintFeeding = 0x1A;
constexpr std::uint8_t kEndOfData = 0xFF;
// The print-information command: ESC i z, 13 bytes, page kind at byte 11.
constexpr std::uint64_t kPrintInfoLength = 13;
constexpr std::uint64_t kPageKindOffset = 11;
// Spool files are read through blocks of this size while they are walked.
constexpr std::size_t kWalkBlock = 64 * 1024;
// Without buffer-full printing a chunk ends at the first command boundary at
// or past this many bytes.
constexpr std::uint64_t kStreamChunk = 65536;

// One command of a spool file.
struct SpoolCommand {
    std::uint64_t start = 0;        // offset of its first byte
    std::uint64_t length = 0;       // bytes, payload included
    std::uint64_t rasterBytes = 0;  // raster data it puts into the printer's buffer
    std::uint8_t first = 0;         // its first byte
    bool isPrintInfo = false;       // ESC i z
};

// Length of an ESC i command from its third byte.
std::uint64_t escILength(std::uint8_t letter) {
    switch (letter) {
        case 'B':
        case 'd':
            return 5;
        case 'c':
            return 8;
        case 'z':
            return kPrintInfoLength;
        case 'A':
        case 'J':
        case 'K':
        case 'M':
        case 'a':
            return 4;
        default:
            return 3;
    }
}

// Decodes the command whose first bytes are `head` (up to 3 of them; fewer
// only at the end of the file). Lengths are not yet cut to the file.
SpoolCommand decodeCommand(std::span<const std::uint8_t> head) {
    SpoolCommand cmd;
    cmd.first = head[0];
    cmd.length = 1;
    switch (head[0]) {
        case kEsc:
            if (head.size() < 2) {
                break;
            }
            if (head[1] != 'i') {
                cmd.length = 2;
            } else if (head.size() < 3) {
                cmd.length = 3;
            } else {
                cmd.length = escILength(head[2]);
                cmd.isPrintInfo = head[2] == 'z';
            }
            break;
        case 'M':
            cmd.length = 2;
            break;
        case 'G':
            if (head.size() == 3) {
                cmd.rasterBytes = head[1] + 256u * head[2];
            }
            cmd.length = 3 + cmd.rasterBytes;
            break;
        case 'g':
            if (head.size() == 3) {
                cmd.rasterBytes = head[2];
            }
            cmd.length = 3 + cmd.rasterBytes;
            break;
        case 'Z':
            cmd.rasterBytes = 2;
            break;
        default:
            break;
    }
    return cmd;
}

// Walks a spool file command by command, front to back, reading it through a
// block buffer (raster payloads are skipped without being read).
class SpoolWalker {
  public:
    SpoolWalker(int fd, std::uint64_t size, std::span<std::uint8_t> block)
        : fd_(fd), size_(size), block_(block) {}

    // The next command, cut to the end of the file; false at the end of the
    // file or when the file cannot be read.
    bool next(SpoolCommand* cmd) {
        if (pos_ >= size_) {
            return false;
        }
        std::uint64_t want = std::min<std::uint64_t>(3, size_ - pos_);
        if (pos_ < blockStart_ || pos_ + want > blockStart_ + blockLength_) {
            if (!fill()) {
                return false;
            }
            want = std::min<std::uint64_t>(want, blockLength_);
        }
        const std::uint8_t* head = block_.data() + (pos_ - blockStart_);
        *cmd = decodeCommand(std::span<const std::uint8_t>(head, want));
        cmd->start = pos_;
        if (cmd->length > size_ - pos_) {
            const std::uint64_t cut = cmd->length - (size_ - pos_);
            cmd->length = size_ - pos_;
            cmd->rasterBytes -= std::min(cmd->rasterBytes, cut);
        }
        pos_ += cmd->length;
        return true;
    }

    // Offset just past the last command delivered.
    std::uint64_t position() const { return pos_; }

  private:
    bool fill() {
        for (;;) {
            const ssize_t got = pread(fd_, block_.data(), block_.size(), static_cast<off_t>(pos_));
            if (got > 0) {
                blockStart_ = pos_;
                blockLength_ = static_cast<std::uint64_t>(got);
                return true;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
    }

    int fd_;
    std::uint64_t size_;
    std::span<std::uint8_t> block_;
    std::uint64_t pos_ = 0;
    std::uint64_t blockStart_ = 0;
    std::uint64_t blockLength_ = 0;
};

// Size of the open file; false when it cannot be had.
bool fileSize(int fd, std::uint64_t* size) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        return false;
    }
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// A zero-filled walk block; empty when out of memory.
std::vector<std::uint8_t> walkBlock() {
    try {
        return std::vector<std::uint8_t>(kWalkBlock);
    } catch (const std::bad_alloc&) {
        return {};
    }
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

// Makes the file's last command print the page, and feed it only when it is
// the last page. Only a final one-byte print command (0C or 1A) is changed; a
// file that ends on raster data or another command is left alone.
void fixFinalPrintCommand(int fd, Boolean isLastPage) {
    std::uint64_t size = 0;
    std::vector<std::uint8_t> block = walkBlock();
    if (!vl::spoolFlush(fd) || block.empty() || !fileSize(fd, &size)) {
        return;
    }
    SpoolWalker walker(fd, size, block);
    SpoolCommand cmd;
    SpoolCommand last;
    bool any = false;
    while (walker.next(&cmd)) {
        last = cmd;
        any = true;
    }
    if (!any || last.length != 1 || (last.first != kPrint && last.first != kPrintFeeding)) {
        return;
    }
    const std::uint8_t wanted = isLastPage ? kPrintFeeding : kPrint;
    if (last.first != wanted) {
        writeByteAt(fd, last.start, wanted);
    }
}

bool threadReportsError(const ThreadObj* threadObj) {
    return threadObj != nullptr && threadObj->isErrorReported && threadObj->errorCode != 0;
}

void clearPhaseFlags(JobInfomation* jobInfo) {
    jobInfo->isPrintingPhase = 0;
    jobInfo->isPrintCompleted = 0;
    jobInfo->isEditingPhase = 0;
}

}  // namespace

Boolean setPageFlag(int fd, Boolean isFirstPage) {
    Boolean found = 0;
    std::uint64_t size = 0;
    std::vector<std::uint8_t> block = walkBlock();
    if (vl::spoolFlush(fd) && !block.empty() && fileSize(fd, &size)) {
        SpoolWalker walker(fd, size, block);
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

std::uint32_t sendPageJobDataFd2(JobInfomation* jobInfo, int fd, ThreadObj* threadObj) {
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
    std::vector<std::uint8_t> block = walkBlock();
    std::vector<std::uint8_t> chunk;
    if (block.empty()) {
        return vl::kResultNoMemory;
    }

    // Sends bytes [from, to) as one chunk; false when memory runs out.
    auto sendChunk = [&](std::uint64_t from, std::uint64_t to, bool isFull) {
        try {
            chunk.resize(static_cast<std::size_t>(to - from));
        } catch (const std::bad_alloc&) {
            return false;
        }
        const std::size_t got = readAt(fd, from, chunk);
        if (isFull) {
            threadObj->isReadyForData = 0;
        }
        sendJobData2(chunk.data(), got, 1, threadObj);
        flushSendData(threadObj);
        return true;
    };

    SpoolWalker walker(fd, size, block);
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
        if (threadReportsError(jobInfo->threadObj)) {
            jobInfo->isSpoolOnly = 1;
            return vl::kResultPrinterError;
        }
    }
    // A file that could not be read to its end: what was walked still goes.
    if (walker.position() > chunkStart) {
        if (!sendChunk(chunkStart, walker.position(), false)) {
            return vl::kResultNoMemory;
        }
        if (threadReportsError(jobInfo->threadObj)) {
            jobInfo->isSpoolOnly = 1;
            return vl::kResultPrinterError;
        }
    }
    return vl::kResultOk;
}

void sendPageData(JobContext* jobCxt, int fd, Boolean isLastPage) {
    JobInfomation* jobInfo = nullptr;
    if (jobCxt == nullptr || !jobCxtGetJobInfomation(jobCxt, &jobInfo) || jobInfo == nullptr ||
        !vl::spoolFlush(fd)) {
        return;
    }
    Boolean isFirstPage = 0;
    jobCxtGetIsFirstPage(jobCxt, &isFirstPage);
    setPageFlag(fd, isFirstPage);
    threadStart(jobCxt, jobInfo->threadObj);
    fixFinalPrintCommand(fd, isLastPage);
    lseek(fd, 0, SEEK_SET);
    const std::uint32_t sent = sendPageJobDataFd2(jobInfo, fd, jobInfo->threadObj);
    threadEnd(jobInfo->threadObj);
    if (sent == vl::kResultOk && waitEndPage(jobCxt) == vl::kResultOk) {
        return;
    }
    reSendPageData(jobCxt);
}

std::uint32_t reSendPageData(JobContext* jobCxt) {
    if (jobCxt == nullptr) {
        return vl::kResultMissingArgument;
    }
    if (isCanceled()) {
        return vl::kResultCanceled;
    }
    JobInfomation* jobInfo = nullptr;
    if (!jobCxtGetJobInfomation(jobCxt, &jobInfo) || jobInfo == nullptr) {
        return vl::kResultFailed;
    }
    std::uint32_t error = 0;
    analyseStatus(jobInfo->statusModule, &error);
    std::uint32_t result = vl::kResultOk;
    while (error != 0) {
        if (isCanceled()) {
            return vl::kResultCanceled;
        }
        reportingSTATE(jobInfo->statusModule);
        vl::sleepMs(1000);
        result = cmdJobStart(jobCxt);
        if (result != vl::kResultOk) {
            return result;
        }
        result = waitNoErr(jobCxt, 1);
        if (result != vl::kResultOk) {
            return result;
        }
        clearSTATE(jobInfo->statusModule);

        if (!jobInfo->isPrintingPhase && jobInfo->prevPageJobDatFd != -1) {
            // The printer lost the page before this one too: it goes first,
            // as the starting page, and the current one follows it.
            threadStart(jobCxt, jobInfo->threadObj);
            setPageFlag(jobInfo->prevPageJobDatFd, 1);
            result = sendPageJobDataFd2(jobInfo, jobInfo->prevPageJobDatFd, jobInfo->threadObj);
            threadEnd(jobInfo->threadObj);
            if (result != vl::kResultOk) {
                break;
            }
            waitEditPhase(jobCxt, &error);
            if (error != 0) {
                continue;
            }
            clearPhaseFlags(jobInfo);
            threadStart(jobCxt, jobInfo->threadObj);
        } else {
            threadStart(jobCxt, jobInfo->threadObj);
            setPageFlag(jobInfo->currentPageJobDatFd, 1);
        }
        result = sendPageJobDataFd2(jobInfo, jobInfo->currentPageJobDatFd, jobInfo->threadObj);
        threadEnd(jobInfo->threadObj);
        if (result != vl::kResultOk) {
            break;
        }
        result = waitEditPhase(jobCxt, &error);
        clearPhaseFlags(jobInfo);
    }
    clearPhaseFlags(jobInfo);
    return result;
}

std::uint32_t sendSplitsData(JobContext* jobCxt, Boolean isLastPage) {
    if (jobCxt == nullptr) {
        return vl::kResultMissingArgument;
    }
    JobInfomation* jobInfo = nullptr;
    if (!jobCxtGetJobInfomation(jobCxt, &jobInfo) || jobInfo == nullptr) {
        return vl::kResultFailed;
    }
    const std::size_t pieces = jobInfo->pageJobDatSet.size();
    for (std::size_t j = 0; j < pieces; ++j) {
        const PageJobDatPtr& entry = jobInfo->pageJobDatSet[j];
        // No copy goes out with a piece missing.
        if (vl::spoolFailed()) {
            return vl::kResultFailed;
        }
        if (!entry) {
            continue;
        }
        jobInfo->currentPageJobDatFd = entry->fd;
        sendPageData(jobCxt, entry->fd, isLastPage && j + 1 == pieces ? 1 : 0);
        jobInfo->prevPageJobDatFd = entry->fd;
    }
    return vl::kResultOk;
}
