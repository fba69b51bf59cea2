// Entry point of the rastertovelmora CUPS filter.
//
// CUPS starts the filter once per job with job-id, user, title, copies,
// options and, optionally, the file holding the job's raster. The filter sets
// up the job, prints its pages one by one and exits with the job's result.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "diagnostics/debug_files.h"
#include "diagnostics/debug_mode.h"
#include "diagnostics/image_dump.h"
#include "diagnostics/time_log.h"
#include "driver/job_loop.h"
#include "job/canceled.h"
#include "job/message_text.h"
#include "job/results.h"
#include "settings/init_context.h"
#include "settings/job_context.h"
#include "status/state_reasons.h"

// SIGTERM: the job is canceled. Only the flag is set; every operation of the
// job notices it and ends with vl::kResultCanceled.
void cancelJob(int signalNumber) {
    static_cast<void>(signalNumber);
    gCanceled.store(1, std::memory_order_relaxed);
}

namespace {

// SIGTERM cancels the job. The handler is installed without SA_RESTART: a
// write blocked on a printer that stopped reading then returns with EINTR
// instead of being restarted, and the job can end.
void installCancelHandler() {
    struct sigaction action {};
    action.sa_handler = cancelJob;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGTERM, &action, nullptr);
}

// Descriptors 0-3 have fixed meanings (raster, print stream, messages,
// back channel): a closed one left free would become the next file the job
// opens, and a spool file would take the print stream or pass for the back
// channel. Each closed one is taken by /dev/null, opened so that it carries
// nothing: standard input and output read-only (the job's first write then
// fails and says so), the back channel write-only (no back channel).
void reserveStandardDescriptors() {
    constexpr int kBackChannelFd = 3;
    for (int fd = STDIN_FILENO; fd <= kBackChannelFd; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor is this one: those below are open.
        const int opened = open("/dev/null", fd == kBackChannelFd ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// Opens the raster file named on the command line for reading. A directory
// opens but holds no raster: it is as unreadable as a missing file. -1, with
// an "ERROR:" line saying why, when the file cannot be read.
int openInputFile(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        std::fprintf(stderr, "ERROR: Unable to read the raster file \"%s\": %s\n",
                     vl::printable(path).c_str(), std::strerror(errno));
    }
    return fd;
}

// Messages follow the user's language when the printing system names one.
void setMessageLocale() {
    if (std::getenv("APPLE_LANGUAGE") != nullptr || std::getenv("LANG") != nullptr) {
        std::setlocale(LC_MESSAGES, "");
    }
}

}  // namespace

int main(int argc, char** argv, char** envp) {
    reserveStandardDescriptors();
    // A cancel must be heard from the start: the diagnostics copy of the
    // raster can take long.
    installCancelHandler();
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
            inputFd = openInputFile(argv[6]);
            if (inputFd < 0) {
                sleep(1);
                result = vl::kResultFailed;
            }
        }
        if (inputFd >= 0) {
            // Diagnostics never change the job: their results are not
            // looked at. The debug mode is decided here, before any thread.
            initDebug(argc, argv, envp);
            static_cast<void>(getDebugMode());
            outputFilterParam(argc, argv, envp);
            outputPPDInfo();
            outputTime(&timeLog, "raster data output start");
            const int copyFd = createImageDatafromCUPSRaster(inputFd, 2, &dumpPath);
            if (copyFd == kRasterCopyLost) {
                if (!isCanceled()) {
                    std::fputs(
                        "ERROR: The diagnostics copy of the raster could not be written "
                        "in full; the job is not printed\n",
                        stderr);
                }
                result = isCanceled() ? vl::kResultCanceled : vl::kResultJobFailed;
            } else if (copyFd != -1) {
                if (inputFd != 0) {
                    close(inputFd);
                }
                inputFd = copyFd;
            }
            outputTime(&timeLog, "raster data output end");
        }
        if (inputFd >= 0 && result == vl::kResultOk) {
            createJobDataFile();

            setMessageLocale();
            // Without settings jobCxt stays null, which startJob refuses and
            // endJob turns into the exit status; InitContextData has said why.
            static_cast<void>(InitContextData(argc, argv, inputFd, &jobCxt));
            result = runJob(jobCxt);
        }
    }

    if (jobCxt != nullptr) {
        TermContextData(&jobCxt);
    }
    // Reasons this job raised go (an empty STATE: line leaves them in
    // cupsd), and the reason the job failed comes before the empty ERROR:.
    vl::removeRaisedReasons();
    std::fputs("STATE:\n", stderr);
    vl::writeJobErrorReason();
    std::fputs("ERROR:\n", stderr);
    if (inputFd > 0) {
        close(inputFd);
    }
    endTimeProcess(&timeLog, "end");
    return static_cast<int>(result);
}
