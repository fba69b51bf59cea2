#include "driver/job_loop.h"

#include "driver/job_start.h"
#include "driver/page_build.h"
#include "driver/page_end.h"
#include "driver/page_setup.h"
#include "job/job_infomation.h"
#include "job/results.h"
#include "settings/job_context.h"

namespace {

// Exit status of a job that printed nothing because its first page could
// not be set up: cupsd then stops the job and shows its last ERROR: line.
constexpr std::uint32_t kExitNothingPrinted = 1;

}  // namespace

std::uint32_t runJob(JobContext* jobCxt) {
    std::uint32_t result = startJob(jobCxt);
    bool firstPage = true;
    bool firstPageFailed = false;
    while (result == vl::kResultOk) {
        const std::uint32_t started = startPage(jobCxt);
        if (firstPage) {
            PaperInfo* paper = nullptr;
            if (started != vl::kResultOk || !jobCxtGetPaperInfo(jobCxt, &paper) ||
                paper == nullptr || paper->pieceCount == 0) {
                firstPageFailed = started != vl::kResultOk;
                break;
            }
            firstPage = false;
        }
        if (started == vl::kResultOk) {
            createJobData(jobCxt);
        }
        result = endPage(jobCxt);
        Boolean isRasterEnd = 0;
        if (jobCxtGetIsRasterEnd(jobCxt, &isRasterEnd) && isRasterEnd) {
            break;
        }
    }
    const std::uint32_t ended = endJob(jobCxt);
    return ended == vl::kResultOk && firstPageFailed ? kExitNothingPrinted : ended;
}
