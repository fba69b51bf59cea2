#include "command/sequences.h"

#include <cmath>
#include <string_view>

#include "command/cmd_table.h"
#include "job/job_infomation.h"
#include "settings/job_context.h"

namespace {

// Print-information valid flags: 00 while the printer reports its status,
// 8E on a one-way job; the RV form adds 40 in quality mode.
constexpr std::uint8_t kValidFlagsBidi = 0x00;
constexpr std::uint8_t kValidFlagsOneWay = 0x8E;
constexpr std::uint8_t kValidFlagQuality = 0x40;
// Tape printers of tape type 2 are told another media type at double or
// half resolution.
constexpr std::uint32_t kTapeTypeTwo = 2;
// Bits of the mode command.
constexpr std::uint8_t kModeAutoCut = 0x40;
constexpr std::uint8_t kModeMirror = 0x80;
// Bits of the extended-mode command.
constexpr std::uint8_t kExtModeMargin = 0x01;
constexpr std::uint8_t kExtModeHalfCut = 0x04;
constexpr std::uint8_t kExtModeCutAtEnd = 0x08;
constexpr std::uint8_t kExtModeSpecialTape = 0x10;
constexpr std::uint8_t kExtModeDouble = 0x40;
// Printer status types that decide the margin bit.
constexpr std::uint32_t kStatusTypeMargin = 1;
constexpr std::uint32_t kStatusTypeHalf = 2;
// Largest margin, in mm, that still sets the margin bit.
constexpr float kSmallMarginMm = 2.0f;
constexpr double kMmPerInch = 25.4;
// Change-mode selector sent at every page start (1B 69 61 01).
constexpr std::int32_t kChangeModeRaster = 2;

// The command table, or null when the job has none.
CmdInfomation* commandTable(const JobContext* jobCxt) {
    CmdInfomation* info = nullptr;
    if (!jobCxtGetCmdInfomation(jobCxt, &info)) {
        return nullptr;
    }
    return info;
}

ThreadObj* threadOf(const JobContext* jobCxt) {
    ThreadObj* threadObj = nullptr;
    jobCxtGetThreadObj(jobCxt, &threadObj);
    return threadObj;
}

// Truncates toward zero and keeps the low 16 bits, as the margin command
// carries them. Values no integer can hold give 0.
std::uint16_t truncateToDots(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) {
        return 0;
    }
    return static_cast<std::uint16_t>(static_cast<std::int64_t>(value));
}

// An on/off setting that is present and on.
bool isOn(const JobContext* jobCxt, Boolean (*getter)(const JobContext*, Boolean*)) {
    Boolean value = 0;
    return getter(jobCxt, &value) != 0 && value != 0;
}

// Bit 01 of the extended mode: the printer trims its own margin.
bool wantsMarginBit(const JobContext* jobCxt, const PaperInfo& paper) {
    std::uint32_t statusType = 0;
    jobCxtGetPrinterStatusType(jobCxt, &statusType);
    if (statusType == kStatusTypeHalf) {
        std::uint32_t mode = 0;
        return jobCxtGetResolutionMode(jobCxt, &mode) && mode == kResolutionHalf;
    }
    if (statusType == kStatusTypeMargin) {
        const std::string_view name(paper.paperName);
        if (name == "DC12" || name == "DC13") {
            return false;
        }
        float margin = 0;
        jobCxtGetMargin(jobCxt, &margin);
        return margin <= kSmallMarginMm;
    }
    return false;
}

std::uint8_t extendedMode(const JobContext* jobCxt, std::uint8_t mask, const PaperInfo& paper) {
    std::uint8_t value = 0;
    if ((mask & kExtModeMargin) != 0 && wantsMarginBit(jobCxt, paper)) {
        value |= kExtModeMargin;
    }
    if ((mask & kExtModeHalfCut) != 0 && isOn(jobCxt, jobCxtGetHalfCut)) {
        value |= kExtModeHalfCut;
    }
    if ((mask & kExtModeCutAtEnd) != 0) {
        // Cut at end decides when given; otherwise chain printing off cuts.
        Boolean cutAtEnd = 0;
        Boolean chain = 0;
        if (jobCxtGetCutAtEnd(jobCxt, &cutAtEnd)) {
            if (cutAtEnd != 0) {
                value |= kExtModeCutAtEnd;
            }
        } else if (jobCxtGetChainPrinting(jobCxt, &chain) && chain == 0) {
            value |= kExtModeCutAtEnd;
        }
    }
    if ((mask & kExtModeSpecialTape) != 0 && isOn(jobCxt, jobCxtGetSpecialTapeNoCut)) {
        value |= kExtModeSpecialTape;
    }
    std::uint32_t mode = 0;
    if ((mask & kExtModeDouble) != 0 && jobCxtGetResolutionMode(jobCxt, &mode) &&
        mode == kResolutionDouble) {
        value |= kExtModeDouble;
    }
    return value & mask;
}

// Margin dots: the job's margin at the job's vertical resolution (none on
// fixed-length labels), plus the paper's feed margin scaled from the
// model's default resolution to the job's.
std::uint16_t marginDots(const JobContext* jobCxt, std::uint8_t mediaType, const PaperInfo& paper) {
    std::uint16_t dots = 0;
    float margin = 0;
    std::uint32_t verticalReso = 0;
    if (!vl::isFixedLengthLabel(mediaType) && jobCxtGetMargin(jobCxt, &margin) && margin > 0 &&
        jobCxtGetVerticalReso(jobCxt, &verticalReso)) {
        const float product = static_cast<float>(verticalReso) * margin;
        dots = truncateToDots(static_cast<double>(product) / kMmPerInch);
    }
    if (paper.feedMargin != 0) {
        std::uint32_t mode = kResolutionStandard;
        jobCxtGetResolutionMode(jobCxt, &mode);
        const float sum = static_cast<float>(dots) +
                          static_cast<float>(paper.feedMargin) * vl::resolutionFactor(mode);
        dots = truncateToDots(sum);
    }
    return dots;
}

// cmdInvalid with NullDataSize, then cmdInitialize, to the printer.
std::uint32_t sendJobStart(JobContext* jobCxt) {
    if (jobCxt == nullptr) {
        return vl::kResultMissingArgument;
    }
    const CmdInfomation* info = commandTable(jobCxt);
    if (info == nullptr) {
        return vl::kResultFailed;
    }
    ThreadObj* threadObj = threadOf(jobCxt);
    if (info->cmdInvalid != nullptr) {
        info->cmdInvalid(vl::kPrinterOnly, info->NullDataSize, threadObj);
    }
    if (info->cmdInitialize != nullptr) {
        info->cmdInitialize(vl::kPrinterOnly, threadObj);
    }
    return vl::kResultOk;
}

}  // namespace

std::uint32_t cmdJobStart(JobContext* jobCxt) {
    return sendJobStart(jobCxt);
}

std::uint32_t cmdCancel(JobContext* jobCxt) {
    return sendJobStart(jobCxt);
}

std::uint32_t cmdSendRequest(JobContext* jobCxt) {
    if (jobCxt == nullptr) {
        return vl::kResultMissingArgument;
    }
    const CmdInfomation* info = commandTable(jobCxt);
    if (info == nullptr) {
        return vl::kResultFailed;
    }
    if (info->cmdStatusRequest != nullptr) {
        info->cmdStatusRequest(vl::kPrinterOnly, threadOf(jobCxt));
    }
    return vl::kResultOk;
}

std::uint32_t cmdPageStartXXXX(JobContext* jobCxt, Boolean explicitCount, std::int32_t lineCount,
                               Boolean spoolOnly) {
    if (jobCxt == nullptr) {
        return vl::kResultMissingArgument;
    }
    const CmdInfomation* info = commandTable(jobCxt);
    if (info == nullptr) {
        return vl::kResultFailed;
    }
    const vl::PageTargets page(jobCxt, spoolOnly);
    const TargetList targets = page.list();
    ThreadObj* threadObj = threadOf(jobCxt);

    if (info->cmdChangeMode != nullptr) {
        info->cmdChangeMode(targets, kChangeModeRaster, threadObj);
    }

    // Values common to both forms of the print information. A job without
    // a paper record yet sends zeros.
    PaperInfo noPaper;
    PaperInfo* paperPtr = nullptr;
    const PaperInfo& paper =
        jobCxtGetPaperInfo(jobCxt, &paperPtr) && paperPtr != nullptr ? *paperPtr : noPaper;
    Boolean bidi = 0;
    jobCxtGetIsBidiPrinting(jobCxt, &bidi);
    std::uint8_t flags = bidi != 0 ? kValidFlagsBidi : kValidFlagsOneWay;
    std::uint8_t mediaType = paper.mediaType;
    std::uint32_t lines = 0;
    if (explicitCount != 0) {
        lines = static_cast<std::uint32_t>(lineCount);
    } else {
        jobCxtGetDestLines(jobCxt, &lines);
    }
    std::uint32_t mode = 0;
    const bool hasMode = jobCxtGetResolutionMode(jobCxt, &mode) != 0;
    // At double or half resolution a tape printer is told the changed media
    // type; the paper record keeps the paper's own, which the printer
    // reports back.
    std::uint32_t tapeType = 0;
    jobCxtGetPrinterTapeType(jobCxt, &tapeType);
    if (hasMode && (mode == kResolutionDouble || mode == kResolutionHalf) &&
        (info->cmdPrintInfoLX != nullptr || tapeType == kTapeTypeTwo)) {
        mediaType = vl::kMediaChangedResolution;
    }

    if (info->cmdPrintInfoRV != nullptr) {
        if (vl::isQualityMode(jobCxt)) {
            flags = static_cast<std::uint8_t>(flags + kValidFlagQuality);
        }
        Boolean firstPage = 0;
        jobCxtGetIsFirstPage(jobCxt, &firstPage);
        info->cmdPrintInfoRV(targets, flags, mediaType, paper.mediaWidthMm, paper.mediaLengthMm,
                             lines, firstPage, 0, threadObj);
    } else if (info->cmdPrintInfoLX != nullptr) {
        std::int32_t halftone = 0;
        const std::uint32_t modeOrStandard = hasMode ? mode : kResolutionStandard;
        const std::uint8_t halftoneFlag = jobCxtGetHalftone(jobCxt, &halftone) &&
                                                  modeOrStandard == kResolutionDouble &&
                                                  halftone != vl::kHalftoneBinary
                                              ? 1
                                              : 0;
        info->cmdPrintInfoLX(targets, flags, mediaType, paper.mediaWidthMm, paper.mediaLengthMm,
                             halftoneFlag, threadObj);
    }

    if (info->cmdMode != nullptr) {
        std::uint8_t value = 0;
        if ((info->ModeMask & kModeAutoCut) != 0 && isOn(jobCxt, jobCxtGetAutoCut)) {
            value |= kModeAutoCut;
        }
        if ((info->ModeMask & kModeMirror) != 0 && isOn(jobCxt, jobCxtGetMirrorPrinting)) {
            value |= kModeMirror;
        }
        info->cmdMode(targets, value & info->ModeMask, threadObj);
    }

    std::int32_t cutLabel = 0;
    if (info->cmdCutLabel != nullptr && isOn(jobCxt, jobCxtGetAutoCut) &&
        jobCxtGetCutLabel(jobCxt, &cutLabel)) {
        info->cmdCutLabel(targets, static_cast<std::uint8_t>(cutLabel & 0xFF), threadObj);
    }

    if (info->cmdExtMode != nullptr) {
        info->cmdExtMode(targets, extendedMode(jobCxt, info->ExtModeMask, paper), threadObj);
    }

    if (info->cmdSetMargin != nullptr) {
        info->cmdSetMargin(targets, marginDots(jobCxt, mediaType, paper), threadObj);
    }

    Boolean compress = 0;
    if (info->cmdCompressionMode != nullptr && jobCxtGetIsCompressionData(jobCxt, &compress)) {
        info->cmdCompressionMode(targets, compress != 0 ? 1 : 0, threadObj);
    }

    if (info->cmdPrintMode != nullptr) {
        info->cmdPrintMode(targets, 1, threadObj);
    }
    return vl::kResultOk;
}

std::uint32_t cmdPageStart(JobContext* jobCxt, Boolean spoolOnly) {
    return cmdPageStartXXXX(jobCxt, 0, 0, spoolOnly);
}

std::uint32_t cmdPageStart2(JobContext* jobCxt, std::int32_t lineCount, Boolean spoolOnly) {
    return cmdPageStartXXXX(jobCxt, 1, lineCount, spoolOnly);
}

std::uint32_t cmdPageEnd(JobContext* jobCxt, Boolean lastPage, Boolean spoolOnly) {
    if (jobCxt == nullptr) {
        return vl::kResultMissingArgument;
    }
    const CmdInfomation* info = commandTable(jobCxt);
    if (info == nullptr) {
        return vl::kResultFailed;
    }
    const vl::PageTargets page(jobCxt, spoolOnly);
    const CmdPlainFn command = lastPage != 0 ? info->cmdPrintFeeding : info->cmdPrint;
    if (command != nullptr) {
        command(page.list(), threadOf(jobCxt));
    }
    return vl::kResultOk;
}
