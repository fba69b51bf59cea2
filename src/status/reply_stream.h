// The printer's replies as they come off the back channel: a byte stream
// that a pipe may cut anywhere and join with whatever came before or after.
//
// Every reply is 32 bytes and begins with the reply mark and its length
// (0x80, 0x20). The stream keeps what has arrived and hands out whole
// replies only. A reply cut short on the wire is dropped when a new mark
// interrupts it (the spliced 32 bytes would still begin with a mark), or
// when the line goes quiet before it is complete. Bytes before a mark are
// noise and go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "status/device_status.h"

namespace vl {

class ReplyStream {
  public:
    // Bytes as they came off the channel.
    void add(std::span<const std::uint8_t> bytes);
    // The line stayed quiet for a while: a reply that was begun and cannot
    // be told from a fragment is taken as whole if it has its 32 bytes, and
    // dropped if not.
    void quiet();
    // Takes the oldest whole reply. False when none is complete yet.
    bool take(DeviceStatus& reply);
    // A reply has begun and waits for more bytes (or for quiet()).
    bool pending() const { return !bytes_.empty(); }
    // Bytes dropped as noise or as fragments so far.
    std::size_t dropped() const { return dropped_; }
    // Forgets everything received.
    void clear();

  private:
    void drop(std::size_t count);
    bool markAt(std::size_t index) const;

    std::vector<std::uint8_t> bytes_;  // begins with a mark (or is empty)
    bool quietSeen_ = false;           // quiet() since the last add()
    std::size_t dropped_ = 0;
};

}  // namespace vl
