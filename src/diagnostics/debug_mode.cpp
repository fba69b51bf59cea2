#include "diagnostics/debug_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

std::atomic<std::uint32_t> gDebugMode000{kDebugModeOff};
// Process-wide: recorded once by initDebug at start, before any job record
// exists, and read by the job start and every diagnostic file name after it.
std::int32_t gArgc = 0;
char** gArgv = nullptr;
char** gEnvp = nullptr;
std::uint64_t gSysTime = 0;
char gJOBDATA_NAME[256] = {};

namespace {

constexpr const char* kDebugBaseName = "RV482X";
constexpr const char* kDebugDirName = "DEBUG";
constexpr const char* kNoSendDirName = "DEBUG_NOSEND";
constexpr const char* kProbeFileName = "dummy";
// Diagnostic files are the owner's; the marker directory may grant more.
constexpr mode_t kOwnerFileMode = 0600;
constexpr mode_t kGrantableReadBits = S_IRGRP | S_IROTH;

// Mode of the diagnostic files: decided with the debug mode.
std::atomic<mode_t> gDiagnosticFileMode{kOwnerFileMode};

// Spent by the first getDebugMode: the mode never changes afterwards.
std::once_flag gDebugFirstCall;

// The base directory that tests may put in place of VL_SHARED_DIR.
std::string& sharedDirInUse() {
    static std::string dir = VL_SHARED_DIR;
    return dir;
}

std::string debugBaseDir() {
    return vl::sharedDir() + "/" + kDebugBaseName;
}

enum class Probe { NotCreated, Failed, Usable };

// Whether the filter may create (and remove) files in `dirName`. A marker
// switches diagnostics on for every job on the machine, so only one that
// root or the filter's own user made counts: the marker and its base
// directory must be real directories of theirs that nobody else may change
// (in a world-writable base, anybody can create one). The files written take
// the marker's group and other read bits.
Probe probeDirectory(const char* dirName) {
    const std::string dir = debugBaseDir() + "/" + dirName;
    struct stat marker {};
    if (lstat(dir.c_str(), &marker) != 0) {
        return Probe::NotCreated;
    }
    for (const std::string& path : {debugBaseDir(), dir}) {
        if (const char* why = vl::untrustedDirectory(path.c_str())) {
            std::fprintf(stderr, "DEBUG: Diagnostics marker %s ignored: %s %s\n", dir.c_str(),
                         path.c_str(), why);
            return Probe::NotCreated;
        }
    }
    gDiagnosticFileMode.store(kOwnerFileMode | (marker.st_mode & kGrantableReadBits),
                              std::memory_order_relaxed);
    const std::string file = dir + "/" + kProbeFileName;
    int fd = -1;
    if (open_logFile2(file.c_str(), &fd, O_RDWR, 1) != 0) {
        return Probe::NotCreated;
    }
    const bool closed = close_logFile(fd) == 0;
    const bool removed = std::remove(file.c_str()) == 0;
    return closed && removed ? Probe::Usable : Probe::Failed;
}

}  // namespace

void initDebug(int argc, char** argv, char** envp) {
    gArgc = argc;
    gArgv = argv;
    gEnvp = envp;
    struct tms ticks {};
    gSysTime = static_cast<std::uint64_t>(times(&ticks));
    gJOBDATA_NAME[0] = '\0';
}

std::uint32_t getDebugMode() {
    std::call_once(gDebugFirstCall, [] {
        std::uint32_t mode = kDebugModeOff;
        switch (probeDirectory(kDebugDirName)) {
            case Probe::Usable:
                mode = kDebugModeOn;
                break;
            case Probe::Failed:  // created but not removable: off, no second probe
                break;
            case Probe::NotCreated:
                if (probeDirectory(kNoSendDirName) == Probe::Usable) {
                    mode = kDebugModeNoSend;
                }
                break;
        }
        gDebugMode000.store(mode, std::memory_order_relaxed);
    });
    return gDebugMode000.load(std::memory_order_relaxed);
}

int copyDebugPath(char* path) {
    const std::uint32_t mode = getDebugMode();
    if (path == nullptr) {
        return -1;
    }
    path[0] = '\0';
    if (mode == kDebugModeOn) {
        std::snprintf(path, kDebugPathSize, "%s/%s", debugBaseDir().c_str(), kDebugDirName);
        return 0;
    }
    if (mode == kDebugModeNoSend) {
        std::snprintf(path, kDebugPathSize, "%s/%s", debugBaseDir().c_str(), kNoSendDirName);
        return 0;
    }
    return -1;
}

int open_logFile2(const char* path, int* fd, int flags, Boolean create) {
    if (path == nullptr || fd == nullptr) {
        return -1;
    }
    // The diagnostics directories are shared by every user of the machine:
    // never follow a link someone planted there.
    flags |= O_NOFOLLOW;
    const mode_t mode = gDiagnosticFileMode.load(std::memory_order_relaxed);
    const int opened =
        create != 0 ? open(path, flags | O_CREAT | O_TRUNC, mode) : open(path, flags);
    if (opened < 0) {
        return -1;
    }
    *fd = opened;
    if (create != 0) {
        // A file that was there keeps no wider bits; change them on the file
        // opened, not on whatever the path names by now.
        (void)fchmod(opened, mode);
    }
    return 0;
}

int open_logFile(const char* path, int* fd, Boolean create) {
    return open_logFile2(path, fd, O_RDWR, create);
}

int close_logFile(int fd) {
    return close(fd);
}

namespace vl {

const char* untrustedDirectory(const char* path) {
    struct stat info {};
    if (lstat(path, &info) != 0) {
        return "is missing";
    }
    if (!S_ISDIR(info.st_mode)) {
        return "is not a directory";
    }
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
        return "belongs to another user";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "is writable by group or others";
    }
    return nullptr;
}

mode_t diagnosticFileMode() {
    return gDiagnosticFileMode.load(std::memory_order_relaxed);
}

std::string sharedDir() {
    return sharedDirInUse();
}

void setSharedDirForTesting(const char* directory) {
    sharedDirInUse() = directory != nullptr ? directory : VL_SHARED_DIR;
}

}  // namespace vl
