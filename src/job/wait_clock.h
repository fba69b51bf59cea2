// The clock and the sleeps of the status waits, the sender thread, the write
// guard and the status-monitor writer: a monotonic millisecond clock and
// plain sleeps. Tests may put a clock of their own in place so that waits of
// minutes run in moments; the filter itself always runs on the real clock.
#pragma once

#include <cstdint>

namespace vl {

// Milliseconds of a monotonic clock; only differences between two readings
// mean anything.
std::uint64_t nowMs();
// Sleeps the calling thread for `ms` milliseconds.
void sleepMs(std::uint32_t ms);
// Sleeps the calling thread for `us` microseconds (the short pauses of a
// polling read).
void sleepUs(std::uint32_t us);

// A replacement clock. Its calls come from several threads at once.
class WaitClock {
  public:
    virtual ~WaitClock() = default;
    virtual std::uint64_t nowMs() = 0;
    virtual void sleepMs(std::uint32_t ms) = 0;
    virtual void sleepUs(std::uint32_t us) = 0;
};

// Test seam: installs `clock` for every later call of nowMs, sleepMs and
// sleepUs; null puts the real clock back. The clock must outlive every thread
// that may still call it. Returns the clock that was in place (null for the
// real one).
WaitClock* setWaitClockForTesting(WaitClock* clock);

}  // namespace vl
