#include "driver/job_loop.h"

#include "driver/job_infomation.h"
#include "driver/job_start.h"
#include "driver/page_build.h"
#include "driver/page_end.h"
#include "driver/page_setup.h"
#include "results.h"
#include "settings/job_context.h"

std::uint32_t runJob(JobContext* jobCxt) {
    std::uint32_t result = startJob(jobCxt);
    bool firstPage = true;
    while (result == vl::kResultOk) {
        const std::uint32_t started = startPage(jobCxt);
        if (firstPage) {
            PaperInfo* paper = nullptr;
            if (started != vl::kResultOk || !jobCxtGetPaperInfo(jobCxt, &paper) ||
                paper == nullptr || paper->pieceCount == 0) {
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
    return endJob(jobCxt);
}
