/*
 * Gives the rest of the program its access to one job's settings record: it creates and releases
 * the record, and reads and writes its fields through small functions that answer 1 for success
 * and 0 for failure. Settings held in the record itself are copied out, the optional ones only
 * when their has-value flag is set. Run-time values such as the current page header or the thread
 * are fetched through the record's jobInfomation pointer, so that pointer has to be set before
 * they can be had. A getter that fails in this code leaves the caller's variable as it was, except
 * jobCxtGetThreadObj on a one-way job.
 */
#include "settings/job_context.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "job/canceled.h"
#include "job/job_infomation.h"

namespace {

// A plain getter: stores the field unless the record or the place is missing.
template <typename T, typename Field>
Boolean deliver(const JobContext* jobCxt, T* value, Field JobContext::*field) {
    // Both pointers are tested before anything is written, so a caller's variable keeps its
    // earlier value when the result is 0.
    if (jobCxt == nullptr || value == nullptr) {
        return 0;
    }
    *value = jobCxt->*field;
    // The 1 says that the field was read, not that it holds something useful: a pointer field that
    // is still null is delivered as null with a result of 1.
    return 1;
}

// An optional setting's getter: stores the value only when its has-value
// flag is set.
template <typename T, typename Field>
Boolean deliverIf(const JobContext* jobCxt, T* value, Boolean JobContext::*hasValue,
                  Field JobContext::*field) {
    // A clear flag ends the call before `value` is touched, which lets a caller preset its own
    // default and ignore the result. The place itself is not tested here because deliver does
    // that.
    if (jobCxt == nullptr || jobCxt->*hasValue == 0) {
        return 0;
    }
    return deliver(jobCxt, value, field);
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // ppdClose
// Releases the two library objects by hand and the record last, because their pointers are read
// out of the record. Both may be null, as in a record that was given up half built.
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
    // Hands the record to a plain unique_ptr, whose default deleter destroys it at the closing
    // brace. Using JobContextPtr here would run this same operator again without end.
    std::unique_ptr<JobContext> owned(jobCxt);
}
#pragma GCC diagnostic pop

// Turns a failed allocation into a null pointer, so callers test the result instead of catching an
// exception. The release() is needed because make_unique yields a pointer with the default
// deleter, while JobContextPtr has to carry the one that also closes the PPD and the property
// list.
JobContextPtr makeJobContext() {
    try {
        return JobContextPtr(std::make_unique<JobContext>().release());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Ends the life of a record and clears the caller's handle. A second call with the same handle
// finds null and gives kResultMissingArgument, so it does not free twice. Pointers obtained
// earlier for the PPD or the printer info are dead after this call.
std::uint32_t TermContextData(JobContext** handle) {
    // A handle without a record has nothing to release.
    if (handle == nullptr || *handle == nullptr) {
        return vl::kResultMissingArgument;
    }
    // Ownership moves to a local first and the handle is nulled next; the release itself happens
    // when the local goes out of scope on return.
    JobContextPtr owned(*handle);
    *handle = nullptr;
    return vl::kResultOk;
}

// Setters.

Boolean jobCxtSetJobInfomation(JobContext* jobCxt, JobInfomation* jobInfomation) {
    // Only the pointer is stored. A previous one is overwritten without being released, and null
    // is accepted, after which jobInfomationFor answers kResultFailed.
    if (jobCxt == nullptr) {
        return 0;
    }
    jobCxt->jobInfomation = jobInfomation;
    return 1;
}

// Stores the pointer as it is, like jobCxtSetJobInfomation, without releasing the one it replaces.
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

// This flag also decides whether jobCxtGetThreadObj hands out a thread, so clearing it hides a
// thread that the run-time record still holds.
Boolean jobCxtSetIsBidiPrinting(JobContext* jobCxt, Boolean isBidiPrinting) {
    if (jobCxt == nullptr) {
        return 0;
    }
    jobCxt->isBidiPrinting = isBidiPrinting;
    return 1;
}

// Plain getters.

Boolean jobCxtGetJobID(const JobContext* jobCxt, const char** value) {
    // The caller gets the record's own pointer, not a copy of the text; the same goes for the
    // other text getters below.
    return deliver(jobCxt, value, &JobContext::jobID);
}

Boolean jobCxtGetRasterFd(const JobContext* jobCxt, std::int32_t* value) {
    return deliver(jobCxt, value, &JobContext::rasterFd);
}

Boolean jobCxtGetMediaName(const JobContext* jobCxt, const char** value) {
    return deliver(jobCxt, value, &JobContext::mediaName);
}

Boolean jobCxtGetDeviceURI(const JobContext* jobCxt, const char** value) {
    return deliver(jobCxt, value, &JobContext::deviceURI);
}

Boolean jobCxtGetPrinterName(const JobContext* jobCxt, const char** value) {
    return deliver(jobCxt, value, &JobContext::printerName);
}

Boolean jobCxtGetSeriseCode(const JobContext* jobCxt, char* value) {
    return deliver(jobCxt, value, &JobContext::seriseCode);
}

Boolean jobCxtGetModelCode(const JobContext* jobCxt, char* value) {
    return deliver(jobCxt, value, &JobContext::modelCode);
}

// The PPD stays the record's property: JobContextDeleter closes it, so a caller must not close it
// or keep it beyond TermContextData.
Boolean jobCxtGetPPDInfo(const JobContext* jobCxt, ppd_file_t** value) {
    return deliver(jobCxt, value, &JobContext::ppdInfo);
}

Boolean jobCxtGetConnectType(const JobContext* jobCxt, std::int32_t* value) {
    return deliver(jobCxt, value, &JobContext::connectType);
}

Boolean jobCxtGetIsBidiPrinting(const JobContext* jobCxt, Boolean* value) {
    return deliver(jobCxt, value, &JobContext::isBidiPrinting);
}

// Lent out like the PPD: the deleter frees this property list, so the caller must not.
Boolean jobCxtGetPrinterInfo(const JobContext* jobCxt, PrinterInfo* value) {
    return deliver(jobCxt, value, &JobContext::printerInfo);
}

// Gives 1 even while no run-time record has been set, with null in `value`. Callers have to test
// both, as jobInfomationFor does.
Boolean jobCxtGetJobInfomation(const JobContext* jobCxt, JobInfomation** value) {
    return deliver(jobCxt, value, &JobContext::jobInfomation);
}

Boolean jobCxtGetCmdInfomation(const JobContext* jobCxt, CmdInfomation** value) {
    return deliver(jobCxt, value, &JobContext::cmdInfomation);
}

Boolean jobCxtGetIsFirstPage(const JobContext* jobCxt, Boolean* value) {
    return deliver(jobCxt, value, &JobContext::isFirstPage);
}

Boolean jobCxtGetIsLastPage(const JobContext* jobCxt, Boolean* value) {
    return deliver(jobCxt, value, &JobContext::isLastPage);
}

Boolean jobCxtGetDefHorizontalReso(const JobContext* jobCxt, std::uint32_t* value) {
    return deliver(jobCxt, value, &JobContext::defHorizontalReso);
}

Boolean jobCxtGetDefVerticalReso(const JobContext* jobCxt, std::uint32_t* value) {
    return deliver(jobCxt, value, &JobContext::defVerticalReso);
}

Boolean jobCxtGetHorizontalReso(const JobContext* jobCxt, std::uint32_t* value) {
    return deliver(jobCxt, value, &JobContext::horizontalReso);
}

Boolean jobCxtGetVerticalReso(const JobContext* jobCxt, std::uint32_t* value) {
    return deliver(jobCxt, value, &JobContext::verticalReso);
}

Boolean jobCxtGetMirrorPrnType(const JobContext* jobCxt, std::uint32_t* value) {
    return deliver(jobCxt, value, &JobContext::mirrorPrnType);
}

Boolean jobCxtGetPrinterStatusType(const JobContext* jobCxt, std::uint32_t* value) {
    return deliver(jobCxt, value, &JobContext::printerStatusType);
}

Boolean jobCxtGetPrinterTapeType(const JobContext* jobCxt, std::uint32_t* value) {
    return deliver(jobCxt, value, &JobContext::printerTapeType);
}

Boolean jobCxtGetOrientation(const JobContext* jobCxt, std::int32_t* value) {
    return deliver(jobCxt, value, &JobContext::orientation);
}

Boolean jobCxtGetStatusErr1Mask(const JobContext* jobCxt, std::uint8_t* value) {
    return deliver(jobCxt, value, &JobContext::statusErr1Mask);
}

Boolean jobCxtGetStatusErr2Mask(const JobContext* jobCxt, std::uint8_t* value) {
    return deliver(jobCxt, value, &JobContext::statusErr2Mask);
}

Boolean jobCxtGetCoolingSupported(const JobContext* jobCxt, Boolean* value) {
    return deliver(jobCxt, value, &JobContext::coolingSupported);
}

Boolean jobCxtGetBufferFullPrinting(const JobContext* jobCxt, Boolean* value) {
    return deliver(jobCxt, value, &JobContext::bufferFullPrinting);
}

Boolean jobCxtGetPrintBufferSize(const JobContext* jobCxt, std::uint32_t* value) {
    return deliver(jobCxt, value, &JobContext::printBufferSize);
}

Boolean jobCxtGetIsLxEditor(const JobContext* jobCxt, Boolean* value) {
    return deliver(jobCxt, value, &JobContext::isLxEditor);
}

Boolean jobCxtGetLxPaperName(const JobContext* jobCxt, const char** value) {
    return deliver(jobCxt, value, &JobContext::lxPaperName);
}

Boolean jobCxtGetIsMonitorPageEnd(const JobContext* jobCxt, Boolean* value) {
    return deliver(jobCxt, value, &JobContext::isMonitorPageEnd);
}

// Optional settings.

Boolean jobCxtGetTapeLength(const JobContext* jobCxt, float* value) {
    return deliverIf(jobCxt, value, &JobContext::hasTapeLength, &JobContext::tapeLength);
}

// The minimum and maximum have no flags of their own: hasTapeLength covers all three lengths, so
// whoever sets it must have filled in the three fields.
Boolean jobCxtGetTapeLengthMin(const JobContext* jobCxt, float* value) {
    return deliverIf(jobCxt, value, &JobContext::hasTapeLength, &JobContext::tapeLengthMin);
}

Boolean jobCxtGetTapeLengthMax(const JobContext* jobCxt, float* value) {
    return deliverIf(jobCxt, value, &JobContext::hasTapeLength, &JobContext::tapeLengthMax);
}

Boolean jobCxtGetMargin(const JobContext* jobCxt, float* value) {
    return deliverIf(jobCxt, value, &JobContext::hasMargin, &JobContext::margin);
}

Boolean jobCxtGetQuality(const JobContext* jobCxt, std::int32_t* value) {
    return deliverIf(jobCxt, value, &JobContext::hasQuality, &JobContext::quality);
}

Boolean jobCxtGetStartPrinting(const JobContext* jobCxt, std::int32_t* value) {
    return deliverIf(jobCxt, value, &JobContext::hasStartPrinting, &JobContext::startPrinting);
}

Boolean jobCxtGetHalftone(const JobContext* jobCxt, std::int32_t* value) {
    return deliverIf(jobCxt, value, &JobContext::hasHalftone, &JobContext::halftone);
}

Boolean jobCxtGetBrightness(const JobContext* jobCxt, std::int32_t* value) {
    return deliverIf(jobCxt, value, &JobContext::hasBrightness, &JobContext::brightness);
}

Boolean jobCxtGetContrast(const JobContext* jobCxt, std::int32_t* value) {
    return deliverIf(jobCxt, value, &JobContext::hasContrast, &JobContext::contrast);
}

// For the on/off options the result and the value say different things. A result of 0 means the
// option was not given; a result of 1 with 0 in `value` means it was given and is off.
Boolean jobCxtGetAutoCut(const JobContext* jobCxt, Boolean* value) {
    return deliverIf(jobCxt, value, &JobContext::hasAutoCut, &JobContext::autoCut);
}

Boolean jobCxtGetCutLabel(const JobContext* jobCxt, std::int32_t* value) {
    return deliverIf(jobCxt, value, &JobContext::hasCutLabel, &JobContext::cutLabel);
}

Boolean jobCxtGetCutAtEnd(const JobContext* jobCxt, Boolean* value) {
    return deliverIf(jobCxt, value, &JobContext::hasCutAtEnd, &JobContext::cutAtEnd);
}

Boolean jobCxtGetMirrorPrinting(const JobContext* jobCxt, Boolean* value) {
    return deliverIf(jobCxt, value, &JobContext::hasMirrorPrinting, &JobContext::mirrorPrinting);
}

Boolean jobCxtGetHalfCut(const JobContext* jobCxt, Boolean* value) {
    return deliverIf(jobCxt, value, &JobContext::hasHalfCut, &JobContext::halfCut);
}

Boolean jobCxtGetChainPrinting(const JobContext* jobCxt, Boolean* value) {
    return deliverIf(jobCxt, value, &JobContext::hasChainPrinting, &JobContext::chainPrinting);
}

Boolean jobCxtGetSpecialTapeNoCut(const JobContext* jobCxt, Boolean* value) {
    return deliverIf(jobCxt, value, &JobContext::hasSpecialTapeNoCut,
                     &JobContext::specialTapeNoCut);
}

Boolean jobCxtGetRemoveBlkSpace(const JobContext* jobCxt, Boolean* value) {
    return deliverIf(jobCxt, value, &JobContext::hasRemoveBlkSpace, &JobContext::removeBlkSpace);
}

// Forwarding getters.

Boolean jobCxtGetDestLines(const JobContext* jobCxt, std::uint32_t* destLines) {
    if (jobCxt == nullptr || destLines == nullptr) {
        return 0;
    }
    return getDestLines(jobCxt->jobInfomation, destLines);
}

// Like the forwarding getters after it, this one tests just the record. The jobInfomation pointer,
// which may be null, and `value` are passed on untested, and the result is whatever the called
// function returns.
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
        // The place is cleared so that a caller who ignores the 0 does not go on with an old
        // thread pointer. With a null record, by contrast, it is left alone.
        if (threadObj != nullptr) {
            *threadObj = nullptr;
        }
        return 0;
    }
    return getThreadObj(jobCxt->jobInfomation, threadObj);
}

namespace vl {

// False also for a null record or a job without a quality setting, since the getter's 0 ends the
// test before `quality` is compared.
bool isQualityMode(const JobContext* jobCxt) {
    std::int32_t quality = 0;
    return jobCxtGetQuality(jobCxt, &quality) && quality == kQualityMode;
}

// Fetches the run-time record with a result code that tells the reasons for failure apart.
// `jobInfo` must not be null, as it is written before any test; it stays null unless the result is
// kResultOk.
std::uint32_t jobInfomationFor(JobContext* jobCxt, JobInfomation** jobInfo, OnCancel onCancel) {
    *jobInfo = nullptr;
    if (jobCxt == nullptr) {
        return kResultMissingArgument;
    }
    // The cancel state is asked for only with OnCancel::kEnd; with another choice the caller still
    // gets the record after a cancel, for work that has to finish regardless. It comes before the
    // fetch, so a canceled job without a run-time record reports kResultCanceled rather than
    // kResultFailed.
    if (onCancel == OnCancel::kEnd && isCanceled()) {
        return kResultCanceled;
    }
    if (!jobCxtGetJobInfomation(jobCxt, jobInfo) || *jobInfo == nullptr) {
        return kResultFailed;
    }
    return kResultOk;
}

}  // namespace vl

// Page-header getters.

namespace {

// The current page header, or null when there is none.
const cups_page_header2_t* currentHeader(const JobContext* jobCxt) {
    // The record is dereferenced untested, so callers must have ruled out null. A failed call and
    // a successful one that leaves the header null both come out as null, which spares callers a
    // second test.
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
    // The copy takes sizeof raw bytes from the field, so a different size would read past it or
    // miss part of it; this stops the build instead.
    static_assert(sizeof raw == sizeof header.Collate);
    std::memcpy(&raw, &header.Collate, sizeof raw);
    // Only the lowest eight bits count: a raw value of 0x00000101 gives 1, and 0x00000100 gives 0.
    return static_cast<Boolean>(raw & 0xFF);
}

}  // namespace

// Depends on the page being processed rather than on the job's settings, so it gives 0 while no
// header is available.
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

// The number comes from the raster page header, not from the copies argument given to the filter.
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
