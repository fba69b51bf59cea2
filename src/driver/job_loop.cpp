#include "driver/job_loop.h"

#include <cstdio>

#include "command/spool_writer.h"
#include "driver/job_start.h"
#include "driver/page_build.h"
#include "driver/page_end.h"
#include "driver/page_setup.h"
#include "job/canceled.h"
#include "job/job_infomation.h"
#include "job/page_header_check.h"
#include "job/results.h"
#include "settings/job_context.h"

namespace {

// Exit status of a job that printed nothing because its first page could
// not be set up: cupsd then stops the job and shows its last ERROR: line.
constexpr std::uint32_t kExitNothingPrinted = 1;

// How the pages of a job ended.
enum class PagesEnd {
    kDone,          // every page was handled, or a later page stopped the job
    kFirstPageBad,  // the first page could not be set up: nothing was printed
};

// The pages of the job, one after the other, while each ends well. A first
// page that cannot be set up ends the job with nothing printed; a later page
// that cannot be started (its spool files), built or printed ends it after
// the pages before it, with an "ERROR:" line and a failed job unless the job
// was canceled.
PagesEnd runPages(JobContext* jobCxt, JobInfomation& jobInfo) {
    cups_page_header2_t nextHeader{};
    vl::NextPage next = vl::readPageHeader(jobInfo.raster, jobInfo.cupsHeader);
    if (next == vl::NextPage::kUnusable) {
        return PagesEnd::kFirstPageBad;
    }
    bool firstPage = true;
    while (next == vl::NextPage::kPage) {
        if (startPage(jobCxt) != vl::kResultOk) {
            return firstPage ? PagesEnd::kFirstPageBad : PagesEnd::kDone;
        }
        if (firstPage && jobInfo.paperInfo.pieceCount == 0) {
            return PagesEnd::kDone;
        }
        firstPage = false;
        // Without memory for the page nothing of it is built; any other
        // failure happened while its pieces were sent, and endPage sends the
        // page again or ends with the cancel of a wait that gave up.
        if (createJobData(jobCxt) == vl::kResultNoMemory) {
            std::fprintf(stderr, "ERROR: Page %d cannot be built: %s\n", jobInfo.pageCount,
                         vl::resultText(vl::kResultNoMemory));
            static_cast<void>(failJob());  // said on the line above
            return PagesEnd::kDone;
        }
        // Whether this page is the last: a canceled job reads no further.
        next = isCanceled() ? vl::NextPage::kEnd : vl::readPageHeader(jobInfo.raster, &nextHeader);
        jobInfo.isRasterEnd = next == vl::NextPage::kPage ? 0 : 1;
        if (const std::uint32_t ended = endPage(jobCxt); ended != vl::kResultOk) {
            if (!isCanceled()) {
                std::fprintf(stderr, "ERROR: Page %d could not be printed: %s\n", jobInfo.pageCount,
                             vl::resultText(ended));
                // Its labels are missing: the job must not end as printed.
                // A page that could not be spooled fails the job at its end,
                // which says why.
                if (!vl::spoolFailed()) {
                    static_cast<void>(failJob());
                }
            }
            return PagesEnd::kDone;
        }
        *jobInfo.cupsHeader = nextHeader;
    }
    return PagesEnd::kDone;
}

}  // namespace

namespace vl {

NextPage readPageHeader(cups_raster_t* raster, cups_page_header2_t* header) {
    if (raster == nullptr || cupsRasterReadHeader2(raster, header) == 0) {
        return NextPage::kEnd;
    }
    if (const char* problem = pageHeaderProblem(*header)) {
        std::fprintf(stderr, "ERROR: %s\n", problem);
        return NextPage::kUnusable;
    }
    return NextPage::kPage;
}

}  // namespace vl

std::uint32_t runJob(JobContext* jobCxt) {
    JobInfomation* jobInfo = nullptr;
    PagesEnd pages = PagesEnd::kDone;
    if (startJob(jobCxt) == vl::kResultOk &&
        vl::jobInfomationFor(jobCxt, &jobInfo, vl::OnCancel::kEnd) == vl::kResultOk) {
        pages = runPages(jobCxt, *jobInfo);
    }
    const std::uint32_t ended = endJob(jobCxt);
    return ended == vl::kResultOk && pages == PagesEnd::kFirstPageBad ? kExitNothingPrinted : ended;
}
