#include "driver/page_build.h"

#include <cups/raster.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "command/raster_line.h"
#include "command/sequences.h"
#include "command/spool_writer.h"
#include "driver/halftoning.h"
#include "driver/page_end.h"
#include "driver/page_setup.h"
#include "driver/raster_input.h"
#include "imaging/dither.h"
#include "imaging/dots.h"
#include "imaging/map_structure.h"
#include "imaging/tone.h"
#include "job/canceled.h"
#include "job/job_infomation.h"
#include "job/page_header_check.h"
#include "job/thread_obj.h"
#include "settings/job_context.h"
#include "transmission/page_send.h"
#include "transmission/status_wait.h"

namespace {

// Raster read from the stream at a time: enough lines that reading costs
// few calls, few enough that the block stays in the cache and that a small
// label does not fault in a large buffer it never fills.
constexpr std::size_t kReadBytes = 128 * 1024;
// Mirror printing method in which the filter mirrors the image itself; with
// the other methods the printer mirrors.
constexpr std::uint32_t kMirrorByFilter = 1;
// Gives up a page whose spool file failed, before its print command: a
// streamed page already under way is discarded by the printer on a fresh job
// start. Returns vl::kResultFailed; the job ends on it.
std::uint32_t abandonPage(JobContext* jobCxt, JobInfomation* jobInfo, Boolean buffering) {
    if (!buffering) {
        threadEnd(jobInfo->threadObj.get());
        // The job fails on the spool file whether or not the cancel goes out.
        static_cast<void>(cmdCancel(jobCxt));
    }
    return vl::kResultFailed;
}

std::int16_t toInt16(std::int32_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(
        value, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// Everything the page build takes from the job, worked out once per page.
struct PageLayout {
    std::uint32_t width = 0;   // cupsWidth
    std::uint32_t height = 0;  // cupsHeight
    std::uint32_t bytesPerLine = 0;
    std::uint32_t imageWidth = 0;  // W: dots halftoned per line
    std::uint32_t stripWidth = 0;  // S: dots of one piece
    std::size_t cropOffset = 0;    // bytes skipped at the start of each line
    std::size_t lineLength = 0;    // L: bytes of a cropped line
    std::size_t rowBytes = 0;      // bytes of one bitmap row
    bool mirror = false;
    bool luminance = false;  // 0 is black (W, sW): turned into ink amounts
    std::int16_t method = kDitherDiffusion;
    std::uint32_t toneKind = vl::kToneNone;
    const std::uint8_t* toneTable = nullptr;
    std::int16_t brightness = 0;
    std::int16_t contrast = 0;
    bool thinning = false;
};

PageLayout layoutPage(JobContext* jobCxt, const JobInfomation& jobInfo) {
    const cups_page_header2_t& header = *jobInfo.cupsHeader;
    const PaperInfo& paper = jobInfo.paperInfo;
    const std::uint32_t bytesPerPixel = header.cupsBitsPerPixel / 8;
    PageLayout page;
    page.width = header.cupsWidth;
    page.height = header.cupsHeight;
    page.luminance = vl::isLuminanceSpace(header);
    page.bytesPerLine = header.cupsBytesPerLine;
    page.imageWidth = std::min<std::uint32_t>(paper.printWidth, header.cupsWidth);
    page.stripWidth = paper.printWidth / paper.pieceCount;
    if (header.cupsWidth > paper.printWidth) {
        page.cropOffset = std::size_t{(header.cupsWidth - paper.printWidth) / 2} * bytesPerPixel;
    }
    page.lineLength = page.cropOffset != 0 ? std::size_t{bytesPerPixel} * paper.printWidth
                                           : std::size_t{header.cupsBytesPerLine};
    page.rowBytes = (std::size_t{paper.printWidth} + 7) / 8;

    std::uint32_t mirrorType = 0;
    Boolean mirrorPrinting = 0;
    page.mirror = jobCxtGetMirrorPrnType(jobCxt, &mirrorType) && mirrorType == kMirrorByFilter &&
                  jobCxtGetMirrorPrinting(jobCxt, &mirrorPrinting) && mirrorPrinting;

    const vl::Halftoning halftoning = vl::halftoningOf(jobCxt, jobInfo);
    page.method = halftoning.method;
    page.toneKind = halftoning.toneKind;
    page.toneTable = halftoning.toneTable;
    page.thinning = page.method == kDitherThreshold && page.toneKind == vl::kToneFq;

    std::int32_t brightness = 0;
    std::int32_t contrast = 0;
    jobCxtGetBrightness(jobCxt, &brightness);
    jobCxtGetContrast(jobCxt, &contrast);
    page.brightness = toInt16(brightness);
    page.contrast = toInt16(contrast);
    return page;
}

// Reads the page from the raster stream and halftones it into `bitmap`. A
// line that cannot be read ends the reading; the rows not read stay blank.
// Lines are read a block at a time and worked on where they lie: a wide
// line's cropped middle is used in place. A canceled job stops at the next
// block of lines.
void readAndHalftone(const JobInfomation& jobInfo, const PageLayout& page,
                     std::vector<std::uint8_t>& input, std::vector<std::uint8_t>& bitmap) {
    const auto readLines = static_cast<std::uint32_t>(input.size() / page.bytesPerLine);
    const bool diffusion = page.method != kDitherThreshold && page.method != kDitherPattern;
    vl::DiffusionBlocks blocks;
    std::uint32_t y = 0;
    bool ended = false;
    while (y < page.height && !ended && !isCanceled()) {
        const std::uint32_t got =
            vl::readRasterLines(jobInfo.raster, input.data(), page.bytesPerLine,
                                std::min(readLines, page.height - y), &ended);
        std::uint8_t* first = input.data() + page.cropOffset;
        for (std::uint32_t k = 0; k < got; ++k) {
            std::uint8_t* line = first + std::size_t{k} * page.bytesPerLine;
            const std::uint32_t row = y + k;
            if (page.mirror) {
                std::reverse(line, line + page.lineLength);
            }
            if (page.luminance) {
                std::transform(line, line + page.imageWidth, line,
                               [](std::uint8_t v) { return static_cast<std::uint8_t>(255 - v); });
            }
            effectGray(line, static_cast<std::int16_t>(page.imageWidth), page.brightness,
                       page.contrast);
            if (diffusion) {
                continue;  // the block's lines are diffused together below
            }
            std::uint8_t* bitmapRow = bitmap.data() + row * page.rowBytes;
            ditherGray2(line, bitmapRow, row, 0, page.imageWidth, page.method, page.toneKind,
                        page.toneTable);
            if (page.thinning && row > 1) {
                vl::thinMiddleRow(bitmapRow - 2 * page.rowBytes, bitmapRow - page.rowBytes,
                                  bitmapRow, page.rowBytes);
            }
        }
        if (diffusion) {
            blocks.diffuse(first, page.bytesPerLine, bitmap.data() + y * page.rowBytes,
                           page.rowBytes, y, got, page.imageWidth, page.toneKind, page.toneTable);
        }
        y += got;
    }
}

// Lines to send for piece `piece` when trailing blank lines are removed: the
// page's lines less its blank tail, but at least the shortest tape or label.
std::uint32_t linesWithoutBlankTail(JobContext* jobCxt, const JobInfomation& jobInfo,
                                    const PageLayout& page, const std::uint8_t* bitmap,
                                    std::uint32_t piece) {
    const PaperInfo& paper = jobInfo.paperInfo;
    const std::uint32_t destLines = jobInfo.destLines;
    const std::size_t first = std::size_t{piece} * page.stripWidth;
    const std::size_t dots = first < page.imageWidth
                                 ? std::min<std::size_t>(page.stripWidth, page.imageWidth - first)
                                 : 0;
    std::uint32_t blank = 0;
    while (blank < destLines) {
        const std::uint32_t row = destLines - 1 - blank;
        if (row < page.height && vl::anyDot(bitmap + row * page.rowBytes, first, dots)) {
            break;
        }
        ++blank;
    }

    double least = 0;
    float tapeLengthMin = 0;
    float margin = 0;
    std::uint32_t verticalReso = 0;
    if (vl::isFixedLengthLabel(paper.mediaType)) {
        least = vl::scaledLabelLines(paper.labelLines, jobInfo.resolutionMode);
    } else if (jobCxtGetTapeLengthMin(jobCxt, &tapeLengthMin) && tapeLengthMin != 0 &&
               jobCxtGetMargin(jobCxt, &margin) && margin != 0 &&
               jobCxtGetVerticalReso(jobCxt, &verticalReso) && verticalReso != 0) {
        const double printable =
            static_cast<double>(tapeLengthMin) - 2.0 * static_cast<double>(margin);
        least = printable > 0 ? std::trunc(printable * verticalReso / 25.4 + 1) : 1;
    } else {
        least = page.height;
    }
    // An absurd minimum tape length is held at the longest page.
    const std::uint32_t leastLines = !(least >= 1) ? 1
                                     : least > vl::kMaxPageHeight
                                         ? vl::kMaxPageHeight
                                         : static_cast<std::uint32_t>(least);
    return std::max(destLines - blank, leastLines);
}

// Ends piece `piece` - 1 and makes piece `piece` the current spool file.
// Returns 0 or the result of the page end, send or re-send that failed.
std::uint32_t finishPiece(JobContext* jobCxt, JobInfomation* jobInfo, Boolean buffering,
                          std::uint32_t piece) {
    if (const std::uint32_t result = cmdPageEnd(jobCxt, 0, jobInfo->isSpoolOnly);
        result != vl::kResultOk) {
        return result;
    }
    if (const std::uint32_t result = vl::sendOrConfirm(jobCxt, jobInfo, buffering, 0);
        result != vl::kResultOk) {
        return result;
    }
    Boolean isFirstPage = 0;
    if (jobCxtGetIsFirstPage(jobCxt, &isFirstPage) && isFirstPage) {
        jobCxtSetIsFirstPage(jobCxt, 0);
    }
    vl::shiftSpoolFiles(jobInfo, jobInfo->currentPageJobDatFd, jobInfo->pageJobDatSet[piece]->fd);
    // The next piece is streamed as a page of its own, watched like the
    // first.
    if (!buffering) {
        threadStart(jobCxt, jobInfo->threadObj.get());
    }
    return vl::kResultOk;
}

}  // namespace

std::uint32_t createJobData(JobContext* jobCxt) {
    JobInfomation* jobInfo = nullptr;
    if (const std::uint32_t result = vl::jobInfomationFor(jobCxt, &jobInfo, vl::OnCancel::kEnd);
        result != vl::kResultOk) {
        return result;
    }
    const PaperInfo& paper = jobInfo->paperInfo;
    // Pages are built only on a usable paper record and header, with a spool
    // file for every piece.
    if (paper.pieceCount == 0 || paper.printWidth < paper.pieceCount || paper.lineBytes == 0 ||
        jobInfo->pageJobDatSet.size() != paper.pieceCount || jobInfo->raster == nullptr ||
        vl::pageHeaderProblem(*jobInfo->cupsHeader) != nullptr) {
        return vl::kResultFailed;
    }
    const PageLayout page = layoutPage(jobCxt, *jobInfo);

    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> bitmap;
    std::vector<std::uint8_t> outLine;
    try {
        const std::size_t readLines = std::clamp<std::size_t>(
            kReadBytes / page.bytesPerLine, 1, std::max<std::uint32_t>(page.height, 1));
        input.assign(readLines * page.bytesPerLine, 0);
        bitmap.assign(std::size_t{page.height} * page.rowBytes, 0);
        outLine.assign(paper.lineBytes, 0);
    } catch (const std::bad_alloc&) {
        return vl::kResultNoMemory;
    }
    readAndHalftone(*jobInfo, page, input, bitmap);
    input = {};
    if (isCanceled()) {
        return vl::kResultCanceled;
    }

    Boolean buffering = 0;
    jobCxtGetIsBufferingPrint(jobCxt, &buffering);
    Boolean removeBlank = 0;
    const bool removeBlankSpace = jobCxtGetRemoveBlkSpace(jobCxt, &removeBlank) && removeBlank;
    // Dots of a piece land from imageOffset on; a paper record whose output
    // line is too short for them keeps only the dots that fit.
    const std::size_t lineDots = std::size_t{paper.lineBytes} * 8;
    const std::size_t offset = std::min<std::size_t>(paper.imageOffset, lineDots);

    for (std::uint32_t piece = 0; piece < paper.pieceCount; ++piece) {
        if (piece > 0) {
            if (!vl::spoolFlush(jobInfo->currentPageJobDatFd)) {
                return abandonPage(jobCxt, jobInfo, buffering);
            }
            if (const std::uint32_t result = finishPiece(jobCxt, jobInfo, buffering, piece);
                result != vl::kResultOk) {
                return result;
            }
        }
        std::uint32_t lines = jobInfo->destLines;
        std::uint32_t started = vl::kResultOk;
        if (removeBlankSpace) {
            lines = linesWithoutBlankTail(jobCxt, *jobInfo, page, bitmap.data(), piece);
            started = cmdPageStart2(jobCxt, static_cast<std::int32_t>(lines), jobInfo->isSpoolOnly);
        } else {
            started = cmdPageStart(jobCxt, jobInfo->isSpoolOnly);
        }
        if (started != vl::kResultOk) {
            return started;
        }
        if (vl::spoolFailed()) {
            return abandonPage(jobCxt, jobInfo, buffering);
        }

        const std::size_t first = std::size_t{piece} * page.stripWidth;
        std::size_t dots = first < page.imageWidth
                               ? std::min<std::size_t>(page.stripWidth, page.imageWidth - first)
                               : 0;
        dots = std::min(dots, lineDots - offset);
        for (std::uint32_t i = 0; i < lines; ++i) {
            std::fill(outLine.begin(), outLine.end(), 0);
            if (i < page.height) {
                vl::orDots(bitmap.data() + i * page.rowBytes, first, outLine.data(), offset, dots);
            }
            if (isCanceled()) {
                return vl::kResultCanceled;
            }
            if (const std::uint32_t result =
                    cmdRaster(jobCxt, outLine.data(), paper.lineBytes, 0, jobInfo->isSpoolOnly);
                result != vl::kResultOk) {
                return result;
            }
            if (vl::spoolFailed()) {
                return abandonPage(jobCxt, jobInfo, buffering);
            }
            ThreadObj* threadObj = jobInfo->threadObj.get();
            if (!buffering && threadObj != nullptr && threadObj->isErrorReported &&
                threadObj->errorCode != 0) {
                // The printer reported an error: the rest of the piece goes
                // only into its spool file and is sent again at its end.
                threadEnd(threadObj);
                jobInfo->isSpoolOnly = 1;
            }
        }
    }
    // The piece is spooled whole before its print command goes out.
    if (!vl::spoolFlush(jobInfo->currentPageJobDatFd)) {
        return abandonPage(jobCxt, jobInfo, buffering);
    }
    return vl::canceledOr(vl::kResultOk);
}
