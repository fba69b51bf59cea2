// The printer's replies on their way to a job's filter, looked at until one
// tells whether the loaded medium is the job's. Replies are framed as the
// filter frames them (vl::ReplyStream), so the check judges the replies the
// filter will see.
//
// Every byte read goes on to the filter unchanged and in order; only when
// it goes differs. Bytes that belong to no reply (noise, a fragment the
// stream has given up) and replies that tell no medium go on at once; a
// reply that has begun waits until it is whole or given up. When several
// whole replies have come, the newest that tells a medium decides: those
// before it are stale (queued while no one read). A medium that fits lets
// everything through from then on. One that does not fit stops the flow:
// the bytes before that reply go on, that reply and all after it never do
// (the job ends before it prints).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "status/device_status.h"
#include "status/reply_stream.h"

namespace vlapp {

class MediaCheck {
  public:
    // Whether a reply's loaded medium is the job's; none when the reply
    // does not tell (no medium, an unchecked cassette, a size the job's
    // driver does not know).
    using Fits = std::function<std::optional<bool>(const DeviceStatus&)>;
    enum class Verdict { Waiting, Fits, Refused };

    explicit MediaCheck(Fits fits) : fits_(std::move(fits)) {}

    // Bytes as read from the printer; `quiet` when the read found none.
    // Returns the bytes that may go on to the filter now.
    std::vector<std::uint8_t> add(std::span<const std::uint8_t> bytes, bool quiet);

    Verdict verdict() const { return verdict_; }
    // The reply that decided, once one has.
    const DeviceStatus& decidingReply() const { return deciding_; }

  private:
    std::vector<std::uint8_t> release(std::size_t count);

    Fits fits_;
    vl::ReplyStream stream_;
    std::vector<std::uint8_t> held_;  // read, not yet passed on
    std::size_t heldFrom_ = 0;        // stream offset of held_[0]
    std::size_t taken_ = 0;           // whole replies taken from the stream
    Verdict verdict_ = Verdict::Waiting;
    DeviceStatus deciding_{};
};

}  // namespace vlapp
