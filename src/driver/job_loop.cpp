#include "driver/job_loop.h"

#include <cstdio>
#include <string>

#include "command/spool_writer.h"
#include "driver/job_start.h"
#include "driver/page_build.h"
#include "driver/page_end.h"
#include "driver/page_setup.h"
#include "driver/raster_input.h"
#include "job/canceled.h"
#include "job/job_infomation.h"
#include "job/message_text.h"
#include "job/page_header_check.h"
#include "job/results.h"
#include "settings/job_context.h"

namespace {

// Exit status of a job that left pages of its raster unprinted because a
// page could not be read or set up: cupsd then stops the job and shows its
// last ERROR: line.
constexpr std::uint32_t kExitPagesMissing = 1;

// How the pages of a job ended.
enum class PagesEnd {
    kDone,          // every page was handled, or a later page stopped the job
    kFirstPageBad,  // the first page could not be set up: nothing was printed
    kLaterPageBad,  // a later page's header could not be read or used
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
    // The pages before it were printed, the last of them as the job's last.
    return next == vl::NextPage::kUnusable ? PagesEnd::kLaterPageBad : PagesEnd::kDone;
}

}  // namespace

namespace vl {

NextPage readPageHeader(cups_raster_t* raster, cups_page_header2_t* header) {
    if (raster == nullptr) {
        return NextPage::kEnd;
    }
    const std::uint64_t before = rasterBytesRead();
    if (cupsRasterReadHeader2(raster, header) == 0) {
        // At the end of the stream nothing more was read; a header libcups
        // refused was read (and libcups may say why).
        if (rasterBytesRead() == before) {
            return NextPage::kEnd;
        }
        const char* said = cupsRasterErrorString();
        const std::string why =
            said != nullptr && said[0] != '\0' ? vl::printable(said) : "libcups refused it";
        std::fprintf(stderr, "ERROR: A page header of the raster cannot be read: %s\n",
                     why.c_str());
        return NextPage::kUnusable;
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
    return ended == vl::kResultOk && pages != PagesEnd::kDone ? kExitPagesMissing : ended;
}
