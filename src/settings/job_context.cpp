#include "settings/job_context.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "driver/job_infomation.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // ppdClose
void JobContextDeleter::operator()(JobContext* jobCxt) const noexcept {
    if (jobCxt == nullptr) {
        return;
    }
    if (jobCxt->ppdInfo != nullptr) {
        ppdClose(jobCxt->ppdInfo);
    }
    if (jobCxt->printerInfo != nullptr) {
        plist_free(jobCxt->printerInfo);
    }
    std::unique_ptr<JobContext> owned(jobCxt);
}
#pragma GCC diagnostic pop

JobContextPtr makeJobContext() {
    try {
        return JobContextPtr(std::make_unique<JobContext>().release());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::uint32_t TermContextData(JobContext** handle) {
    // A handle without a record has nothing to release.
    if (handle == nullptr || *handle == nullptr) {
        return vl::kResultMissingArgument;
    }
    JobContextPtr owned(*handle);
    *handle = nullptr;
    return vl::kResultOk;
}

// Setters.

Boolean jobCxtSetJobInfomation(JobContext* jobCxt, JobInfomation* jobInfomation) {
    if (jobCxt == nullptr) {
        return 0;
    }
    jobCxt->jobInfomation = jobInfomation;
    return 1;
}

Boolean jobCxtSetCmdInfomation(JobContext* jobCxt, CmdInfomation* cmdInfomation) {
    if (jobCxt == nullptr) {
        return 0;
    }
    jobCxt->cmdInfomation = cmdInfomation;
    return 1;
}

Boolean jobCxtSetIsFirstPage(JobContext* jobCxt, Boolean isFirstPage) {
    if (jobCxt == nullptr) {
        return 0;
    }
    jobCxt->isFirstPage = isFirstPage;
    return 1;
}

Boolean jobCxtSetIsLastPage(JobContext* jobCxt, Boolean isLastPage) {
    if (jobCxt == nullptr) {
        return 0;
    }
    jobCxt->isLastPage = isLastPage;
    return 1;
}

Boolean jobCxtSetIsBidiPrinting(JobContext* jobCxt, Boolean isBidiPrinting) {
    if (jobCxt == nullptr) {
        return 0;
    }
    jobCxt->isBidiPrinting = isBidiPrinting;
    return 1;
}

// Plain getters.

Boolean jobCxtGetJobID(const JobContext* jobCxt, const char** value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->jobID;
    return 1;
}

Boolean jobCxtGetRasterFd(const JobContext* jobCxt, std::int32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->rasterFd;
    return 1;
}

Boolean jobCxtGetMediaName(const JobContext* jobCxt, const char** value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->mediaName;
    return 1;
}

Boolean jobCxtGetDeviceURI(const JobContext* jobCxt, const char** value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->deviceURI;
    return 1;
}

Boolean jobCxtGetPrinterName(const JobContext* jobCxt, const char** value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->printerName;
    return 1;
}

Boolean jobCxtGetSeriseCode(const JobContext* jobCxt, char* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->seriseCode;
    return 1;
}

Boolean jobCxtGetModelCode(const JobContext* jobCxt, char* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->modelCode;
    return 1;
}

Boolean jobCxtGetPPDInfo(const JobContext* jobCxt, ppd_file_t** value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->ppdInfo;
    return 1;
}

Boolean jobCxtGetConnectType(const JobContext* jobCxt, std::int32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->connectType;
    return 1;
}

Boolean jobCxtGetIsBidiPrinting(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->isBidiPrinting;
    return 1;
}

Boolean jobCxtGetPrinterInfo(const JobContext* jobCxt, PrinterInfo* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->printerInfo;
    return 1;
}

Boolean jobCxtGetJobInfomation(const JobContext* jobCxt, JobInfomation** value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->jobInfomation;
    return 1;
}

Boolean jobCxtGetCmdInfomation(const JobContext* jobCxt, CmdInfomation** value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->cmdInfomation;
    return 1;
}

Boolean jobCxtGetIsFirstPage(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->isFirstPage;
    return 1;
}

Boolean jobCxtGetIsLastPage(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->isLastPage;
    return 1;
}

Boolean jobCxtGetDefHorizontalReso(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->defHorizontalReso;
    return 1;
}

Boolean jobCxtGetDefVerticalReso(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->defVerticalReso;
    return 1;
}

Boolean jobCxtGetHorizontalReso(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->horizontalReso;
    return 1;
}

Boolean jobCxtGetVerticalReso(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->verticalReso;
    return 1;
}

Boolean jobCxtGetMirrorPrnType(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->mirrorPrnType;
    return 1;
}

Boolean jobCxtGetPrinterStatusType(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->printerStatusType;
    return 1;
}

Boolean jobCxtGetPrinterTapeType(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->printerTapeType;
    return 1;
}

Boolean jobCxtGetOrientation(const JobContext* jobCxt, std::int32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->orientation;
    return 1;
}

Boolean jobCxtGetStatusErr1Mask(const JobContext* jobCxt, std::uint8_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->statusErr1Mask;
    return 1;
}

Boolean jobCxtGetStatusErr2Mask(const JobContext* jobCxt, std::uint8_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->statusErr2Mask;
    return 1;
}

Boolean jobCxtGetCoolingSupported(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->coolingSupported;
    return 1;
}

Boolean jobCxtGetBufferFullPrinting(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->bufferFullPrinting;
    return 1;
}

Boolean jobCxtGetPrintBufferSize(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->printBufferSize;
    return 1;
}

Boolean jobCxtGetIsLxEditor(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->isLxEditor;
    return 1;
}

Boolean jobCxtGetLxPaperName(const JobContext* jobCxt, const char** value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->lxPaperName;
    return 1;
}

Boolean jobCxtGetIsMonitorPageEnd(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->isMonitorPageEnd;
    return 1;
}

// Optional settings.

Boolean jobCxtGetTapeLength(const JobContext* jobCxt, float* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasTapeLength) {
        return 0;
    }
    *value = jobCxt->tapeLength;
    return 1;
}

Boolean jobCxtGetTapeLengthMin(const JobContext* jobCxt, float* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasTapeLength) {
        return 0;
    }
    *value = jobCxt->tapeLengthMin;
    return 1;
}

Boolean jobCxtGetTapeLengthMax(const JobContext* jobCxt, float* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasTapeLength) {
        return 0;
    }
    *value = jobCxt->tapeLengthMax;
    return 1;
}

Boolean jobCxtGetMargin(const JobContext* jobCxt, float* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasMargin) {
        return 0;
    }
    *value = jobCxt->margin;
    return 1;
}

Boolean jobCxtGetQuality(const JobContext* jobCxt, std::int32_t* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasQuality) {
        return 0;
    }
    *value = jobCxt->quality;
    return 1;
}

Boolean jobCxtGetStartPrinting(const JobContext* jobCxt, std::int32_t* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasStartPrinting) {
        return 0;
    }
    *value = jobCxt->startPrinting;
    return 1;
}

Boolean jobCxtGetHalftone(const JobContext* jobCxt, std::int32_t* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasHalftone) {
        return 0;
    }
    *value = jobCxt->halftone;
    return 1;
}

Boolean jobCxtGetBrightness(const JobContext* jobCxt, std::int32_t* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasBrightness) {
        return 0;
    }
    *value = jobCxt->brightness;
    return 1;
}

Boolean jobCxtGetContrast(const JobContext* jobCxt, std::int32_t* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasContrast) {
        return 0;
    }
    *value = jobCxt->contrast;
    return 1;
}

Boolean jobCxtGetAutoCut(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasAutoCut) {
        return 0;
    }
    *value = jobCxt->autoCut;
    return 1;
}

Boolean jobCxtGetCutLabel(const JobContext* jobCxt, std::int32_t* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasCutLabel) {
        return 0;
    }
    *value = jobCxt->cutLabel;
    return 1;
}

Boolean jobCxtGetCutAtEnd(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasCutAtEnd) {
        return 0;
    }
    *value = jobCxt->cutAtEnd;
    return 1;
}

Boolean jobCxtGetMirrorPrinting(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasMirrorPrinting) {
        return 0;
    }
    *value = jobCxt->mirrorPrinting;
    return 1;
}

Boolean jobCxtGetHalfCut(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasHalfCut) {
        return 0;
    }
    *value = jobCxt->halfCut;
    return 1;
}

Boolean jobCxtGetChainPrinting(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasChainPrinting) {
        return 0;
    }
    *value = jobCxt->chainPrinting;
    return 1;
}

Boolean jobCxtGetSpecialTapeNoCut(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasSpecialTapeNoCut) {
        return 0;
    }
    *value = jobCxt->specialTapeNoCut;
    return 1;
}

Boolean jobCxtGetRemoveBlkSpace(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr || !jobCxt->hasRemoveBlkSpace) {
        return 0;
    }
    *value = jobCxt->removeBlkSpace;
    return 1;
}

// Forwarding getters.

Boolean jobCxtGetDestLines(const JobContext* jobCxt, std::uint32_t* destLines) {
    if (jobCxt == nullptr || destLines == nullptr) {
        return 0;
    }
    return getDestLines(jobCxt->jobInfomation, destLines);
}

Boolean jobCxtGetPaperInfo(const JobContext* jobCxt, PaperInfo** value) {
    if (jobCxt == nullptr) {
        return 0;
    }
    return getPaperInfo(jobCxt->jobInfomation, value);
}

Boolean jobCxtGetResolutionMode(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr) {
        return 0;
    }
    return getResolutionMode(jobCxt->jobInfomation, value);
}

Boolean jobCxtGetCurrentPageJobDatFd(const JobContext* jobCxt, std::int32_t* value) {
    if (jobCxt == nullptr) {
        return 0;
    }
    return getCurrentPageJobDatFd(jobCxt->jobInfomation, value);
}

Boolean jobCxtGetIsCompressionData(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr) {
        return 0;
    }
    return getIsCompressionData(jobCxt->jobInfomation, value);
}

Boolean jobCxtGetIsBufferingPrint(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr) {
        return 0;
    }
    return getIsBufferingPrint(jobCxt->jobInfomation, value);
}

Boolean jobCxtGetIsRasterEnd(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr) {
        return 0;
    }
    return getIsRasterEnd(jobCxt->jobInfomation, value);
}

Boolean jobCxtGetThreadObj(const JobContext* jobCxt, ThreadObj** threadObj) {
    if (jobCxt == nullptr) {
        return 0;
    }
    // A one-way job never hands out a thread, whatever the run-time record holds.
    if (!jobCxt->isBidiPrinting) {
        if (threadObj != nullptr) {
            *threadObj = nullptr;
        }
        return 0;
    }
    return getThreadObj(jobCxt->jobInfomation, threadObj);
}

// Page-header getters.

namespace {

// The current page header, or null when there is none.
const cups_page_header2_t* currentHeader(const JobContext* jobCxt) {
    cups_page_header2_t* header = nullptr;
    if (getCUPSHeader(jobCxt->jobInfomation, &header) != 1) {
        return nullptr;
    }
    return header;
}

// The low byte of the header's Collate field. The field comes straight from
// the raster stream and may hold any value, so it is read as its raw bytes
// rather than as the enumeration.
Boolean collateLowByte(const cups_page_header2_t& header) {
    std::underlying_type_t<cups_bool_t> raw = 0;
    static_assert(sizeof raw == sizeof header.Collate);
    std::memcpy(&raw, &header.Collate, sizeof raw);
    return static_cast<Boolean>(raw & 0xFF);
}

}  // namespace

Boolean jobCxtGetCupsHeight(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    const cups_page_header2_t* header = currentHeader(jobCxt);
    if (header == nullptr) {
        return 0;
    }
    *value = header->cupsHeight;
    return 1;
}

Boolean jobCxtGetCupsWidth(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    const cups_page_header2_t* header = currentHeader(jobCxt);
    if (header == nullptr) {
        return 0;
    }
    *value = header->cupsWidth;
    return 1;
}

Boolean jobCxtGetCollate(const JobContext* jobCxt, Boolean* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    const cups_page_header2_t* header = currentHeader(jobCxt);
    if (header == nullptr) {
        return 0;
    }
    *value = collateLowByte(*header);
    return 1;
}

Boolean jobCxtGetCopies(const JobContext* jobCxt, std::uint32_t* value) {
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    const cups_page_header2_t* header = currentHeader(jobCxt);
    if (header == nullptr) {
        return 0;
    }
    *value = header->NumCopies;
    return 1;
}
