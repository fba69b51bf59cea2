#include "driver/page_setup.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/pwg.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "command/cmd_table.h"
#include "command/sequences.h"
#include "command/spool_writer.h"
#include "driver/halftoning.h"
#include "imaging/dither.h"
#include "job/canceled.h"
#include "job/message_text.h"
#include "job/page_header_check.h"
#include "job/thread_obj.h"
#include "settings/cf_utility.h"
#include "settings/job_context.h"
#include "settings/media_size.h"
#include "status/back_channel.h"
#include "status/state_reasons.h"
#include "status/status_module.h"
#include "transmission/status_wait.h"

// The PPD interface is deprecated in libcups but is the one that holds the
// model's page sizes.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Bytes of one raster line of the print head when the model does not say.
constexpr std::uint32_t kDefaultRasterDataByte = 162;

// Whole dots of a length, truncated towards zero; values beyond the 32-bit
// range are held at its ends, NaN gives 0.
std::int32_t truncToInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

bool nameTest(const char* mediaName, const PaperInfo& paper) {
    if (std::strcmp(mediaName, paper.paperName) == 0) {
        return true;
    }
    // Custom page sizes of a paper are named "C_<paper>_<size>".
    const std::string prefix = std::string("C_") + paper.paperName + "_";
    return std::strncmp(mediaName, prefix.c_str(), prefix.size()) == 0;
}

bool widthTest(const PaperInfo& paper, std::int32_t pageWidth) {
    const std::int64_t diff = static_cast<std::int64_t>(pageWidth) - paper.paperWidth;
    return diff >= -1 && diff <= 1;
}

bool lengthTest(const PaperInfo& paper, std::int32_t pageLength, std::uint32_t mode) {
    if (paper.paperLength == 0) {
        return true;
    }
    const float factor = vl::resolutionFactor(mode);
    const float diff =
        static_cast<float>(pageLength) - static_cast<float>(paper.paperLength) * factor;
    const double off = std::fabs(std::trunc(static_cast<double>(diff)));
    return static_cast<double>(factor) >= off;
}

// A paper record that a page can be built on: at least one piece, a print
// width that gives every piece a dot, and an output line.
bool isBuildable(const PaperInfo& paper) {
    return paper.pieceCount >= 1 && paper.printWidth >= paper.pieceCount && paper.lineBytes >= 1;
}

// The model's name for a message ("printer" when the PPD names none).
const char* modelNameOf(const JobContext* jobCxt) {
    const char* model = nullptr;
    if (!jobCxtGetPrinterName(jobCxt, &model) || model == nullptr || model[0] == '\0') {
        return "printer";
    }
    return model;
}

// The raster's own page size, in hundredths of a millimetre.
vl::MediaDimensions rasterPageSize(const cups_page_header2_t& header) {
    return {PWG_FROM_POINTS(header.PageSize[0]), PWG_FROM_POINTS(header.PageSize[1])};
}

// Gives the job's failure reason when its first page fits no paper: the
// page size asked for, by name and in millimetres (the PPD size's, else what
// the name says, else the raster's own page size), and the model.
void noPaperFits(const JobContext* jobCxt, const char* mediaName, const cups_page_header2_t& header,
                 const ppd_size_t* size = nullptr) {
    std::optional<vl::MediaDimensions> dimensions;
    if (size != nullptr) {
        dimensions = vl::pageSizeDimensions(*size);
    } else {
        dimensions = vl::mediaNameDimensions(mediaName);
    }
    if (!dimensions) {
        dimensions = rasterPageSize(header);
    }
    vl::setJobErrorReason(std::string("No paper of the ") + modelNameOf(jobCxt) +
                          " fits the page size " + mediaName + " (" +
                          vl::describeDimensions(*dimensions) + ")");
}

// Says which page size is printed when the job asked for one the PPD does
// not offer: the raster's own.
void warnSizeReplaced(const char* asked, const ppd_size_t& used, const char* model) {
    std::optional<vl::MediaDimensions> dimensions = vl::mediaNameDimensions(asked);
    std::fprintf(stderr,
                 "WARNING: The page size %s%s is not one of the %s's; printing on %s (%s), the "
                 "page size of the raster\n",
                 asked,
                 dimensions ? (" (" + vl::describeDimensions(*dimensions) + ")").c_str() : "",
                 model, used.name, vl::describeDimensions(vl::pageSizeDimensions(used)).c_str());
}

// How far a raster page may be from its paper's page size before the print
// no longer shows it as drawn: CUPS's own tolerance for a size that nearly
// matches, 5 points, in hundredths of a millimetre.
constexpr int kNearSizeTolerance = 176;

// Says so when the raster's page is not the size of the paper it prints
// on: wider pages are cut at the paper's edge, longer labels at the
// label's end. Roll and tape pages are as long as their raster.
void warnRasterSize(const cups_page_header2_t& header, const ppd_size_t& size,
                    const PaperInfo& paper) {
    if (header.PageSize[0] == 0 || header.PageSize[1] == 0) {
        return;
    }
    const vl::MediaDimensions raster = rasterPageSize(header);
    const vl::MediaDimensions page = vl::pageSizeDimensions(size);
    const bool widthOff = std::abs(raster.width - page.width) >= kNearSizeTolerance;
    const bool lengthOff = vl::isFixedLengthLabel(paper.mediaType) &&
                           std::abs(raster.length - page.length) >= kNearSizeTolerance;
    if (widthOff || lengthOff) {
        std::fprintf(stderr,
                     "WARNING: The raster page is %s, but the page size %s is %s: it prints "
                     "%s\n",
                     vl::describeDimensions(raster).c_str(), size.name,
                     vl::describeDimensions(page).c_str(),
                     raster.width > page.width || (lengthOff && raster.length > page.length)
                         ? "cut to the paper"
                         : "smaller than the paper");
    }
}

// Reads the model's paper table. Result 0 with the records in table order
// (an item that is no data reads as an all-zero record), or the failure code.
std::uint32_t readPapers(PrinterInfo printerInfo, std::vector<PaperInfo>* papers) {
    PlistRef array = nullptr;
    if (CFUtility_DictGetCFArray(printerInfo, "Papers", &array) != vl::kCFUtilityOk) {
        return vl::kResultFailed;
    }
    if (array == nullptr) {
        return vl::kResultMissingArgument;
    }
    const std::size_t count = vl::plistArrayCount(array);
    try {
        papers->assign(count, PaperInfo{});
    } catch (const std::bad_alloc&) {
        return vl::kResultNoMemory;
    }
    for (std::size_t i = 0; i < count; ++i) {
        decodePaperInfo(vl::plistData(vl::plistArrayElement(array, i)), &(*papers)[i]);
    }
    return vl::kResultOk;
}

// Chooses the job's paper record for its first page: fixes the resolution
// mode, the paper record and the lines of every page. Returns 0,
// vl::kResultFailed (no media name, dictionary, PPD or PPD page size, or no
// paper record fits), or the failure of reading the paper table.
std::uint32_t choosePaper(JobContext* jobCxt, JobInfomation* jobInfo) {
    const cups_page_header2_t& header = *jobInfo->cupsHeader;
    std::uint32_t defaultVertical = 0;
    std::uint32_t jobVertical = 0;
    jobCxtGetDefVerticalReso(jobCxt, &defaultVertical);
    jobCxtGetVerticalReso(jobCxt, &jobVertical);
    jobInfo->resolutionMode = vl::resolutionModeFor(defaultVertical, jobVertical);
    if (header.HWResolution[1] != 0 && header.HWResolution[1] != jobVertical) {
        std::fprintf(stderr,
                     "WARNING: The raster is %u dpi down the page, but the job prints at %u dpi: "
                     "its labels print %s\n",
                     header.HWResolution[1], jobVertical,
                     header.HWResolution[1] > jobVertical ? "longer" : "shorter");
    }

    const char* mediaName = nullptr;
    if (!jobCxtGetMediaName(jobCxt, &mediaName) || mediaName == nullptr) {
        return vl::kResultFailed;
    }
    PrinterInfo printerInfo = nullptr;
    if (!jobCxtGetPrinterInfo(jobCxt, &printerInfo) || printerInfo == nullptr) {
        return vl::kResultFailed;
    }
    std::vector<PaperInfo> papers;
    if (const std::uint32_t result = readPapers(printerInfo, &papers); result != vl::kResultOk) {
        return result;
    }

    ppd_file_t* ppd = nullptr;
    if (!jobCxtGetPPDInfo(jobCxt, &ppd) || ppd == nullptr) {
        return vl::kResultFailed;
    }
    const ppd_size_t* size = ppdPageSize(ppd, mediaName);
    if (size == nullptr) {
        // A media name no PPD size answers to: the size the raster was made
        // for, when the PPD knows it by name or by its dimensions.
        size = vl::findPageSize(ppd, header.cupsPageSizeName);
        if (size == nullptr) {
            noPaperFits(jobCxt, mediaName, header);
            return vl::kResultFailed;
        }
        warnSizeReplaced(mediaName, *size, modelNameOf(jobCxt));
        mediaName = size->name;
    }
    vl::PaperMatchInput match;
    match.mediaName = mediaName;
    match.pageWidth =
        truncToInt32(static_cast<float>(header.HWResolution[0]) * size->width / 72.0f);
    match.pageLength =
        truncToInt32(static_cast<float>(header.HWResolution[1]) * size->length / 72.0f);
    match.resolutionMode = jobInfo->resolutionMode;
    Boolean isLxEditor = 0;
    const char* editorPaper = nullptr;
    if (jobCxtGetIsLxEditor(jobCxt, &isLxEditor) && isLxEditor &&
        jobCxtGetLxPaperName(jobCxt, &editorPaper) && editorPaper != nullptr &&
        editorPaper[0] != '\0') {
        match.editorPaperName = editorPaper;
    }
    const ppd_attr_t* defaultSize = ppdFindAttr(ppd, "DefaultPageSize", nullptr);
    if (defaultSize != nullptr && defaultSize->value != nullptr) {
        match.defaultPageSize = defaultSize->value;
    }
    const int chosen = vl::matchPaper(papers, match);
    if (chosen < 0 || !isBuildable(papers[static_cast<std::size_t>(chosen)])) {
        noPaperFits(jobCxt, mediaName, header, size);
        return vl::kResultFailed;
    }
    // The record keeps the paper's own media type, which the printer reports
    // back; the print information tells a tape printer the changed type.
    jobInfo->paperInfo = papers[static_cast<std::size_t>(chosen)];
    const PaperInfo& paper = jobInfo->paperInfo;
    warnRasterSize(header, *size, paper);

    vl::DestLinesInput lines;
    lines.mediaType = paper.mediaType;
    lines.labelLines = paper.labelLines;
    lines.resolutionMode = jobInfo->resolutionMode;
    lines.hasTapeLength = jobCxtGetTapeLength(jobCxt, &lines.tapeLength) != 0;
    lines.hasMargin = jobCxtGetMargin(jobCxt, &lines.margin) != 0;
    jobCxtGetVerticalReso(jobCxt, &lines.verticalReso);
    lines.cupsHeight = header.cupsHeight;
    jobInfo->destLines = vl::destLinesFor(lines);
    std::fprintf(stderr,
                 "DEBUG: Paper %s for page size %s (%d x %d dots): media type %u, %u x %u mm, "
                 "%u dots printed in %u piece(s), %u lines a page\n",
                 paper.paperName, vl::printable(mediaName).c_str(), match.pageWidth,
                 match.pageLength, unsigned{paper.mediaType}, unsigned{paper.mediaWidthMm},
                 unsigned{paper.mediaLengthMm}, unsigned{paper.printWidth},
                 unsigned{paper.pieceCount}, jobInfo->destLines);
    return vl::kResultOk;
}

// The halftoning of the job in words, for a "DEBUG:" line.
std::string describe(const vl::Halftoning& halftoning) {
    if (halftoning.method == kDitherThreshold) {
        return "threshold (binary)";
    }
    if (halftoning.method == kDitherPattern) {
        return "4x4 pattern (dither)";
    }
    const char* table = halftoning.toneKind == vl::kToneFq         ? "FQ_LUT"
                        : halftoning.toneKind == vl::kToneQuality  ? "Quality_LUT"
                        : halftoning.toneKind == vl::kToneStandard ? "Standard_LUT"
                                                                   : nullptr;
    if (table == nullptr) {
        return "error diffusion without a tone table";
    }
    return std::string("error diffusion with the tone table ") + table +
           (halftoning.toneTable == nullptr ? " (the model has none: the built-in one)" : "");
}

// Sizes the halftoning state for the widest line of the head; a paper wider
// than the head the model declares still gets room for every dot it prints.
// Returns 0 or vl::kResultNoMemory.
std::uint32_t setUpHalftoning(JobContext* jobCxt, const JobInfomation& jobInfo) {
    PrinterInfo printerInfo = nullptr;
    jobCxtGetPrinterInfo(jobCxt, &printerInfo);
    std::uint32_t rasterDataByte = kDefaultRasterDataByte;
    if (CFUtility_DictGetUInt32(printerInfo, "RasterDataByte", &rasterDataByte) !=
        vl::kCFUtilityOk) {
        rasterDataByte = kDefaultRasterDataByte;
    }
    const PaperInfo& paper = jobInfo.paperInfo;
    std::uint64_t ditherDots = std::uint64_t{rasterDataByte} * 8 * paper.pieceCount;
    ditherDots = std::max<std::uint64_t>(ditherDots, paper.printWidth);
    if (ditherDots > kMaxDitherDots ||
        initDither(static_cast<std::uint32_t>(ditherDots)) != vl::kResultOk) {
        std::fprintf(stderr, "ERROR: Not enough memory to halftone lines of %llu dots\n",
                     static_cast<unsigned long long>(ditherDots));
        return vl::kResultNoMemory;
    }
    const vl::Halftoning halftoning = vl::halftoningOf(jobCxt, jobInfo);
    std::fprintf(stderr, "DEBUG: Halftoning: %s\n", describe(halftoning).c_str());
    return vl::kResultOk;
}

// Where the printer's status replies come from, for a "DEBUG:" line.
std::string describeCarrier(const JobInfomation& jobInfo, Boolean isBidi) {
    const Communication* communication =
        jobInfo.statusModule ? jobInfo.statusModule->communication : nullptr;
    if (isBidi && communication != nullptr && communication->kind == vl::kCommCups) {
        return "the printing system's back channel (descriptor 3)";
    }
    if (isBidi && communication != nullptr && communication->kind == vl::kCommFifo) {
        return std::string("the backend's FIFO ") + backchannel.path;
    }
    return "none, the job goes one-way";
}

// The channel to the printer: builds the command table, opens the status
// module on a bidirectional job, starts the job on the printer and, when it
// answers, checks it once (waiting out an error); makes the sender thread's
// record. Returns 0, the result of initCmd or cmdJobStart,
// vl::kResultNoMemory or vl::kResultCanceled (also for a printer that does
// not answer: it cannot be watched).
std::uint32_t openPrinterChannel(JobContext* jobCxt, JobInfomation* jobInfo) {
    if (const std::uint32_t result = initCmd(jobCxt); result != vl::kResultOk) {
        return vl::canceledOr(result);
    }

    Boolean isBidi = 0;
    jobCxtGetIsBidiPrinting(jobCxt, &isBidi);
    if (isBidi && initStatusModule(jobCxt, &jobInfo->statusModule) != vl::kResultOk) {
        jobCxtSetIsBidiPrinting(jobCxt, 0);
        isBidi = 0;
    }
    std::fprintf(stderr, "DEBUG: Printer status: %s\n", describeCarrier(*jobInfo, isBidi).c_str());
    if (const std::uint32_t result = cmdJobStart(jobCxt); result != vl::kResultOk) {
        return vl::canceledOr(result);
    }
    if (isBidi) {
        if (getPrinterStatus(jobCxt, 1) != vl::kResultOk) {
            // A printer that does not answer cannot be watched: the job
            // ends.
            jobCxtSetIsBidiPrinting(jobCxt, 0);
            isBidi = 0;
            vl::setJobErrorReason("The printer does not answer status requests");
            gCanceled.store(1, std::memory_order_relaxed);
        } else {
            std::uint32_t error = 0;
            analyseStatus(jobInfo->statusModule.get(), &error);
            if (error != 0) {
                reportingSTATE(jobInfo->statusModule.get());
                if (waitNoErr(jobCxt, 1) == vl::kResultOk) {
                    clearSTATE(jobInfo->statusModule.get());
                }
            } else {
                clearSTATE(jobInfo->statusModule.get());
            }
        }
    }
    if (isCanceled()) {
        return vl::kResultCanceled;
    }
    if (isBidi) {
        try {
            jobInfo->threadObj = std::make_unique<ThreadObj>();
        } catch (const std::bad_alloc&) {
            return vl::kResultNoMemory;
        }
    }
    Boolean monitorPageEnd = 0;
    if (jobCxtGetIsMonitorPageEnd(jobCxt, &monitorPageEnd) && !monitorPageEnd) {
        jobCxtSetIsBidiPrinting(jobCxt, 0);
    }
    return vl::kResultOk;
}

// The first page's set-up, after the page loop read its header: the paper,
// the halftoning, the page's spool files and the channel to the printer.
std::uint32_t setUpFirstPage(JobContext* jobCxt, JobInfomation* jobInfo) {
    if (const std::uint32_t result = choosePaper(jobCxt, jobInfo); result != vl::kResultOk) {
        return result;
    }
    if (const std::uint32_t result = setUpHalftoning(jobCxt, *jobInfo); result != vl::kResultOk) {
        return result;
    }
    // Nothing is sent for a page that cannot be spooled.
    if (const std::uint32_t result = createPageJobDatFd(jobInfo); result != vl::kResultOk) {
        return result;
    }
    return openPrinterChannel(jobCxt, jobInfo);
}

}  // namespace

namespace vl {

std::uint32_t resolutionModeFor(std::uint32_t defaultVertical, std::uint32_t jobVertical) {
    if (defaultVertical == 0 || jobVertical == 0) {
        return kResolutionStandard;
    }
    if (jobVertical / defaultVertical == 2) {
        return kResolutionDouble;
    }
    if (std::uint64_t{defaultVertical} == 2 * std::uint64_t{jobVertical}) {
        return kResolutionHalf;
    }
    return kResolutionStandard;
}

std::uint32_t scaledLabelLines(std::uint32_t labelLines, std::uint32_t resolutionMode) {
    switch (resolutionMode) {
        case kResolutionDouble:
            return labelLines * 2;
        case kResolutionHalf:
            return static_cast<std::uint32_t>(labelLines * 0.5);
        default:
            return labelLines;
    }
}

int matchPaper(std::span<const PaperInfo> papers, const PaperMatchInput& input) {
    const int count = static_cast<int>(papers.size());
    auto fits = [&](const PaperInfo& paper) {
        return widthTest(paper, input.pageWidth) &&
               lengthTest(paper, input.pageLength, input.resolutionMode);
    };
    if (input.mediaName != nullptr) {
        for (int i = 0; i < count; ++i) {
            if (nameTest(input.mediaName, papers[i]) && fits(papers[i])) {
                return i;
            }
        }
    }
    if (input.editorPaperName != nullptr && input.editorPaperName[0] != '\0') {
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(input.editorPaperName, papers[i].paperName) == 0 && fits(papers[i])) {
                return i;
            }
        }
    }
    int nearest = -1;
    std::int64_t nearestDistance = 0;
    for (int i = 0; i < count; ++i) {
        if (papers[i].pieceCount != 1 || papers[i].paperLength != 0) {
            continue;
        }
        const std::int64_t distance =
            std::llabs(static_cast<std::int64_t>(papers[i].paperWidth) - input.pageWidth);
        if (nearest < 0 || distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    if (nearest >= 0) {
        return nearest;
    }
    if (input.defaultPageSize != nullptr) {
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(input.defaultPageSize, papers[i].paperName) == 0) {
                return i;
            }
        }
    }
    return -1;
}

std::uint32_t destLinesFor(const DestLinesInput& input) {
    double lines = 0;
    if (isFixedLengthLabel(input.mediaType)) {
        lines = scaledLabelLines(input.labelLines, input.resolutionMode);
    } else if (input.hasTapeLength && input.tapeLength != 0 && input.hasMargin &&
               input.margin != 0 && input.verticalReso != 0) {
        const double printable =
            static_cast<double>(input.tapeLength) - 2.0 * static_cast<double>(input.margin);
        lines = std::trunc(printable * input.verticalReso / 25.4);
    } else {
        lines = input.cupsHeight;
    }
    // A tape shorter than its margins, or NaN, prints one line; an absurd
    // tape length is held at the longest page.
    if (!(lines >= 1)) {
        return 1;
    }
    if (lines > kMaxPageHeight) {
        return kMaxPageHeight;
    }
    return static_cast<std::uint32_t>(lines);
}

}  // namespace vl

std::uint32_t createPageJobDatFd(JobInfomation* jobInfo) {
    if (jobInfo == nullptr) {
        return vl::kResultFailed;
    }
    PageJobDatSet set;
    try {
        set.reserve(jobInfo->paperInfo.pieceCount);
    } catch (const std::bad_alloc&) {
        std::fputs("ERROR: Not enough memory for the page spool files\n", stderr);
        return vl::kResultFailed;
    }
    for (std::uint32_t piece = 0; piece < jobInfo->paperInfo.pieceCount; ++piece) {
        PageJobDatPtr entry = makePageJobDat();
        if (!entry) {
            std::fputs("ERROR: Not enough memory for the page spool files\n", stderr);
            return vl::kResultFailed;
        }
        entry->fd = cupsTempFd(entry->path, sizeof entry->path);
        if (entry->fd < 0) {
            // cupsTempFd leaves the name it tried; the set made so far goes.
            vl::spoolCreateFailed(entry->path, errno);
            entry->fd = -1;
            entry->path[0] = '\0';
            return vl::kResultFailed;
        }
        vl::spoolOpened(entry->fd, entry->path);
        set.push_back(std::move(entry));
    }
    jobInfo->pageJobDatSet = std::move(set);
    jobInfo->currentPageJobDatFd =
        jobInfo->pageJobDatSet.empty() ? -1 : jobInfo->pageJobDatSet.front()->fd;
    return vl::kResultOk;
}

std::uint32_t startPage(JobContext* jobCxt) {
    JobInfomation* jobInfo = nullptr;
    if (const std::uint32_t result = vl::jobInfomationFor(jobCxt, &jobInfo, vl::OnCancel::kEnd);
        result != vl::kResultOk) {
        return result;
    }
    jobInfo->pageCount += 1;
    // cupsd counts the second number as the page's impressions (a bare page
    // number counts twice): the copies this filter prints of it itself.
    std::uint32_t copies = 1;
    Boolean collate = 1;
    jobCxtGetCopies(jobCxt, &copies);
    if (!jobCxtGetCollate(jobCxt, &collate)) {
        collate = 1;
    }
    std::fprintf(stderr, "%s%d %u\n", "PAGE: ", jobInfo->pageCount,
                 collate == 0 && copies > 1 ? copies : 1u);

    Boolean buffering = 0;
    jobCxtGetIsBufferingPrint(jobCxt, &buffering);
    if (jobInfo->pageCount != 1) {
        jobCxtSetIsFirstPage(jobCxt, 0);
        if (const std::uint32_t result = createPageJobDatFd(jobInfo); result != vl::kResultOk) {
            return result;
        }
    } else {
        jobCxtSetIsFirstPage(jobCxt, 1);
        if (const std::uint32_t result = setUpFirstPage(jobCxt, jobInfo); result != vl::kResultOk) {
            return result;
        }
    }
    if (!buffering) {
        threadStart(jobCxt, jobInfo->threadObj.get());
    }
    return vl::canceledOr(vl::kResultOk);
}
