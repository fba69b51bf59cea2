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

// Releases the spool set of the page before and keeps the current page's
// set in its place.
void rotateSpoolSets(JobInfomation* jobInfo) {
    jobInfo->prevPageJobDatSet = std::move(jobInfo->pageJobDatSet);
    jobInfo->pageJobDatSet.clear();
    const PageJobDatSet& prev = jobInfo->prevPageJobDatSet;
    vl::shiftSpoolFiles(jobInfo, prev.empty() || !prev.back() ? -1 : prev.back()->fd, -1);
}

}  // namespace

namespace vl {

std::uint32_t sendOrConfirm(JobContext* jobCxt, JobInfomation* jobInfo, Boolean buffering,
                            Boolean isLastPage) {
    if (buffering) {
        return sendPageData(jobCxt, jobInfo->currentPageJobDatFd, isLastPage);
    }
    if (jobInfo->isSpoolOnly) {
        // The sender thread saw an error while the page was streamed: the
        // rest of it went only into its spool file.
        const std::uint32_t result = reSendPageData(jobCxt);
        if (result == kResultOk) {
            jobInfo->isSpoolOnly = 0;
        }
        return result;
    }
    threadEnd(jobInfo->threadObj.get());
    if (waitEndPage(jobCxt) == kResultOk) {
        return kResultOk;
    }
    return reSendPageData(jobCxt);
}

void shiftSpoolFiles(JobInfomation* jobInfo, int prevFd, int currentFd) {
    jobInfo->prevPageJobDatFd = prevFd;
    jobInfo->isPrevPagePrintConfirmed = jobInfo->isPagePrintConfirmed;
    jobInfo->currentPageJobDatFd = currentFd;
    jobInfo->isPagePrintConfirmed = 0;
}

}  // namespace vl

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

    // Uncollated copies follow each other directly, so only the very last
    // copy of the job feeds the tape out.
    const bool uncollated = !collate && copies > 1;
    const Boolean isLastCopy = uncollated ? 0 : isLastPage;
    if (const std::uint32_t result = cmdPageEnd(jobCxt, isLastCopy, jobInfo->isSpoolOnly);
        result != vl::kResultOk) {
        return vl::canceledOr(result);
    }
    if (!vl::spoolFlush(jobInfo->currentPageJobDatFd)) {
        return vl::kResultFailed;
    }
    if (const std::uint32_t result = vl::sendOrConfirm(jobCxt, jobInfo, buffering, isLastCopy);
        result != vl::kResultOk) {
        return vl::canceledOr(result);
    }
    if (uncollated) {
        // The copies are not starting pages.
        jobCxtSetIsFirstPage(jobCxt, 0);
        for (std::uint32_t copy = 1; copy < copies; ++copy) {
            const Boolean lastCopy = copy + 1 == copies && isLastPage ? 1 : 0;
            if (const std::uint32_t result = sendSplitsData(jobCxt, lastCopy);
                result != vl::kResultOk) {
                return vl::canceledOr(result);
            }
        }
    }

    vl::clearPhaseFlags(*jobInfo);
    rotateSpoolSets(jobInfo);
    return vl::canceledOr(vl::kResultOk);
}
