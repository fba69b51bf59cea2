#include "diagnostics/debug_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

std::atomic<std::uint32_t> gDebugMode000{kDebugModeOff};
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
constexpr mode_t kSharedFileMode = 0777;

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

// Whether the filter may create (and remove) files in `dirName`.
Probe probeDirectory(const char* dirName) {
    const std::string file = debugBaseDir() + "/" + dirName + "/" + kProbeFileName;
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
    const int opened =
        create != 0 ? open(path, flags | O_CREAT | O_TRUNC, kSharedFileMode) : open(path, flags);
    if (opened < 0) {
        return -1;
    }
    *fd = opened;
    if (create != 0) {
        // The umask must not narrow the bits; change them on the file opened,
        // not on whatever the path names by now.
        (void)fchmod(opened, kSharedFileMode);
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

std::string sharedDir() {
    return sharedDirInUse();
}

void setSharedDirForTesting(const char* directory) {
    sharedDirInUse() = directory != nullptr ? directory : VL_SHARED_DIR;
}

}  // namespace vl
