#include "driver/job_start.h"

#include <cups/raster.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "command/cmd_table.h"
#include "command/sequences.h"
#include "command/spool_writer.h"
#include "diagnostics/debug_mode.h"
#include "driver/raster_input.h"
#include "imaging/dither.h"
#include "job/canceled.h"
#include "job/job_infomation.h"
#include "settings/cf_utility.h"
#include "settings/job_context.h"
#include "settings/printer_info_check.h"
#include "status/status_module.h"
#include "transmission/status_wait.h"

namespace {

// The status log of the debug facility: opened by startJob when the debug
// directory exists (nothing is written into it), closed by endJob. One per
// process, as the job is.
int gStatusLogFd = -1;
Boolean gIsOpenStatusLogFd = 0;

// Opens the (empty) status log in the debug directory when there is one.
void openStatusLog() {
    char dir[kDebugPathSize];
    if (copyDebugPath(dir) != 0) {
        return;
    }
    char path[kDebugPathSize + 256];
    if (gArgv != nullptr && gArgv[0] != nullptr && gArgv[1] != nullptr) {
        std::snprintf(path, sizeof path, "%s/%s_%s_%lu.log", dir, "statuslog", gArgv[1],
                      static_cast<unsigned long>(gSysTime));
    } else {
        std::snprintf(path, sizeof path, "%s/%s.log", dir, "statuslog");
    }
    if (open_logFile(path, &gStatusLogFd, 1) == 0) {
        gIsOpenStatusLogFd = 1;
    }
}

// Tone tables and time-outs of the model. Missing keys leave null or 0.
void loadModelValues(JobContext* jobCxt, JobInfomation* jobInfo) {
    PrinterInfo printerInfo = nullptr;
    if (!jobCxtGetPrinterInfo(jobCxt, &printerInfo) || printerInfo == nullptr) {
        return;
    }
    CFUtility_DictGetCFData(printerInfo, "FQ_LUT", &jobInfo->fqLut);
    CFUtility_DictGetCFData(printerInfo, "Quality_LUT", &jobInfo->qualityLut);
    CFUtility_DictGetCFData(printerInfo, "Standard_LUT", &jobInfo->standardLut);
    CFUtility_DictGetUInt32(printerInfo, "PageEndWaitTimeOut", &jobInfo->pageEndWaitTimeOut);
    CFUtility_DictGetUInt32(printerInfo, "ConnectionTimeOut", &jobInfo->connectionTimeOut);
    CFUtility_DictGetUInt32(printerInfo, "TimeOutAction", &jobInfo->timeOutAction);
}

}  // namespace

std::uint32_t startJob(JobContext* jobCxt) {
    if (jobCxt == nullptr) {
        return vl::canceledOr(vl::kResultMissingArgument);
    }
    openStatusLog();

    JobInfomationPtr jobInfo = makeJobInfomation();
    if (!jobInfo) {
        return vl::canceledOr(vl::kResultNoMemory);
    }
    vl::spoolJobStart();
    jobInfo->jobCxt = jobCxt;
    jobInfo->pageCount = 0;
    jobInfo->isRasterEnd = 0;

    // Start-printing setting 1 streams the pages uncompressed; anything else
    // buffers each page and compresses its lines.
    std::int32_t startPrinting = 0;
    if (!jobCxtGetStartPrinting(jobCxt, &startPrinting)) {
        std::fputs("ERROR: No print settings: the job's options are empty\n", stderr);
        failJob();
        return vl::canceledOr(vl::kResultFailed);
    }
    const Boolean buffered = startPrinting == 1 ? 0 : 1;
    jobInfo->isBufferingPrint = buffered;
    jobInfo->isCompressionData = buffered;

    // A model resource whose values the printer's commands cannot carry
    // would print nothing without a word, or a corrupt stream: the job fails.
    PrinterInfo printerInfo = nullptr;
    if (jobCxtGetPrinterInfo(jobCxt, &printerInfo) && printerInfo != nullptr) {
        if (const std::optional<std::string> problem =
                vl::printerInfoProblem(printerInfo, jobInfo->isCompressionData != 0)) {
            std::fprintf(stderr, "ERROR: %s\n", problem->c_str());
            failJob();
            return vl::canceledOr(vl::kResultFailed);
        }
    }

    jobInfo->resolutionMode = kResolutionStandard;
    jobInfo->isSpoolOnly = jobInfo->isBufferingPrint;
    vl::clearPhaseFlags(*jobInfo);
    jobInfo->prevPageJobDatFd = -1;
    jobInfo->currentPageJobDatFd = -1;

    std::int32_t rasterFd = -1;
    if (!jobCxtGetRasterFd(jobCxt, &rasterFd) || rasterFd < 0) {
        return vl::canceledOr(vl::kResultFailed);
    }
    // An empty input is a job without pages (the page loop finds none);
    // anything else that libcups cannot open is no raster.
    jobInfo->raster = vl::openCountedRaster(rasterFd);
    if (jobInfo->raster == nullptr && vl::rasterBytesRead() > 0) {
        std::fputs("ERROR: The job's input is no CUPS raster stream\n", stderr);
        failJob();
        return vl::canceledOr(vl::kResultFailed);
    }

    loadModelValues(jobCxt, jobInfo.get());
    jobCxtSetJobInfomation(jobCxt, jobInfo.release());
    return vl::canceledOr(vl::kResultOk);
}

std::uint32_t endJob(JobContext* jobCxt) {
    std::uint32_t result = vl::kResultMissingArgument;
    if (jobCxt != nullptr) {
        result = vl::kResultOk;
        if (isCanceled()) {
            result = cmdCancel(jobCxt);
        } else if (vl::spoolFailed()) {
            // A page could not be spooled: the job failed visibly.
            vl::reportSpoolFailure();
            result = vl::kResultJobFailed;
        }
        termCmd(jobCxt);
        termDither();

        JobInfomation* jobInfo = nullptr;
        if (jobCxtGetJobInfomation(jobCxt, &jobInfo) && jobInfo != nullptr) {
            // The sender thread stops (and the send buffer empties) before
            // the status record it reads through goes.
            threadEnd(jobInfo->threadObj.get());
            jobInfo->threadObj.reset();
            // The status module goes whenever it exists, also when
            // bidirectional printing was switched off during the job: its
            // FIFOs and status-monitor thread would outlive the job otherwise.
            if (jobInfo->statusModule) {
                termStatusModule(&jobInfo->statusModule);
            }
            jobInfo->prevPageJobDatFd = -1;
            jobInfo->currentPageJobDatFd = -1;
            jobCxtSetJobInfomation(jobCxt, nullptr);
            // Closes the raster stream, frees the page header and releases
            // both spool sets (their files are removed).
            releaseJobInfomation(jobInfo);
        }
        std::fflush(stdout);
    }
    if (gIsOpenStatusLogFd) {
        close_logFile(gStatusLogFd);
        gIsOpenStatusLogFd = 0;
        gStatusLogFd = -1;
    }
    // A job that failed ended through the cancel path but was not canceled.
    if (isJobFailed()) {
        return vl::kResultJobFailed;
    }
    return vl::canceledOr(result);
}
