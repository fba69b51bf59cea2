#include "driver/page_end.h"

#include <utility>

#include "command/sequences.h"
#include "command/spool_writer.h"
#include "job/canceled.h"
#include "job/job_infomation.h"
#include "settings/job_context.h"
#include "transmission/page_send.h"
#include "transmission/status_wait.h"

namespace {

// Gets a page whose commands are complete to the printer: sends its spool
// file in buffering mode, or confirms that the streamed page was printed (and
// sends it again when it was not). Returns the result of the last wait or
// re-send (0 when none ran); *stop is set when a re-send failed.
std::uint32_t sendOrConfirm(JobContext* jobCxt, JobInfomation* jobInfo, Boolean buffering,
                            Boolean isLastPage, bool* stop) {
    *stop = false;
    if (buffering) {
        sendPageData(jobCxt, jobInfo->currentPageJobDatFd, isLastPage);
        return vl::kResultOk;
    }
    if (jobInfo->isSpoolOnly) {
        const std::uint32_t result = reSendPageData(jobCxt);
        if (result != vl::kResultOk) {
            *stop = true;
            return result;
        }
        jobInfo->isSpoolOnly = 0;
        return result;
    }
    threadEnd(jobInfo->threadObj.get());
    std::uint32_t result = waitEndPage(jobCxt);
    if (result != vl::kResultOk) {
        result = reSendPageData(jobCxt);
        *stop = result != vl::kResultOk;
    }
    return result;
}

// Releases the spool set of the page before and keeps the current page's
// set in its place.
void rotateSpoolSets(JobInfomation* jobInfo) {
    jobInfo->prevPageJobDatSet = std::move(jobInfo->pageJobDatSet);
    jobInfo->pageJobDatSet.clear();
    const PageJobDatSet& prev = jobInfo->prevPageJobDatSet;
    jobInfo->prevPageJobDatFd = prev.empty() || !prev.back() ? -1 : prev.back()->fd;
    jobInfo->isPrevPagePrintConfirmed = jobInfo->isPagePrintConfirmed;
    jobInfo->currentPageJobDatFd = -1;
    jobInfo->isPagePrintConfirmed = 0;
}

}  // namespace

std::uint32_t endPage(JobContext* jobCxt) {
    JobInfomation* jobInfo = nullptr;
    if (const std::uint32_t result = vl::jobInfomationFor(jobCxt, &jobInfo, vl::OnCancel::kEnd);
        result != vl::kResultOk) {
        return result;
    }
    // A page that could not be spooled is not sent: the job ends on it.
    if (vl::spoolFailed()) {
        return vl::kResultFailed;
    }
    Boolean buffering = 0;
    jobCxtGetIsBufferingPrint(jobCxt, &buffering);
    std::uint32_t copies = 1;
    jobCxtGetCopies(jobCxt, &copies);
    Boolean collate = 1;
    if (!jobCxtGetCollate(jobCxt, &collate)) {
        collate = 1;
    }

    // The page loop has read ahead: no page follows a last page.
    const Boolean isLastPage = jobInfo->isRasterEnd;
    jobCxtSetIsLastPage(jobCxt, isLastPage);

    std::uint32_t result = vl::kResultOk;
    bool stop = false;
    if (collate || copies <= 1) {
        result = cmdPageEnd(jobCxt, isLastPage, jobInfo->isSpoolOnly);
        if (!vl::spoolFlush(jobInfo->currentPageJobDatFd)) {
            return vl::kResultFailed;
        }
        const std::uint32_t sent = sendOrConfirm(jobCxt, jobInfo, buffering, isLastPage, &stop);
        if (!buffering) {
            result = sent;
        }
        if (stop) {
            return vl::canceledOr(result);
        }
    } else {
        // Uncollated copies follow each other directly; only the very last
        // copy of the job feeds the tape out.
        result = cmdPageEnd(jobCxt, 0, jobInfo->isSpoolOnly);
        if (!vl::spoolFlush(jobInfo->currentPageJobDatFd)) {
            return vl::kResultFailed;
        }
        const std::uint32_t sent = sendOrConfirm(jobCxt, jobInfo, buffering, 0, &stop);
        if (!buffering) {
            result = sent;
        }
        if (stop) {
            return vl::canceledOr(result);
        }
        Boolean isFirstPage = 0;
        if (jobCxtGetIsFirstPage(jobCxt, &isFirstPage) && isFirstPage) {
            jobCxtSetIsFirstPage(jobCxt, 0);
        }
        for (std::uint32_t copy = 1; copy < copies; ++copy) {
            const Boolean lastCopy = copy + 1 == copies && isLastPage ? 1 : 0;
            result = sendSplitsData(jobCxt, lastCopy);
            if (result != vl::kResultOk) {
                return vl::canceledOr(result);
            }
        }
    }

    vl::clearPhaseFlags(*jobInfo);
    rotateSpoolSets(jobInfo);
    return vl::canceledOr(result);
}
