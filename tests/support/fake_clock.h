// A virtual clock for the library's waits (job/wait_clock.h), so
// that waits of seconds and minutes run in moments and in a fixed order.
//
// Time moves only through sleepMs. The clock knows how many threads take
// part (participants, 1 by default): while fewer of them sleep, the sleepers
// wait (in real time) for the others; once every participant sleeps, time
// jumps to the earliest wake-up and those sleepers run. A participant that
// has ended never sleeps again and would hold time still: after 2 seconds of
// real standstill the sleepers go on without it. A test that plays
// the writer beside the sender thread therefore sets 2 participants and
// "blocks" its write with sleepMs. With one participant every sleep returns
// at once, its time added.
//
// sleepUs (the pauses of a polling read) moves time at once by what it was
// asked, or by the cost set with setSleepUsCost (a busy machine, on which
// each short pause lasts longer), then yields; it is counted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "job/wait_clock.h"

namespace vltest {

class FakeClock final : public vl::WaitClock {
  public:
    // Installs the clock; the real one is put back when it goes away.
    FakeClock();
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::uint64_t nowMs() override;
    void sleepMs(std::uint32_t ms) override;
    void sleepUs(std::uint32_t us) override;

    // Number of threads that take part in moving time (see above).
    void setParticipants(int participants);
    // Called on the sleeping thread after each sleepMs, with the time
    // reached; may stop the test's script (set gCanceled, feed a reply...).
    void setSleepHook(std::function<void(std::uint64_t)> hook);
    // Blocks (in real time) until `sleepers` threads sleep without being due.
    void waitForSleepers(int sleepers);
    // Number of sleepMs calls so far.
    int sleepCount();
    // Virtual microseconds each later sleepUs takes, whatever it asks; 0:
    // what it asks.
    void setSleepUsCost(std::uint32_t us);
    // Number of sleepUs calls so far.
    long sleepUsCount() const { return sleepUsCount_.load(); }

  private:
    // Moves time when every participant sleeps. Needs mutex_.
    void advanceLocked();
    // Sleepers that are not yet due. Needs mutex_.
    int pendingLocked() const;

    std::atomic<long> sleepUsCount_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t nowUs_ = 0;
    std::uint32_t sleepUsCost_ = 0;
    int participants_ = 1;
    int sleepCount_ = 0;
    std::multimap<std::uint64_t, int> wakeTimes_;  // wake time (us) -> unused
    std::function<void(std::uint64_t)> hook_;
    vl::WaitClock* previous_ = nullptr;
};

}  // namespace vltest
