// The job's run-time record (JobInfomation), the paper record of the model's
// paper table (PaperInfo) and the page spool files (PageJobDat).
//
// startJob makes the record (makeJobInfomation) and endJob tears it down
// (JobInfomationPtr or releaseJobInfomation) with everything it owns. The job context forwards the
// nine getters below; the command, transmission and status code also read
// and write its fields directly.
#pragma once

#include <cups/raster.h>
#include <plist/plist.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "job/results.h"
#include "job/thread_obj.h"

struct JobContext;
struct StatusModule;  // the per-job status record (status/status_module.h)

// The owner of a record that code above this folder makes and releases: the
// maker gives the function that releases it, so that this folder names
// nothing above it.
template <typename T>
struct ReleasedBy {
    void (*release)(T*) = nullptr;
    void operator()(T* record) const noexcept {
        if (release != nullptr) {
            release(record);
        }
    }
};
// The job's status record, made and released by the status code.
using StatusModulePtr = std::unique_ptr<StatusModule, ReleasedBy<StatusModule>>;

// Bytes of one paper record in the "Papers" table.
inline constexpr std::size_t kPaperInfoSize = 61;

// One paper record, decoded field by field from its 61 little-endian bytes.
// paperName holds the record's 32 name bytes and one more byte that is always
// NUL, so the name is a C string even when the record fills all 32 bytes.
struct PaperInfo {
    char paperName[33] = {};         // offset 0, 32 bytes, e.g. "DC03"
    std::uint8_t mediaType = 0;      // offset 32; 8 and 11 mark fixed-length labels
    std::uint16_t paperWidth = 0;    // offset 33, dots
    std::uint16_t paperLength = 0;   // offset 35, dots; 0 for continuous media
    std::uint16_t printWidth = 0;    // offset 37, dots printed across the head
    std::uint16_t labelLines = 0;    // offset 39, lines of one label
    std::uint16_t pieceCount = 0;    // offset 41, strips across the image width
    std::uint8_t reserved1[8] = {};  // offset 43, not read by the filter
    std::uint16_t imageOffset = 0;   // offset 51, dot where the image starts
    std::uint16_t lineBytes = 0;     // offset 53, bytes of one output raster line
    std::uint8_t mediaWidthMm = 0;   // offset 55
    std::uint8_t mediaLengthMm = 0;  // offset 56
    std::uint8_t reserved2[2] = {};  // offset 57, not read by the filter
    std::uint16_t feedMargin = 0;    // offset 59, dots
};

// Decodes one "Papers" item. The first 61 bytes are taken; a shorter item
// reads as if padded with zero bytes. Returns 0 (leaving `paper` untouched)
// when `paper` is null, else 1.
Boolean decodePaperInfo(std::span<const std::uint8_t> item, PaperInfo* paper);

// One page spool file: its name and its open descriptor.
struct PageJobDat {
    char path[1024] = {};
    int fd = -1;
};

// Releasing an entry closes its descriptor when it is above 1 (never the
// standard streams) and removes the file named by `path`.
struct PageJobDatDeleter {
    void operator()(PageJobDat* entry) const noexcept;
};
using PageJobDatPtr = std::unique_ptr<PageJobDat, PageJobDatDeleter>;

// The spool files of one page, entry k for piece k. Empty means no set. The
// entry count is the set's own size, so releasing a set that was only partly
// made touches exactly the entries that exist.
using PageJobDatSet = std::vector<PageJobDatPtr>;

// Makes one spool entry with an empty name and no descriptor; null when out
// of memory.
[[nodiscard]] PageJobDatPtr makePageJobDat();

// Resolution modes of the job (resolutionMode).
inline constexpr std::uint32_t kResolutionStandard = 1;  // the model's default vertical dpi
inline constexpr std::uint32_t kResolutionDouble = 2;    // twice the default
inline constexpr std::uint32_t kResolutionHalf = 3;      // half the default

namespace vl {

// Media types of fixed-length labels (PaperInfo::mediaType): a page is one
// label long (labelLines) and gets no margin.
inline constexpr std::uint8_t kMediaLabel = 8;
inline constexpr std::uint8_t kMediaDieCutLabel = 11;
// The media type a tape printer is told in double and half resolution.
inline constexpr std::uint8_t kMediaChangedResolution = 9;

inline constexpr bool isFixedLengthLabel(std::uint8_t mediaType) {
    return mediaType == kMediaLabel || mediaType == kMediaDieCutLabel;
}

// Factor that turns lengths at the model's default vertical resolution into
// raster lines: 2.0 in double, 0.5 in half resolution, 1.0 otherwise.
inline constexpr float resolutionFactor(std::uint32_t resolutionMode) {
    return resolutionMode == kResolutionDouble ? 2.0f
           : resolutionMode == kResolutionHalf ? 0.5f
                                               : 1.0f;
}

}  // namespace vl

// The per-job run-time record. Zero-filled when made; startJob sets the
// descriptors to -1 and the resolution mode to 1.
struct JobInfomation {
    JobContext* jobCxt = nullptr;  // the owning job context
    PaperInfo paperInfo;           // chosen by the first page; all zero until then
    std::int32_t pageCount = 0;
    Boolean isRasterEnd = 0;
    Boolean isBufferingPrint = 0;
    Boolean isCompressionData = 0;
    cups_raster_t* raster = nullptr;            // owned: closed on release
    cups_page_header2_t* cupsHeader = nullptr;  // owned: the current page's header
    std::uint32_t destLines = 0;
    std::uint32_t resolutionMode = 0;
    plist_t fqLut = nullptr;        // borrowed from the printer-information dictionary
    plist_t qualityLut = nullptr;   // borrowed
    plist_t standardLut = nullptr;  // borrowed
    // The status record (bidirectional jobs), and the sender thread's record
    // that reads through it: declared in this order so that the thread is
    // stopped before the status record goes.
    StatusModulePtr statusModule;
    std::unique_ptr<ThreadObj> threadObj;
    Boolean isSpoolOnly = 0;
    std::uint32_t pageEndWaitTimeOut = 0;  // ms; 0 means the wait's default
    std::uint32_t connectionTimeOut = 0;   // ms; 0 means the wait's default
    std::uint32_t timeOutAction = 0;
    // Printer-phase flags of the current page: the sender thread sets them
    // while the main thread reads and clears them.
    std::atomic<Boolean> isPrintingPhase{0};
    std::atomic<Boolean> isPrintCompleted{0};
    std::atomic<Boolean> isEditingPhase{0};
    PageJobDatSet prevPageJobDatSet;  // owned: the set sent before
    PageJobDatSet pageJobDatSet;      // owned: the current page's set
    std::int32_t prevPageJobDatFd = 0;
    std::int32_t currentPageJobDatFd = 0;
    // The printer confirmed printing the page of currentPageJobDatFd, and of
    // prevPageJobDatFd: a page-end wait saw it complete. They move with the
    // two descriptors. A confirmed page is never sent again.
    Boolean isPagePrintConfirmed = 0;
    Boolean isPrevPagePrintConfirmed = 0;

    JobInfomation() = default;
    JobInfomation(const JobInfomation&) = delete;
    JobInfomation& operator=(const JobInfomation&) = delete;
};

// Releases what the record owns (raster stream, page header, sender thread,
// status record, both spool sets) and the record.
struct JobInfomationDeleter {
    void operator()(JobInfomation* info) const noexcept;
};
using JobInfomationPtr = std::unique_ptr<JobInfomation, JobInfomationDeleter>;

// Makes a zero-filled record with its zero-filled page header buffer; null
// when out of memory.
[[nodiscard]] JobInfomationPtr makeJobInfomation();

namespace vl {
// Clears the three printer-phase flags: the next page starts unseen.
void clearPhaseFlags(JobInfomation& info);
}  // namespace vl

// Releases a record handed out by makeJobInfomation (null does nothing).
void releaseJobInfomation(JobInfomation* info);

// The getters: 1 after storing the value, 0 (storing nothing) when the record
// or the place is null.
Boolean getCUPSHeader(const JobInfomation* info, cups_page_header2_t** header);
Boolean getIsRasterEnd(const JobInfomation* info, Boolean* isRasterEnd);
Boolean getIsBufferingPrint(const JobInfomation* info, Boolean* isBufferingPrint);
Boolean getIsCompressionData(const JobInfomation* info, Boolean* isCompressionData);
Boolean getCurrentPageJobDatFd(const JobInfomation* info, std::int32_t* fd);
Boolean getResolutionMode(const JobInfomation* info, std::uint32_t* resolutionMode);
// Delivers a pointer to the record's own paperInfo, not a copy.
Boolean getPaperInfo(JobInfomation* info, PaperInfo** paperInfo);
Boolean getThreadObj(const JobInfomation* info, ThreadObj** threadObj);
Boolean getDestLines(const JobInfomation* info, std::uint32_t* destLines);
