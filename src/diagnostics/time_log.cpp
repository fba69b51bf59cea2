#include "diagnostics/time_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "diagnostics/debug_mode.h"
#include "diagnostics/diag_file.h"

std::uint32_t gDebugTimeMode = 0;

namespace {

using vl::diag::UniqueFd;

constexpr const char* kTimeLogDirName = "DEBUG_TIME";
constexpr const char* kDefaultFileName = "debug_time.csv";
constexpr const char* kProbeFileName = "dummy";
constexpr const char* kHeaderLine = "jobid,title,name,message,system time[ms],time[ms]\r\n";
// Linux's fixed tick rate, for a sysconf that cannot say.
constexpr long kFallbackTicksPerSecond = 100;

// Cleared once the time-log mode is decided.
bool gDebugTimeFirstCall = true;

std::uint64_t currentTicks() {
    struct tms unused {};
    return static_cast<std::uint64_t>(times(&unused));
}

double ticksToMilliseconds(std::uint64_t ticks) {
    long perSecond = sysconf(_SC_CLK_TCK);
    if (perSecond <= 0) {
        perSecond = kFallbackTicksPerSecond;
    }
    return static_cast<double>(ticks) / (static_cast<double>(perSecond) / 1000.0);
}

const char* textOf(const std::optional<std::string>& text) {
    return text ? text->c_str() : "";
}

// Opens the CSV file for appending, creating it when missing. A link
// planted at the file's name is not followed, and anything but a regular
// file is refused.
UniqueFd openCsv(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                     vl::diagnosticFileMode()));
    struct stat info {};
    if (fd.valid() && (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) {
        fd.reset();
    }
    return fd;
}

// Writes the header when the file is still empty, then one record line. Each
// line leaves in one write on the appending descriptor, so lines of jobs
// running at the same time stay whole.
void appendLine(int fd, const TimeRecord& record, const char* message, std::uint64_t nowTicks,
                std::uint64_t elapsedTicks) {
    if (lseek(fd, 0, SEEK_END) == 0) {
        vl::diag::writeAll(fd, kHeaderLine);
    }
    const std::string line =
        vl::diag::formatText("%s,%s,%s,%s,%f,%f\r\n", textOf(record.jobId), textOf(record.title),
                             textOf(record.name), message != nullptr ? message : "",
                             ticksToMilliseconds(nowTicks), ticksToMilliseconds(elapsedTicks));
    vl::diag::writeAll(fd, line);
}

// outputTime and endTimeProcess: one line with the current and elapsed times.
void appendTimeLine(const TimeRecord& record, const char* message) {
    const std::uint64_t now = currentTicks();
    const UniqueFd fd = openCsv(record.path);
    if (fd.valid()) {
        appendLine(fd.get(), record, message, now, now - record.startTicks);
    }
}

}  // namespace

std::uint32_t getDebugTimeMode() {
    if (!gDebugTimeFirstCall) {
        return gDebugTimeMode;
    }
    const std::string dir = vl::sharedDir() + "/" + kTimeLogDirName;
    const std::string probe = dir + "/" + kProbeFileName;
    int fd = -1;
    std::uint32_t mode = 0;
    // Like the diagnostics markers, only a directory that no other user
    // could have made or changed switches the time log on.
    struct stat marker {};
    const char* why =
        lstat(dir.c_str(), &marker) == 0 ? vl::untrustedDirectory(dir.c_str()) : nullptr;
    if (why != nullptr) {
        std::fprintf(stderr, "DEBUG: Time log marker %s ignored: it %s\n", dir.c_str(), why);
    } else if (open_logFile2(probe.c_str(), &fd, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 1) == 0) {
        const bool closed = close_logFile(fd) == 0;
        const bool removed = std::remove(probe.c_str()) == 0;
        mode = closed && removed ? 1 : 0;
    }
    gDebugTimeMode = mode;
    gDebugTimeFirstCall = false;
    return mode;
}

int startTimeProcess(std::unique_ptr<TimeRecord>* record, char** argv, const char* fileName,
                     const char* name, const char* message) {
    if (getDebugTimeMode() == 0) {
        return 0;
    }
    if (record == nullptr || argv == nullptr) {
        return -1;
    }
    record->reset();
    try {
        auto made = std::make_unique<TimeRecord>();
        made->startTicks = currentTicks();
        // The vector is read no further than its terminating null.
        if (argv[0] != nullptr && argv[1] != nullptr) {
            made->jobId = argv[1];
            if (argv[2] != nullptr && argv[3] != nullptr) {
                made->title = argv[3];
            }
        }
        made->path = vl::sharedDir() + "/" + kTimeLogDirName + "/" +
                     (fileName != nullptr ? fileName : kDefaultFileName);
        if (name != nullptr) {
            made->name = name;
        }
        const UniqueFd fd = openCsv(made->path);
        if (fd.valid()) {
            // The diagnostics' file mode, whatever the umask.
            (void)fchmod(fd.get(), vl::diagnosticFileMode());
            appendLine(fd.get(), *made, message, made->startTicks, 0);
        }
        *record = std::move(made);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int outputTime(std::unique_ptr<TimeRecord>* record, const char* message) {
    if (getDebugTimeMode() == 0 || record == nullptr || !*record) {
        return 0;
    }
    try {
        appendTimeLine(**record, message);
    } catch (const std::bad_alloc&) {
        // The line is lost, like one whose file cannot be opened.
    }
    return 0;
}

int endTimeProcess(std::unique_ptr<TimeRecord>* record, const char* message) {
    if (getDebugTimeMode() == 0 || record == nullptr || !*record) {
        return 0;
    }
    try {
        appendTimeLine(**record, message);
    } catch (const std::bad_alloc&) {
        // The line is lost; the record is freed all the same.
    }
    record->reset();
    return 0;
}
