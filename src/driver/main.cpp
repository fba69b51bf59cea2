// Entry point of the rastertovelmora CUPS filter.
//
// CUPS starts the filter once per job with job-id, user, title, copies,
// options and, optionally, the file holding the job's raster. The filter sets
// up the job, prints its pages one by one and exits with the job's result.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "diagnostics/debug_files.h"
#include "diagnostics/debug_mode.h"
#include "diagnostics/image_dump.h"
#include "diagnostics/time_log.h"
#include "driver/canceled.h"
#include "driver/job_loop.h"
#include "results.h"
#include "settings/init_context.h"
#include "settings/job_context.h"

// SIGTERM: the job is canceled. Only the flag is set; every operation of the
// job notices it and ends with vl::kResultCanceled.
void cancelJob(int signalNumber) {
    static_cast<void>(signalNumber);
    gCanceled.store(1, std::memory_order_relaxed);
}

namespace {

// Messages follow the user's language when the printing system names one.
void setMessageLocale() {
    if (std::getenv("APPLE_LANGUAGE") != nullptr || std::getenv("LANG") != nullptr) {
        std::setlocale(LC_MESSAGES, "");
    }
}

}  // namespace

int main(int argc, char** argv, char** envp) {
    std::unique_ptr<TimeRecord> timeLog;
    startTimeProcess(&timeLog, argv, nullptr, "VUREVAVEZU", "start");
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // A reader that goes away (backend, FIFO) shows as EPIPE on the write,
    // not as a signal that ends the job.
    std::signal(SIGPIPE, SIG_IGN);

    std::uint32_t result = vl::kResultOk;
    int inputFd = -1;
    std::string dumpPath;
    JobContext* jobCxt = nullptr;

    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n",
                     argc > 0 && argv[0] != nullptr ? argv[0] : "rastertovelmora");
        result = vl::kResultFailed;
    } else {
        if (argc == 6) {
            inputFd = 0;
        } else {
            inputFd = open(argv[6], O_RDONLY | O_CLOEXEC);
            if (inputFd < 0) {
                sleep(1);
                result = vl::kResultFailed;
            }
        }
        if (inputFd >= 0) {
            initDebug(argc, argv, envp);
            getDebugMode();
            outputFilterParam(argc, argv, envp);
            outputPPDInfo();
            outputTime(&timeLog, "raster data output start");
            const int copyFd = createImageDatafromCUPSRaster(inputFd, 2, &dumpPath);
            if (copyFd != -1) {
                if (inputFd != 0) {
                    close(inputFd);
                }
                inputFd = copyFd;
            }
            outputTime(&timeLog, "raster data output end");
            createJobDataFile();

            setMessageLocale();
            InitContextData(argc, argv, inputFd, &jobCxt);
            std::signal(SIGTERM, cancelJob);
            result = runJob(jobCxt);
        }
    }

    if (jobCxt != nullptr) {
        TermContextData(&jobCxt);
    }
    std::fputs("STATE:\n", stderr);
    std::fputs("ERROR:\n", stderr);
    if (inputFd > 0) {
        close(inputFd);
    }
    endTimeProcess(&timeLog, "end");
    return static_cast<int>(result);
}
