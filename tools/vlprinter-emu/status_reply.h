// The 32-byte status replies the emulated printer sends on its back channel,
// laid out from the printer's side: which byte carries what, and the error
// bits by name. Written apart from the filter's decoder, so that it checks it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlemu {

inline constexpr std::size_t kReplySize = 32;
using ReplyBytes = std::array<std::uint8_t, kReplySize>;

// Byte offsets of the reply fields.
inline constexpr std::size_t kReplyMark = 0;          // 80, a reply
inline constexpr std::size_t kReplyLength = 1;        // 20, its 32 bytes
inline constexpr std::size_t kReplySeries = 3;        // series code
inline constexpr std::size_t kReplyModel = 4;         // model code
inline constexpr std::size_t kReplyError1 = 8;        // error bits, first byte
inline constexpr std::size_t kReplyError2 = 9;        // error bits, second byte
inline constexpr std::size_t kReplyMediaWidth = 10;   // millimetres
inline constexpr std::size_t kReplyMediaType = 11;    // 0 none loaded, 255 wrong cassette
inline constexpr std::size_t kReplyMediaLength = 17;  // millimetres, 0 continuous
inline constexpr std::size_t kReplyStatusType = 18;
inline constexpr std::size_t kReplyPhase = 19;
inline constexpr std::size_t kReplyNotification = 22;

// Byte 18: why the printer sent the reply.
enum class StatusType : std::uint8_t {
    Reply = 0,         // answer to a status request
    Completed = 1,     // a page has been printed
    Error = 2,         // an error began
    Notification = 5,  // see byte 22
    PhaseChange = 6,   // see byte 19
};

// Byte 19 of a phase change.
enum class Phase : std::uint8_t {
    Editing = 0,   // idle, ready for the next page
    Printing = 1,  // a page is being printed
};

// Byte 22 of a notification.
inline constexpr std::uint8_t kCoolingStarted = 0x03;
inline constexpr std::uint8_t kCoolingFinished = 0x04;

// The medium the printer has loaded, as it reports it.
struct Media {
    std::uint8_t type = 0;
    std::uint8_t width = 0;
    std::uint8_t length = 0;

    bool operator==(const Media&) const = default;
};

// The two error bytes.
struct ErrorBits {
    std::uint8_t error1 = 0;
    std::uint8_t error2 = 0;

    bool any() const { return error1 != 0 || error2 != 0; }
    ErrorBits& operator|=(const ErrorBits& other) {
        error1 |= other.error1;
        error2 |= other.error2;
        return *this;
    }
    bool operator==(const ErrorBits&) const = default;
};

// What one reply says.
struct ReplyFields {
    std::uint8_t seriesCode = 0;
    std::uint8_t modelCode = 0;
    ErrorBits errors;
    Media media;
    StatusType type = StatusType::Reply;
    Phase phase = Phase::Editing;   // phase changes only
    std::uint8_t notification = 0;  // notifications only
};

ReplyBytes buildReply(const ReplyFields& fields);

// The error bits of a printer error named as in fault scripts ("cover-open",
// "no-paper", ...); none for an unknown name.
std::optional<ErrorBits> errorBitsNamed(std::string_view name);
// The names errorBitsNamed knows, comma-separated, for messages and usage.
std::string errorNames();

// Upper-case hex of the bytes, no spaces.
std::string hexBytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace vlemu
