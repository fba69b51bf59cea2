// The job's settings record (JobContext) and its accessors.
//
// InitContextData (settings/init_context.h) makes and fills the record once
// per process; TermContextData releases it. Every other part of the filter
// reads it only through the jobCxtGet* accessors and changes it only through
// the five jobCxtSet* setters.
//
// Accessors return 1 when the value was stored and 0 when nothing was written:
// a null record, a null place, or (for the optional settings) a clear has-value
// flag. Setters return 0 for a null record and 1 otherwise.
#pragma once

#include <cups/ppd.h>
#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "job/results.h"
#include "settings/property_list.h"

struct JobInfomation;  // job/job_infomation.h
struct CmdInfomation;  // command/cmd_table.h
struct PaperInfo;      // job/job_infomation.h
struct ThreadObj;      // job/thread_obj.h

// Connection types (connectType).
inline constexpr std::int32_t kConnectNone = 0;   // no device URI
inline constexpr std::int32_t kConnectUsb = 1;    // "usb" or the maker's "DOZAVOD" backend
inline constexpr std::int32_t kConnectOther = 2;  // network and every other backend

namespace vl {
// Values of the quality setting (quality).
inline constexpr std::int32_t kQualitySpeed = 1;
inline constexpr std::int32_t kQualityMode = 2;
// Values of the halftone setting (halftone).
inline constexpr std::int32_t kHalftoneBinary = 1;
inline constexpr std::int32_t kHalftoneDither = 2;
inline constexpr std::int32_t kHalftoneDiffusion = 3;
}  // namespace vl

// Sizes of the record's text buffers, terminating NUL included.
inline constexpr std::size_t kPrinterNameSize = 256;
inline constexpr std::size_t kLxPaperNameSize = 41;

// One job's settings. Zero-filled when made. It owns ppdInfo and printerInfo
// (released by TermContextData) and borrows the argument and environment
// texts, the parsed option list mediaName may point into, and the two
// run-time records, which their own code makes and frees.
struct JobContext {
    const char* jobID = nullptr;      // job-id argument
    const char* userName = nullptr;   // user argument
    const char* jobTitle = nullptr;   // title argument
    const char* deviceURI = nullptr;  // DEVICE_URI at start; null when unset
    std::int32_t rasterFd = 0;
    ppd_file_t* ppdInfo = nullptr;            // owned; null when the PPD could not be opened
    char printerName[kPrinterNameSize] = {};  // ModelName without "Velmora "
    char seriseCode = 0;                      // first character of VlStatusCodeSeries
    char modelCode = 0;                       // first character of VlStatusCodeModel
    std::int32_t connectType = 0;
    std::uint32_t horizontalReso = 0;  // job resolution, dpi
    std::uint32_t verticalReso = 0;
    Boolean isBidiPrinting = 0;
    PrinterInfo printerInfo = nullptr;  // owned: the model's dictionary
    // The model's standard resolution, dpi: the PPD's VlStandardResolution,
    // else its DefaultResolution (which a queue default rewrites).
    std::uint32_t defHorizontalReso = 0;
    std::uint32_t defVerticalReso = 0;
    std::uint32_t mirrorPrnType = 0;
    std::uint32_t printerStatusType = 0;
    std::uint32_t printerTapeType = 0;
    std::uint8_t statusErr1Mask = 0;
    std::uint8_t statusErr2Mask = 0;
    Boolean coolingSupported = 0;
    Boolean bufferFullPrinting = 0;
    std::uint32_t printBufferSize = 0;  // bytes
    Boolean isLxEditor = 0;
    char lxPaperName[kLxPaperNameSize] = {};  // PageSize choice named by the editor's ticket
    const char* mediaName = nullptr;          // borrowed: option list, PPD or "18mm"/"62mm"
    std::int32_t orientation = 0;
    Boolean hasTapeLength = 0;  // also guards tapeLengthMin and tapeLengthMax
    float tapeLength = 0;       // mm
    Boolean hasMargin = 0;
    float margin = 0;  // mm
    Boolean hasQuality = 0;
    std::int32_t quality = 0;  // 1 speed, 2 quality
    Boolean hasStartPrinting = 0;
    std::int32_t startPrinting = 0;  // 1 compression off, 2 on
    Boolean hasHalftone = 0;
    std::int32_t halftone = 0;  // 1 binary, 2 dither, 3 error diffusion
    Boolean hasBrightness = 0;
    std::int32_t brightness = 0;  // the user's value with its sign inverted
    Boolean hasContrast = 0;
    std::int32_t contrast = 0;
    Boolean hasAutoCut = 0;
    Boolean autoCut = 0;
    Boolean hasCutLabel = 0;
    std::int32_t cutLabel = 0;
    Boolean hasCutAtEnd = 0;
    Boolean cutAtEnd = 0;
    Boolean hasMirrorPrinting = 0;
    Boolean mirrorPrinting = 0;
    Boolean hasHalfCut = 0;
    Boolean halfCut = 0;
    Boolean hasChainPrinting = 0;
    Boolean chainPrinting = 0;
    Boolean hasSpecialTapeNoCut = 0;
    Boolean specialTapeNoCut = 0;
    Boolean hasRemoveBlkSpace = 0;
    Boolean removeBlkSpace = 0;
    Boolean isMonitorPageEnd = 0;
    float tapeLengthMin = 0;                 // mm, VlMinTapeLength rounded up
    float tapeLengthMax = 0;                 // mm, VlMaxTapeLength
    JobInfomation* jobInfomation = nullptr;  // not owned: startJob/endJob
    CmdInfomation* cmdInfomation = nullptr;  // not owned: initCmd/termCmd
    Boolean isFirstPage = 0;
    Boolean isLastPage = 0;
};

// Closes the PPD, releases the dictionary and frees the record.
struct JobContextDeleter {
    void operator()(JobContext* jobCxt) const noexcept;
};
using JobContextPtr = std::unique_ptr<JobContext, JobContextDeleter>;

// A zero-filled record; null when out of memory.
[[nodiscard]] JobContextPtr makeJobContext();

// Releases the record behind `*handle` and sets the handle to null. Returns
// 0, or vl::kResultMissingArgument for a null handle or a handle whose record
// is already null (nothing is touched then).
std::uint32_t TermContextData(JobContext** handle);

// Setters.
Boolean jobCxtSetJobInfomation(JobContext* jobCxt, JobInfomation* jobInfomation);
Boolean jobCxtSetCmdInfomation(JobContext* jobCxt, CmdInfomation* cmdInfomation);
Boolean jobCxtSetIsFirstPage(JobContext* jobCxt, Boolean isFirstPage);
Boolean jobCxtSetIsLastPage(JobContext* jobCxt, Boolean isLastPage);
Boolean jobCxtSetIsBidiPrinting(JobContext* jobCxt, Boolean isBidiPrinting);

// Plain getters.
Boolean jobCxtGetJobID(const JobContext* jobCxt, const char** jobID);
Boolean jobCxtGetRasterFd(const JobContext* jobCxt, std::int32_t* rasterFd);
Boolean jobCxtGetMediaName(const JobContext* jobCxt, const char** mediaName);
Boolean jobCxtGetDeviceURI(const JobContext* jobCxt, const char** deviceURI);
// Delivers a pointer to the record's own buffer.
Boolean jobCxtGetPrinterName(const JobContext* jobCxt, const char** printerName);
Boolean jobCxtGetSeriseCode(const JobContext* jobCxt, char* seriseCode);
Boolean jobCxtGetModelCode(const JobContext* jobCxt, char* modelCode);
Boolean jobCxtGetPPDInfo(const JobContext* jobCxt, ppd_file_t** ppdInfo);
Boolean jobCxtGetConnectType(const JobContext* jobCxt, std::int32_t* connectType);
Boolean jobCxtGetIsBidiPrinting(const JobContext* jobCxt, Boolean* isBidiPrinting);
// The dictionary is borrowed: the record keeps owning it.
Boolean jobCxtGetPrinterInfo(const JobContext* jobCxt, PrinterInfo* printerInfo);
Boolean jobCxtGetJobInfomation(const JobContext* jobCxt, JobInfomation** jobInfomation);
Boolean jobCxtGetCmdInfomation(const JobContext* jobCxt, CmdInfomation** cmdInfomation);
Boolean jobCxtGetIsFirstPage(const JobContext* jobCxt, Boolean* isFirstPage);
Boolean jobCxtGetIsLastPage(const JobContext* jobCxt, Boolean* isLastPage);
Boolean jobCxtGetDefHorizontalReso(const JobContext* jobCxt, std::uint32_t* reso);
Boolean jobCxtGetDefVerticalReso(const JobContext* jobCxt, std::uint32_t* reso);
Boolean jobCxtGetHorizontalReso(const JobContext* jobCxt, std::uint32_t* reso);
Boolean jobCxtGetVerticalReso(const JobContext* jobCxt, std::uint32_t* reso);
Boolean jobCxtGetMirrorPrnType(const JobContext* jobCxt, std::uint32_t* mirrorPrnType);
Boolean jobCxtGetPrinterStatusType(const JobContext* jobCxt, std::uint32_t* printerStatusType);
Boolean jobCxtGetPrinterTapeType(const JobContext* jobCxt, std::uint32_t* printerTapeType);
Boolean jobCxtGetOrientation(const JobContext* jobCxt, std::int32_t* orientation);
Boolean jobCxtGetStatusErr1Mask(const JobContext* jobCxt, std::uint8_t* mask);
Boolean jobCxtGetStatusErr2Mask(const JobContext* jobCxt, std::uint8_t* mask);
Boolean jobCxtGetCoolingSupported(const JobContext* jobCxt, Boolean* coolingSupported);
Boolean jobCxtGetBufferFullPrinting(const JobContext* jobCxt, Boolean* bufferFullPrinting);
Boolean jobCxtGetPrintBufferSize(const JobContext* jobCxt, std::uint32_t* printBufferSize);
Boolean jobCxtGetIsLxEditor(const JobContext* jobCxt, Boolean* isLxEditor);
// Delivers a pointer to the record's own buffer.
Boolean jobCxtGetLxPaperName(const JobContext* jobCxt, const char** lxPaperName);
Boolean jobCxtGetIsMonitorPageEnd(const JobContext* jobCxt, Boolean* isMonitorPageEnd);

// Optional settings: 0 also when the has-value flag is clear.
Boolean jobCxtGetTapeLength(const JobContext* jobCxt, float* tapeLength);
Boolean jobCxtGetTapeLengthMin(const JobContext* jobCxt, float* tapeLengthMin);
Boolean jobCxtGetTapeLengthMax(const JobContext* jobCxt, float* tapeLengthMax);
Boolean jobCxtGetMargin(const JobContext* jobCxt, float* margin);
Boolean jobCxtGetQuality(const JobContext* jobCxt, std::int32_t* quality);
Boolean jobCxtGetStartPrinting(const JobContext* jobCxt, std::int32_t* startPrinting);
Boolean jobCxtGetHalftone(const JobContext* jobCxt, std::int32_t* halftone);
Boolean jobCxtGetBrightness(const JobContext* jobCxt, std::int32_t* brightness);
Boolean jobCxtGetContrast(const JobContext* jobCxt, std::int32_t* contrast);
Boolean jobCxtGetAutoCut(const JobContext* jobCxt, Boolean* autoCut);
Boolean jobCxtGetCutLabel(const JobContext* jobCxt, std::int32_t* cutLabel);
Boolean jobCxtGetCutAtEnd(const JobContext* jobCxt, Boolean* cutAtEnd);
Boolean jobCxtGetMirrorPrinting(const JobContext* jobCxt, Boolean* mirrorPrinting);
Boolean jobCxtGetHalfCut(const JobContext* jobCxt, Boolean* halfCut);
Boolean jobCxtGetChainPrinting(const JobContext* jobCxt, Boolean* chainPrinting);
Boolean jobCxtGetSpecialTapeNoCut(const JobContext* jobCxt, Boolean* specialTapeNoCut);
Boolean jobCxtGetRemoveBlkSpace(const JobContext* jobCxt, Boolean* removeBlkSpace);

// Forwarding getters: 0 for a null record, else what the JobInfomation getter
// of the same name returns for jobInfomation (0 when there is none).
Boolean jobCxtGetDestLines(const JobContext* jobCxt, std::uint32_t* destLines);
Boolean jobCxtGetPaperInfo(const JobContext* jobCxt, PaperInfo** paperInfo);
Boolean jobCxtGetResolutionMode(const JobContext* jobCxt, std::uint32_t* resolutionMode);
Boolean jobCxtGetCurrentPageJobDatFd(const JobContext* jobCxt, std::int32_t* fd);
Boolean jobCxtGetIsCompressionData(const JobContext* jobCxt, Boolean* isCompressionData);
Boolean jobCxtGetIsBufferingPrint(const JobContext* jobCxt, Boolean* isBufferingPrint);
Boolean jobCxtGetIsRasterEnd(const JobContext* jobCxt, Boolean* isRasterEnd);
// A one-way job (isBidiPrinting clear) writes a null thread and returns 0, so
// its callers write without the write guard.
Boolean jobCxtGetThreadObj(const JobContext* jobCxt, ThreadObj** threadObj);

namespace vl {

// True when the job asks for the quality mode (quality setting 2).
bool isQualityMode(const JobContext* jobCxt);

// Whether a canceled job ends an operation before it starts.
enum class OnCancel { kGoOn, kEnd };

// The job's run-time record, as the operations that work on it begin:
// vl::kResultOk with *jobInfo set; otherwise the result the operation ends
// with, and *jobInfo is null: vl::kResultMissingArgument without a job
// context, vl::kResultCanceled once the job is canceled (OnCancel::kEnd
// only), vl::kResultFailed without a run-time record.
[[nodiscard]] std::uint32_t jobInfomationFor(JobContext* jobCxt, JobInfomation** jobInfo,
                                             OnCancel onCancel);

}  // namespace vl

// Page-header getters: read the current page header through getCUPSHeader.
// 0 for a null record or place, or when no header is delivered.
Boolean jobCxtGetCupsHeight(const JobContext* jobCxt, std::uint32_t* cupsHeight);
Boolean jobCxtGetCupsWidth(const JobContext* jobCxt, std::uint32_t* cupsWidth);
// Only the low 8 bits of the header's Collate value.
Boolean jobCxtGetCollate(const JobContext* jobCxt, Boolean* collate);
Boolean jobCxtGetCopies(const JobContext* jobCxt, std::uint32_t* copies);
