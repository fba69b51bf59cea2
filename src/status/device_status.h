// The printer's status reply: exactly 32 bytes, read in one piece. The filter
// looks only at the named bytes; the others are kept as they came.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes 0 and 1 of every reply the printer sends: the reply mark and the
// reply's length (32). Bytes that do not begin so are not a reply (noise on
// the line, a reply cut and joined to the next).
inline constexpr std::uint8_t kReplyMark = 0x80;
inline constexpr std::uint8_t kReplySize = 0x20;

struct DeviceStatus {
    std::uint8_t head[3] = {};       // 0-2: kReplyMark, kReplySize, then not read
    std::uint8_t seriesCode = 0;     // 3, compared with the job's series code
    std::uint8_t modelCode = 0;      // 4, compared with the job's model code
    std::uint8_t reserved1[3] = {};  // 5-7
    std::uint8_t errorInfo1 = 0;     // 8, error bits
    std::uint8_t errorInfo2 = 0;     // 9, error bits
    std::uint8_t mediaWidth = 0;     // 10, mm
    std::uint8_t mediaType = 0;      // 11; 0 no media, 255 wrong cassette
    std::uint8_t reserved2[5] = {};  // 12-16
    std::uint8_t mediaLength = 0;    // 17, mm
    // 18: 0 reply to a status request, 1 printing completed, 2 error,
    // 5 notification, 6 phase change.
    std::uint8_t statusType = 0;
    std::uint8_t phaseType = 0;      // 19, with status type 6: 1 printing, 0 editing
    std::uint8_t reserved3[2] = {};  // 20-21
    // 22, with status type 5: bits 0-1 cooling started, bit 2 cooling finished.
    std::uint8_t notification = 0;
    std::uint8_t reserved4[9] = {};  // 23-31
};

static_assert(sizeof(DeviceStatus) == 32);
static_assert(offsetof(DeviceStatus, seriesCode) == 3);
static_assert(offsetof(DeviceStatus, errorInfo1) == 8);
static_assert(offsetof(DeviceStatus, mediaType) == 11);
static_assert(offsetof(DeviceStatus, mediaLength) == 17);
static_assert(offsetof(DeviceStatus, statusType) == 18);
static_assert(offsetof(DeviceStatus, notification) == 22);
