/*
 * Builds and releases the job's run-time record and its page spool entries, decodes paper records
 * and serves the record's getters. Records are made zero-filled, with null standing for lack of
 * memory, and move straight into smart pointers whose deleters also release the outside resources:
 * descriptors, spool files, the raster stream and the page header. The getters check both pointers
 * before storing anything, and the pointers they deliver stay owned by the record.
 */
#include "job/job_infomation.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// A value-initialised T, or null when out of memory.
template <typename T>
std::unique_ptr<T> allocate() noexcept {
    try {
        return std::make_unique<T>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Little-endian 16-bit value at `offset` of a record.
std::uint16_t readLe16(const std::array<std::uint8_t, kPaperInfoSize>& bytes, std::size_t offset) {
    // The second byte is the high one: 0x2C, 0x01 gives 0x012C, or 300. The offset must be at most
    // 59, since offset + 1 is read without a check.
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

}  // namespace

Boolean decodePaperInfo(std::span<const std::uint8_t> item, PaperInfo* paper) {
    if (paper == nullptr) {
        return 0;
    }
    // A short item is padded with zeros; bytes past the record are ignored.
    std::array<std::uint8_t, kPaperInfoSize> bytes{};
    std::copy_n(item.begin(), std::min(item.size(), kPaperInfoSize), bytes.begin());

    PaperInfo decoded;
    // Only 32 of the 33 name bytes are written, so the last keeps its initial NUL and ends a name
    // that fills the field.
    std::memcpy(decoded.paperName, bytes.data(), 32);
    decoded.mediaType = bytes[32];
    decoded.paperWidth = readLe16(bytes, 33);
    decoded.paperLength = readLe16(bytes, 35);
    decoded.printWidth = readLe16(bytes, 37);
    decoded.labelLines = readLe16(bytes, 39);
    decoded.pieceCount = readLe16(bytes, 41);
    std::memcpy(decoded.reserved1, bytes.data() + 43, sizeof decoded.reserved1);
    decoded.imageOffset = readLe16(bytes, 51);
    decoded.lineBytes = readLe16(bytes, 53);
    decoded.mediaWidthMm = bytes[55];
    decoded.mediaLengthMm = bytes[56];
    std::memcpy(decoded.reserved2, bytes.data() + 57, sizeof decoded.reserved2);
    decoded.feedMargin = readLe16(bytes, 59);
    *paper = decoded;
    return 1;
}

// An entry whose path is empty or has no NUL within the array removes no file: unlink would read
// past the end of an unterminated one. The entry is deleted last, after its path and descriptor
// have been used.
void PageJobDatDeleter::operator()(PageJobDat* entry) const noexcept {
    if (entry == nullptr) {
        return;
    }
    // Descriptors 0 and 1 are the filter's own input and output.
    if (entry->fd > 1) {
        ::close(entry->fd);
    }
    // Spool files are temporary: they go with their set.
    if (entry->path[0] != '\0' && std::memchr(entry->path, '\0', sizeof entry->path) != nullptr) {
        ::unlink(entry->path);
    }
    std::unique_ptr<PageJobDat> owned(entry);
}

PageJobDatPtr makePageJobDat() {
    // The entry changes from a plain deleter to the one that closes and unlinks; a null from
    // allocate passes through unchanged.
    return PageJobDatPtr(allocate<PageJobDat>().release());
}

void JobInfomationDeleter::operator()(JobInfomation* info) const noexcept {
    if (info == nullptr) {
        return;
    }
    if (info->raster != nullptr) {
        cupsRasterClose(info->raster);
    }
    // Declared before the record's owner, so it is destroyed after it: the header outlives the
    // sender thread and the other members.
    std::unique_ptr<cups_page_header2_t> header(info->cupsHeader);
    // The spool sets release their entries with the record.
    std::unique_ptr<JobInfomation> owned(info);
}

JobInfomationPtr makeJobInfomation() {
    JobInfomationPtr info(allocate<JobInfomation>().release());
    std::unique_ptr<cups_page_header2_t> header = allocate<cups_page_header2_t>();
    // Either allocation may fail alone. The one that succeeded is freed on return, and the
    // record's deleter copes with a header that is still null.
    if (!info || !header) {
        return nullptr;
    }
    info->cupsHeader = header.release();
    return info;
}

// For a bare pointer only: a record still held by a JobInfomationPtr would be released twice.
void releaseJobInfomation(JobInfomation* info) {
    JobInfomationDeleter{}(info);
}

namespace vl {
// Three separate stores, not one atomic step: the sender thread can set a flag between them.
void clearPhaseFlags(JobInfomation& info) {
    info.isPrintingPhase.store(0, std::memory_order_relaxed);
    info.isPrintCompleted.store(0, std::memory_order_relaxed);
    info.isEditingPhase.store(0, std::memory_order_relaxed);
}
}  // namespace vl

Boolean getCUPSHeader(const JobInfomation* info, cups_page_header2_t** header) {
    if (info == nullptr || header == nullptr) {
        return 0;
    }
    *header = info->cupsHeader;
    return 1;
}

Boolean getIsRasterEnd(const JobInfomation* info, Boolean* isRasterEnd) {
    if (info == nullptr || isRasterEnd == nullptr) {
        return 0;
    }
    *isRasterEnd = info->isRasterEnd;
    return 1;
}

Boolean getIsBufferingPrint(const JobInfomation* info, Boolean* isBufferingPrint) {
    if (info == nullptr || isBufferingPrint == nullptr) {
        return 0;
    }
    *isBufferingPrint = info->isBufferingPrint;
    return 1;
}

Boolean getIsCompressionData(const JobInfomation* info, Boolean* isCompressionData) {
    if (info == nullptr || isCompressionData == nullptr) {
        return 0;
    }
    *isCompressionData = info->isCompressionData;
    return 1;
}

Boolean getCurrentPageJobDatFd(const JobInfomation* info, std::int32_t* fd) {
    if (info == nullptr || fd == nullptr) {
        return 0;
    }
    *fd = info->currentPageJobDatFd;
    return 1;
}

Boolean getResolutionMode(const JobInfomation* info, std::uint32_t* resolutionMode) {
    if (info == nullptr || resolutionMode == nullptr) {
        return 0;
    }
    *resolutionMode = info->resolutionMode;
    return 1;
}

Boolean getPaperInfo(JobInfomation* info, PaperInfo** paperInfo) {
    if (info == nullptr || paperInfo == nullptr) {
        return 0;
    }
    *paperInfo = &info->paperInfo;
    return 1;
}

// A result of 1 does not promise a thread: the stored pointer is null while the record holds none.
Boolean getThreadObj(const JobInfomation* info, ThreadObj** threadObj) {
    if (info == nullptr || threadObj == nullptr) {
        return 0;
    }
    *threadObj = info->threadObj.get();
    return 1;
}

Boolean getDestLines(const JobInfomation* info, std::uint32_t* destLines) {
    if (info == nullptr || destLines == nullptr) {
        return 0;
    }
    *destLines = info->destLines;
    return 1;
}
