#include "status/back_channel.h"

#include <cups/cups.h>
#include <cups/sidechannel.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "job/canceled.h"
#include "job/wait_clock.h"
#include "settings/job_context.h"

// Process-wide: the backend announces one FIFO per filter process, and the
// channel outlives the communication handles that read from it.
BackchannelRecord backchannel;
int fd_r = -1;

namespace {

// The descriptor on which the printing system hands a filter its back channel.
constexpr int kCupsBackChannelFd = 3;
// Kind of the announcement record.
constexpr std::int32_t kAnnouncementKind = 32;
// Size of the path field, terminating NUL included.
constexpr int kPathSize = static_cast<int>(sizeof(backchannel.path));
// Bytes of the announcement before the path.
constexpr std::size_t kAnnouncementHeader = 8;
// How long the backend has to answer the announcement, in seconds.
constexpr double kHandshakeSeconds = 10.0;
// Longest wait of one read of the printing system's back channel, in
// seconds; a longer read is made of several.
constexpr double kCupsReadSliceSeconds = 0.1;
// One poll of the FIFO, in microseconds.
constexpr std::uint32_t kPollUs = 100;
// Most bytes taken off the channel by one read: several replies.
constexpr std::size_t kReadChunk = 16 * sizeof(DeviceStatus);
// vl::kReplyQuietMs as a duration.
constexpr std::chrono::milliseconds kQuiet(vl::kReplyQuietMs);
// Longest wait a read is given, in milliseconds (a year): larger or endless
// time-outs are held there.
constexpr double kLongestWaitMs = 365.0 * 24 * 3600 * 1000;

// libcups never returns from cupsBackChannelRead when descriptor 3 is not
// open (its select loop spins on EBADF), so it is looked at first. A
// descriptor open only for writing cannot bring a reply either.
bool cupsBackChannelIsOpen() {
    const int flags = fcntl(kCupsBackChannelFd, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) != O_WRONLY;
}

}  // namespace

std::uint32_t initCommunication(JobContext* jobCxt, Communication** handle) {
    if (jobCxt == nullptr || handle == nullptr) {
        return vl::kResultMissingArgument;
    }
    std::unique_ptr<Communication> communication(new (std::nothrow) Communication);
    if (!communication) {
        return vl::kResultNoMemory;
    }
    const char* uri = nullptr;
    if (jobCxtGetDeviceURI(jobCxt, &uri) == 0 || uri == nullptr) {
        return vl::kResultFailed;
    }
    if (std::strstr(uri, "usb://") != nullptr) {
        // Without descriptor 3 the job has no back channel and goes on one-way.
        if (!cupsBackChannelIsOpen()) {
            return vl::kResultFailed;
        }
        communication->kind = vl::kCommCups;
        *handle = communication.release();
        return vl::kResultOk;
    }
    if (std::strstr(uri, "DOZAVOD://") != nullptr) {
        communication->kind = vl::kCommFifo;
        *handle = communication.release();
        return static_cast<std::uint32_t>(MyCreateBackchannel(stdout));
    }
    return vl::kResultFailed;
}

std::int32_t reciveData(Communication* handle, void* buffer, std::int32_t length,
                        std::int32_t timeOutMs) {
    if (handle == nullptr || buffer == nullptr || length <= 0) {
        return 0;
    }
    // A negative time-out would make the printing system's read wait forever.
    const double seconds = timeOutMs > 0 ? timeOutMs / 1000.0 : 0.0;
    if (handle->kind == vl::kCommFifo) {
        return MyBackchannelRead(buffer, length, seconds);
    }
    if (handle->isClosed != 0) {
        return 0;
    }
    if (!cupsBackChannelIsOpen()) {
        return -1;
    }
    // Read in slices, so that a canceled job does not wait out a whole read
    // (the sender thread never takes SIGTERM to break its wait). The printing
    // system's read waits in real time, and so does this.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    ssize_t count = -1;
    for (;;) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        count = cupsBackChannelRead(static_cast<char*>(buffer), static_cast<std::size_t>(length),
                                    std::clamp(left, 0.0, kCupsReadSliceSeconds));
        if (count >= 0 || (errno != EAGAIN && errno != EINTR) || isCanceled() || left <= 0.0) {
            break;
        }
    }
    if (count == 0) {
        handle->isClosed = 1;
    }
    return static_cast<std::int32_t>(count);
}

bool readReply(Communication* handle, DeviceStatus* reply, std::int32_t timeOutMs) {
    if (handle == nullptr || reply == nullptr) {
        return false;
    }
    vl::ReplyStream& stream = handle->replies;
    if (stream.take(*reply)) {
        return true;
    }
    // Several replies at a time, so that a backlog comes in few reads.
    std::uint8_t chunk[kReadChunk];
    std::int32_t wait = timeOutMs;
    for (;;) {
        const std::int32_t count = reciveData(handle, chunk, sizeof chunk, wait);
        const auto now = std::chrono::steady_clock::now();
        if (count > 0) {
            // A begun reply whose rest did not follow in time was cut short.
            if (stream.pending() && now - handle->lastBytes > kQuiet) {
                stream.quiet();
                if (stream.take(*reply)) {
                    stream.add({chunk, static_cast<std::size_t>(count)});
                    return true;
                }
            }
            stream.add({chunk, static_cast<std::size_t>(count)});
            handle->lastBytes = now;
        } else if (stream.pending()) {
            stream.quiet();
        }
        if (stream.take(*reply)) {
            return true;
        }
        if (!stream.pending() || count <= 0 || isCanceled()) {
            return false;
        }
        wait = vl::kReplyQuietMs;
    }
}

std::uint32_t termCommunication(Communication** handle) {
    if (handle == nullptr) {
        return vl::kResultMissingArgument;
    }
    std::unique_ptr<Communication> communication(*handle);
    *handle = nullptr;
    if (communication && communication->kind == vl::kCommFifo) {
        MyDestroyBackchannel();
    }
    return vl::kResultOk;
}

bool CheckBackend() {
    const char* uri = std::getenv("DEVICE_URI");
    return uri != nullptr && std::strncmp(uri, "DOZAVOD", 7) == 0;
}

int MyCreateBackchannel(FILE* stream) {
    if (!CheckBackend()) {
        std::fprintf(stderr, "INFO: Not my custom backend , backchannel will be disabled.\n");
        return 1;
    }
    backchannel = BackchannelRecord{};
    backchannel.kind = kAnnouncementKind;

    // Only a unique name is wanted from the printing system: the file makes
    // way for the FIFO.
    const int tempFd = cupsTempFd(backchannel.path, kPathSize);
    if (tempFd < 0) {
        std::fprintf(stderr, "ERROR: Creating CUPS temp file failed.\n");
        return 1;
    }
    close(tempFd);
    if (std::remove(backchannel.path) != 0) {
        std::fprintf(stderr, "ERROR: Removing CUPS temp file failed.\n");
        return 1;
    }
    const int length = static_cast<int>(strnlen(backchannel.path, kPathSize - 1));
    if (length <= 0) {
        std::fprintf(stderr, "ERROR: Invalid path name , len =%d\n", length);
        return 1;
    }
    backchannel.length = length;

    std::remove(backchannel.path);
    if (mkfifo(backchannel.path, 0666) != 0) {
        std::fprintf(stderr, "ERROR: mkfifo(), backchannel failed! errno=%d\n", errno);
        return 1;
    }
    fd_r = open(backchannel.path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd_r < 0) {
        std::fprintf(stderr, "ERROR: Opening backchannel failed!\n");
        std::remove(backchannel.path);
        return 1;
    }

    // The announcement goes first on the print stream: kind, length, path.
    std::vector<char> announcement(kAnnouncementHeader + static_cast<std::size_t>(length));
    std::memcpy(announcement.data(), &backchannel.kind, sizeof(backchannel.kind));
    std::memcpy(announcement.data() + 4, &backchannel.length, sizeof(backchannel.length));
    std::memcpy(announcement.data() + kAnnouncementHeader, backchannel.path,
                static_cast<std::size_t>(length));
    if (stream != nullptr) {
        std::fwrite(announcement.data(), announcement.size(), 1, stream);
        std::fflush(stream);
    }

    // The handshake is compared as a string: one byte of the buffer stays
    // zero whatever the backend sends.
    char answer[64] = {};
    if (MyBackchannelRead(answer, sizeof(answer) - 1, kHandshakeSeconds) <= 0) {
        std::fprintf(stderr, "ERROR: testing backchannel failed.\n");
        MyDestroyBackchannel();
        return 1;
    }
    if (std::strcmp(answer, VL_BACKEND_HANDSHAKE) != 0) {
        std::fprintf(stderr, "ERROR: reading unexcepted data from backchannel.\n");
        MyDestroyBackchannel();
        return 1;
    }
    return 0;
}

std::int32_t MyBackchannelRead(void* buffer, std::int32_t length, double seconds) {
    if (buffer == nullptr || length <= 0) {
        return 0;
    }
    // The wait ends when the time-out has passed on the monotonic clock, not
    // after a number of pauses: a pause of 100 microseconds lasts longer on a
    // busy machine. At least one read is made.
    const double wantedMs = std::ceil(seconds * 1000.0);
    const std::uint64_t timeOutMs =
        wantedMs > 0.0 ? static_cast<std::uint64_t>(std::fmin(wantedMs, kLongestWaitMs)) : 0;
    const std::uint64_t start = vl::nowMs();
    ssize_t count = 0;
    for (;;) {
        count = read(fd_r, buffer, static_cast<std::size_t>(length));
        if (count > 0) {
            return static_cast<std::int32_t>(count);
        }
        // Anything but nothing yet (0: no writer, or nothing written) ends it.
        if (count < 0 && errno != EAGAIN && errno != EINTR) {
            std::fprintf(stderr, "ERROR: MyBackchannelRead()---errno=%d , nbytes=%d.\n", errno,
                         static_cast<int>(count));
            return static_cast<std::int32_t>(count);
        }
        vl::sleepUs(kPollUs);
        if (vl::nowMs() - start >= timeOutMs || isCanceled()) {
            return static_cast<std::int32_t>(count);
        }
    }
}

int MyDestroyBackchannel() {
    if (fd_r >= 0) {
        close(fd_r);
        fd_r = -1;
    }
    return std::remove(backchannel.path);
}
