#include "status/status_fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "job/canceled.h"
#include "job/wait_clock.h"

char gFIFO_NAME[1024] = {};
DeviceStatus curDevStatus;
std::mutex statusMutex;
std::atomic<std::int32_t> flagDataValid{0};

namespace {

constexpr const char* kFifoDir = "/var/tmp";
constexpr const char* kDefaultPrinterName = "RV-316K";
// Pause between two records.
constexpr std::uint32_t kWritePeriodMs = 1000;
// How long the writer thread is given to leave at shutdown.
constexpr auto kShutdownWait = std::chrono::milliseconds(2000);
constexpr int kShutdownVisits = 20;
// Lowest descriptor a long-held one may take: 0-3 have fixed meanings.
constexpr int kFirstFreeFd = 10;

std::string gFifoDir = kFifoDir;

// What one writer thread shares with the thread that started it. The writer
// keeps its own reference, so the block outlives a writer that shutdown had
// to give up on.
struct Writer {
    std::atomic<std::int32_t> exitFlag{1};  // 1 while the writer is to go on
    std::mutex mutex;
    std::condition_variable left;
    bool hasLeft = false;  // guarded by mutex
    std::string path;
};

// Main thread only.
std::shared_ptr<Writer> gWriter;
std::thread writeThread;
// The FIFO at gFIFO_NAME was made by this process and is still there.
bool gFifoMade = false;
// Which file it is: another job of the same printer may have put its own
// FIFO under the name since. The made FIFO is held by a path descriptor (no
// reader, no writer), so that its inode number cannot go to another file.
int gFifoHold = -1;
struct stat gFifoMadeInfo {};

// The path still names the FIFO this process made.
bool stillOurFifo(const char* path) {
    struct stat info {};
    return gFifoHold >= 0 && lstat(path, &info) == 0 && S_ISFIFO(info.st_mode) &&
           info.st_dev == gFifoMadeInfo.st_dev && info.st_ino == gFifoMadeInfo.st_ino;
}

void releaseFifoHold() {
    if (gFifoHold >= 0) {
        close(gFifoHold);
        gFifoHold = -1;
    }
}

// `fd` when it is an open FIFO; closes it and gives -1 when not.
int checkedFifo(int fd) {
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Opens the FIFO without following a link planted at its path and makes sure
// it is a FIFO. -1 when not.
int openFifo(const char* path, int flags) {
    const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC);
    return checkedFifo(fd);
}

// The name under which this process reaches the FIFO it made through the
// held descriptor, whatever its path names by now.
std::string ownFifoPath() {
    return "/proc/self/fd/" + std::to_string(gFifoHold);
}

// Makes the FIFO at `path`, readable and writable by everyone whatever the
// umask. A path that cannot be freed is left alone.
bool makeFifo(const char* path) {
    std::remove(path);
    if (mkfifo(path, 0600) != 0) {
        return false;
    }
    // Opening the reading end without waiting gives a descriptor for the
    // permission change; the path is never changed by name.
    const int fd = openFifo(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool changed = fchmod(fd, 0666) == 0 && fstat(fd, &gFifoMadeInfo) == 0;
    close(fd);
    releaseFifoHold();
    // Kept above the descriptors with fixed meanings (3 is the back channel).
    const int hold = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    gFifoHold = hold >= 0 ? fcntl(hold, F_DUPFD_CLOEXEC, kFirstFreeFd) : -1;
    if (hold >= 0) {
        close(hold);
    }
    struct stat held {};
    if (gFifoHold >= 0 && (fstat(gFifoHold, &held) != 0 || held.st_ino != gFifoMadeInfo.st_ino ||
                           held.st_dev != gFifoMadeInfo.st_dev)) {
        releaseFifoHold();
    }
    if (gFifoHold < 0) {
        std::remove(path);
        return false;
    }
    if (!changed) {
        std::remove(path);
    }
    return changed;
}

// The writer thread: waits for a reader, then writes the latest reply once a
// second until it is told to stop.
void WriteToStatusMonitor2(std::shared_ptr<Writer> writer) {
    // Blocks until a reader opens the FIFO (or shutdown opens it to let the
    // thread go).
    const int fd = checkedFifo(open(writer->path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd >= 0) {
        // A reader that stops reading must not hold the thread in a write.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        while (writer->exitFlag.load(std::memory_order_relaxed) != 0) {
            if (flagDataValid.load(std::memory_order_relaxed) != 0) {
                DeviceStatus status;
                getCurStatus(&status);
                // A missing reader (EPIPE) or a full pipe only loses this record.
                [[maybe_unused]] const ssize_t written = write(fd, &status, sizeof(status));
            }
            vl::sleepMs(kWritePeriodMs);
        }
        close(fd);
    }
    std::lock_guard lock(writer->mutex);
    writer->hasLeft = true;
    writer->left.notify_all();
}

}  // namespace

int StartupCommThread2(const char* name) {
    const char* printer = name != nullptr && name[0] != '\0' ? name : kDefaultPrinterName;
    // The name comes from the PPD: one with a slash would lead the FIFO into
    // another directory, so such a printer gets no status monitor.
    if (std::strchr(printer, '/') != nullptr) {
        gFIFO_NAME[0] = '\0';
        return -1;
    }
    std::snprintf(gFIFO_NAME, sizeof(gFIFO_NAME), "%s/vlLabelixFifoFile-%s", gFifoDir.c_str(),
                  printer);
    // Writes to a FIFO whose reader went away, or to a backend that ended,
    // fail with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (gWriter) {
        ShutdownCommThread2();
    }
    if (!makeFifo(gFIFO_NAME)) {
        return -1;
    }
    gFifoMade = true;
    auto writer = std::make_shared<Writer>();
    writer->path = ownFifoPath();
    try {
        writeThread = vl::startThreadWithoutSigterm(WriteToStatusMonitor2, writer);
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    gWriter = std::move(writer);
    return 0;
}

int ShutdownCommThread2() {
    if (gWriter) {
        gWriter->exitFlag.store(0, std::memory_order_relaxed);
        // A writer still waiting for a reader is let through by a reader that
        // comes and goes, and then sees the stop at once. The visit is
        // repeated in case the writer had not reached its open yet.
        bool hasLeft = false;
        for (int visit = 0; visit < kShutdownVisits && !hasLeft; ++visit) {
            const int fd =
                checkedFifo(open(gWriter->path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (fd >= 0) {
                close(fd);
            }
            std::unique_lock lock(gWriter->mutex);
            hasLeft = gWriter->left.wait_for(lock, kShutdownWait / kShutdownVisits,
                                             [&] { return gWriter->hasLeft; });
        }
        if (hasLeft) {
            writeThread.join();
        } else {
            // The held descriptor stays: the writer may still open through it.
            writeThread.detach();
            gFifoHold = -1;
        }
        gWriter.reset();
    }
    if (!gFifoMade) {
        return -1;
    }
    gFifoMade = false;
    // Another job's FIFO under the same name stays: its status monitor goes on.
    const bool ours = stillOurFifo(gFIFO_NAME);
    const int removed = ours ? std::remove(gFIFO_NAME) : -1;
    releaseFifoHold();
    return removed;
}

void setCurStatus(const DeviceStatus* status) {
    if (status == nullptr) {
        return;
    }
    std::lock_guard lock(statusMutex);
    curDevStatus = *status;
    flagDataValid.store(1, std::memory_order_relaxed);
}

void getCurStatus(DeviceStatus* status) {
    if (status == nullptr) {
        return;
    }
    std::lock_guard lock(statusMutex);
    *status = curDevStatus;
}

namespace vl {
void setStatusFifoDirForTesting(const char* directory) {
    gFifoDir = directory != nullptr ? directory : kFifoDir;
}
}  // namespace vl
