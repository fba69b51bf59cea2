/*
 * Sends clock readings and sleeps through one process-wide atomic pointer: null means the standard
 * steady clock and thread sleeps, anything else the installed clock.
 */
#include "job/wait_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace vl {
namespace {

std::atomic<WaitClock*> gTestClock{nullptr};

}  // namespace

std::uint64_t nowMs() {
    if (WaitClock* clock = gTestClock.load(std::memory_order_acquire)) {
        return clock->nowMs();
    }
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void sleepMs(std::uint32_t ms) {
    if (WaitClock* clock = gTestClock.load(std::memory_order_acquire)) {
        clock->sleepMs(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void sleepUs(std::uint32_t us) {
    if (WaitClock* clock = gTestClock.load(std::memory_order_acquire)) {
        clock->sleepUs(us);
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(us));
}

WaitClock* setWaitClockForTesting(WaitClock* clock) {
    // The release half of the exchange pairs with the acquire loads above, so a thread that meets
    // the new clock also sees its finished set-up.
    return gTestClock.exchange(clock, std::memory_order_acq_rel);
}

}  // namespace vl
