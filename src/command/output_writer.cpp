#include "command/output_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>

#include "diagnostics/debug_files.h"
#include "diagnostics/debug_mode.h"
#include "job/canceled.h"
#include "job/thread_obj.h"
#include "settings/job_context.h"

bool gBuffPrint = false;
bool gBufferFullPrinting = false;
std::uint32_t gSendBufferSize = 0;
std::vector<std::uint8_t> gBuff;
std::uint32_t gTotalSize = 0;

namespace {

constexpr std::uint32_t kNormalSendBufferSize = 0x10000;
constexpr std::uint32_t kNoSendDebugMode = 3;

// Once the job is canceled, writes may go on only this long: enough for the
// rest of the write under way and the cancel sequence, while a backend that
// stopped reading cannot hold the job.
constexpr auto kCancelWriteGrace = std::chrono::milliseconds(250);

// The moment after which a canceled job writes nothing more, fixed when a
// writer first sees the cancel. Writes are made on the main thread only.
std::optional<std::chrono::steady_clock::time_point> gCancelWriteDeadline;

// Milliseconds a write to fd may still wait for room: no limit (-1) while
// the job runs; after a cancel what is left of the grace, with fd made
// non-blocking so that no write waits anywhere but in poll. 0 once the grace
// is over.
int writeWaitLimitMs(int fd) {
    if (!isCanceled()) {
        return -1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!gCancelWriteDeadline) {
        gCancelWriteDeadline = now + kCancelWriteGrace;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK) == 0) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    if (now >= *gCancelWriteDeadline) {
        return 0;
    }
    return static_cast<int>(
        std::chrono::ceil<std::chrono::milliseconds>(*gCancelWriteDeadline - now).count());
}

// A write to the printer failed for good (its reader went away, the
// descriptor is closed): the job cannot print and ends as failed. Other
// descriptors (spool files, the debug copy) are their writers' business.
void noteWriteError(int fd, int error) {
    if (fd == STDOUT_FILENO && failJob()) {
        std::fprintf(stderr, "ERROR: Unable to send print data to the printer: %s\n",
                     std::strerror(error));
    }
}

// Writes every byte described by `iov` (changed on the way), continuing after
// short writes. A descriptor that is full is waited on, as a blocking one
// would wait inside write; after a cancel only within the grace.
std::int64_t writeFullyV(int fd, iovec* iov, int count) {
    std::int64_t written = 0;
    while (count > 0) {
        if (iov->iov_len == 0) {
            ++iov;
            --count;
            continue;
        }
        const int waitLimitMs = writeWaitLimitMs(fd);
        if (waitLimitMs == 0) {
            break;
        }
        const ssize_t n = writev(fd, iov, count < IOV_MAX ? count : IOV_MAX);
        if (n < 0) {
            if (errno == EINTR) {
                continue;  // a cancel is seen at the top of the loop
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd pfd{fd, POLLOUT, 0};
                if (poll(&pfd, 1, waitLimitMs) >= 0 || errno == EINTR) {
                    continue;
                }
            }
            noteWriteError(fd, errno);
            break;
        }
        if (n == 0) {
            break;  // no progress on a descriptor that takes nothing
        }
        written += n;
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<std::uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return written > 0 || count == 0 ? written : -1;
}

// The single place where job data reaches the printer: the debug copy first,
// then fd unless nothing may be sent. The pieces leave as one write.
std::int64_t writeJobDataV(int fd, const iovec* pieces, int count) {
    const std::uint32_t mode = getDebugMode();
    iovec iov[2];
    if (gIsOpenPrnDatFile) {
        std::memcpy(iov, pieces, sizeof(iovec) * static_cast<std::size_t>(count));
        writeFullyV(gPrnDatFileFd, iov, count);
    }
    if (mode == kNoSendDebugMode) {
        return 0;
    }
    std::memcpy(iov, pieces, sizeof(iovec) * static_cast<std::size_t>(count));
    return writeFullyV(fd, iov, count);
}

// sendData over up to two pieces that must leave in one write.
std::int32_t sendDataV(const iovec* pieces, int count, int fd, ThreadObj* threadObj) {
    std::int64_t result;
    if (threadObj != nullptr) {
        startWrite2(threadObj);
        result = writeJobDataV(fd, pieces, count);
        endWrite(threadObj);
    } else {
        result = writeJobDataV(fd, pieces, count);
    }
    if (result != 0) {
        std::fflush(stdout);
    }
    return static_cast<std::int32_t>(result);
}

iovec pieceOf(const void* bytes, std::uint64_t length) {
    return iovec{const_cast<void*>(bytes), static_cast<std::size_t>(length)};
}

}  // namespace

namespace vl {

std::int64_t writeFully(int fd, const void* bytes, std::size_t length) {
    iovec iov = pieceOf(bytes, length);
    return writeFullyV(fd, &iov, 1);
}

}  // namespace vl

std::int64_t writeJobData(int fd, const void* bytes, std::uint64_t length) {
    const iovec piece = pieceOf(bytes, length);
    return writeJobDataV(fd, &piece, 1);
}

std::int32_t sendData(const void* bytes, std::uint64_t length, int fd, ThreadObj* threadObj) {
    const iovec piece = pieceOf(bytes, length);
    return sendDataV(&piece, 1, fd, threadObj);
}

std::int64_t sendJobData2(const void* bytes, std::uint64_t length, int fd, ThreadObj* threadObj) {
    if (bytes == nullptr || length == 0) {
        return static_cast<std::int64_t>(length);
    }
    if (!gBuffPrint) {
        return sendData(bytes, length, fd, threadObj);
    }
    const auto* piece = static_cast<const std::uint8_t*>(bytes);
    const std::uint64_t total = gTotalSize;
    const std::uint64_t size = gSendBufferSize;

    // The piece fits: only gather it.
    if (total + length <= size) {
        std::memcpy(gBuff.data() + total, piece, length);
        gTotalSize = static_cast<std::uint32_t>(total + length);
        return static_cast<std::int64_t>(length);
    }

    // Full-buffer mode: the gathered bytes and the piece leave together. A
    // piece too big for the doubled buffer is not copied; it follows the
    // gathered bytes in the same write.
    if (gBufferFullPrinting) {
        if (length <= gBuff.size() - total) {
            std::memcpy(gBuff.data() + total, piece, length);
            sendData(gBuff.data(), total + length, fd, threadObj);
        } else {
            const iovec pieces[2] = {pieceOf(gBuff.data(), total), pieceOf(piece, length)};
            sendDataV(pieces, 2, fd, threadObj);
        }
        gTotalSize = 0;
        return static_cast<std::int64_t>(length);
    }

    // Normal mode: fill up the buffer and write it as one block (an empty
    // buffer is not filled: its block is the piece's first), write whole
    // blocks straight from the piece, keep the rest (1 to size bytes).
    std::uint64_t done = 0;
    if (total > 0) {
        done = size - total;
        std::memcpy(gBuff.data() + total, piece, done);
        sendData(gBuff.data(), size, fd, threadObj);
    }
    while (length - done > size) {
        sendData(piece + done, size, fd, threadObj);
        done += size;
    }
    std::memcpy(gBuff.data(), piece + done, length - done);
    gTotalSize = static_cast<std::uint32_t>(length - done);
    return static_cast<std::int64_t>(length);
}

std::int64_t sendJobData(const void* bytes, std::uint64_t length, int fd) {
    return sendJobData2(bytes, length, fd, nullptr);
}

std::uint32_t flushSendData(ThreadObj* threadObj) {
    if (gTotalSize == 0) {
        return vl::kResultOk;
    }
    if (threadObj != nullptr) {
        startWrite2(threadObj);
        writeJobData(STDOUT_FILENO, gBuff.data(), gTotalSize);
        endWrite(threadObj);
    } else {
        writeJobData(STDOUT_FILENO, gBuff.data(), gTotalSize);
    }
    std::fflush(stdout);
    gTotalSize = 0;
    return vl::kResultOk;
}

std::uint32_t initSendData(JobContext* jobCxt) {
    // Bytes still gathered from an earlier buffering period go out first
    // instead of being dropped with the old buffer.
    flushSendData(nullptr);
    gBuffPrint = true;
    gTotalSize = 0;
    std::vector<std::uint8_t>().swap(gBuff);

    Boolean bufferFull = 0;
    std::uint32_t printBufferSize = 0;
    if (jobCxtGetBufferFullPrinting(jobCxt, &bufferFull) && bufferFull &&
        jobCxtGetPrintBufferSize(jobCxt, &printBufferSize)) {
        gBufferFullPrinting = true;
        gSendBufferSize = printBufferSize;
    } else {
        gBufferFullPrinting = false;
        gSendBufferSize = kNormalSendBufferSize;
    }

    try {
        gBuff.assign(2 * static_cast<std::size_t>(gSendBufferSize), 0);
    } catch (const std::bad_alloc&) {
        gBuffPrint = false;
        gSendBufferSize = 0;
    }
    return vl::kResultOk;
}

std::uint32_t termSendData(ThreadObj* threadObj) {
    flushSendData(threadObj);
    gBuffPrint = false;
    gSendBufferSize = 0;
    gTotalSize = 0;
    std::vector<std::uint8_t>().swap(gBuff);
    return vl::kResultOk;
}

std::int64_t sendCntrolCmd2(const void* bytes, std::uint64_t length, int fd, ThreadObj* threadObj) {
    if (bytes == nullptr || length == 0) {
        return 0;
    }
    std::int64_t result;
    if (threadObj != nullptr) {
        startWrite2(threadObj);
        result = vl::writeFully(fd, bytes, length);
        endWrite(threadObj);
    } else {
        result = vl::writeFully(fd, bytes, length);
    }
    if (result != 0) {
        std::fflush(stdout);
    }
    return result;
}

std::int64_t sendCntrolCmd(const void* bytes, std::uint64_t length, int fd) {
    return sendCntrolCmd2(bytes, length, fd, nullptr);
}
