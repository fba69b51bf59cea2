// The back channel: how the printer's status replies reach the filter.
//
// Two carriers, chosen once per job from the device URI:
// - "usb://": the printing system's back channel (cupsBackChannelRead on
//   descriptor 3);
// - "DOZAVOD://": the maker's USB backend. The filter makes a FIFO in the
//   printing system's temporary directory, announces it to the backend as the
//   first record of the print stream on standard output, and waits for the
//   backend's handshake text; the backend then writes each reply into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "job/results.h"
#include "status/device_status.h"
#include "status/reply_stream.h"

struct JobContext;

// Kinds of back-channel handle.
namespace vl {
inline constexpr std::int32_t kCommCups = 1;  // the printing system's back channel
inline constexpr std::int32_t kCommFifo = 2;  // the FIFO of the maker's backend
}  // namespace vl

// The back-channel handle. Owned by the status record.
struct Communication {
    std::int32_t kind = 0;
    // The printing system's back channel reported end of stream: the backend
    // closed it, and no reply can come any more.
    Boolean isClosed = 0;
    // What has come off the channel and is not yet a whole reply, and when
    // its last bytes came.
    vl::ReplyStream replies;
    std::chrono::steady_clock::time_point lastBytes;
};

// The announcement record of the FIFO channel. The backend reads its first
// 8 + length bytes: the kind (always 32), the path length and the path,
// integers in the machine's byte order.
struct BackchannelRecord {
    std::int32_t kind = 0;
    std::int32_t length = 0;
    char path[1025] = {};
};

// The process's one FIFO channel, and the descriptor of its reading end (-1
// while none is open). Changed only while the channel is set up or torn down.
extern BackchannelRecord backchannel;
extern int fd_r;

// Chooses the carrier for the job's device URI and hands out a handle.
// Results: 0 with a handle of kind 1 (descriptor 3 is open); for a
// "DOZAVOD://" URI the result of MyCreateBackchannel (0 or 1) with a handle of
// kind 2 either way; vl::kResultFailed without a usable carrier (neither URI,
// no device URI, or descriptor 3 not open), no handle then;
// vl::kResultMissingArgument without a context or a place;
// vl::kResultNoMemory.
[[nodiscard]] std::uint32_t initCommunication(JobContext* jobCxt, Communication** handle);

// Reads up to `length` bytes of printer status, waiting at most `timeOutMs`
// milliseconds, less once the job is canceled. Returns the count read; 0 or
// less when nothing was read (also without a handle, a buffer or a length).
std::int32_t reciveData(Communication* handle, void* buffer, std::int32_t length,
                        std::int32_t timeOutMs);

// Closes the channel of the handle in `*handle` (the FIFO is removed), frees
// the handle and sets the place to null. 0; vl::kResultMissingArgument
// without a place.
namespace vl {
// How long the line must stay quiet before a begun reply is given up (or a
// whole one that cannot be told from a fragment is taken), in milliseconds.
inline constexpr std::int32_t kReplyQuietMs = 50;
}  // namespace vl

// Takes the next whole reply of the handle's stream into `*reply`, reading
// the channel when none is waiting: one read that waits up to `timeOutMs`,
// then, while a begun reply waits for its rest, reads that wait
// vl::kReplyQuietMs each. False when no whole reply came (noise and
// fragments are dropped on the way); also without a handle or a place.
bool readReply(Communication* handle, DeviceStatus* reply, std::int32_t timeOutMs);

std::uint32_t termCommunication(Communication** handle);

// True when DEVICE_URI begins with "DOZAVOD".
bool CheckBackend();

// Sets up the FIFO channel: makes the FIFO, writes the announcement record to
// `stream` and waits up to 10 seconds for the backend's handshake text. Every
// failure is told on standard error. Returns 0 when the channel works, else 1.
int MyCreateBackchannel(FILE* stream);

// Reads up to `length` bytes from the FIFO, polling every 100 microseconds
// until `seconds` have passed on the monotonic clock (vl::nowMs), or the job
// is canceled. Returns the first count above 0, else the result of the last
// read (0 or -1).
std::int32_t MyBackchannelRead(void* buffer, std::int32_t length, double seconds);

// Closes the FIFO's reading end and removes the FIFO file. Returns the result
// of the removal.
int MyDestroyBackchannel();
