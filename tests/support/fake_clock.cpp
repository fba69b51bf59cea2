/*
 * Runs waits on a counter of virtual microseconds instead of real time. Each sleepMs call enters
 * its wake time in wakeTimes_, and the call that completes the set of sleepers moves nowUs_ to the
 * earliest entry and wakes the others through changed_. mutex_ guards this shared state, while the
 * count of sleepUs calls is atomic.
 */
#include "support/fake_clock.h"

#include <chrono>
#include <thread>

namespace vltest {

namespace {
constexpr auto kStallLimit = std::chrono::seconds(2);
constexpr std::uint64_t kUsPerMs = 1000;
}  // namespace

FakeClock::FakeClock() {
    previous_ = vl::setWaitClockForTesting(this);
}

FakeClock::~FakeClock() {
    vl::setWaitClockForTesting(previous_);
}

std::uint64_t FakeClock::nowMs() {
    std::lock_guard lock(mutex_);
    return nowUs_ / kUsPerMs;
}

int FakeClock::pendingLocked() const {
    int pending = 0;
    // Entries at or before nowUs_ belong to threads that are due but have not yet erased them, so
    // they count as running: at 5000, wake times 5000 and 8000 give 1.
    for (auto it = wakeTimes_.upper_bound(nowUs_); it != wakeTimes_.end(); ++it) {
        ++pending;
    }
    return pending;
}

void FakeClock::advanceLocked() {
    // Only when no participant can run: every one sleeps and none is due.
    if (wakeTimes_.empty() || pendingLocked() < participants_ ||
        wakeTimes_.begin()->first <= nowUs_) {
        return;
    }
    nowUs_ = wakeTimes_.begin()->first;
    changed_.notify_all();
}

void FakeClock::sleepMs(std::uint32_t ms) {
    std::function<void(std::uint64_t)> hook;
    std::uint64_t reached = 0;
    {
        std::unique_lock lock(mutex_);
        ++sleepCount_;
        const std::uint64_t wake = nowUs_ + ms * kUsPerMs;
        const auto entry = wakeTimes_.emplace(wake, 0);
        changed_.notify_all();
        advanceLocked();
        while (nowUs_ < wake) {
            // A participant that ended (a thread that returned) never sleeps
            // again: after a long real pause the sleepers go on without it.
            if (!changed_.wait_for(lock, kStallLimit, [&] { return nowUs_ >= wake; }) &&
                wakeTimes_.begin()->first > nowUs_) {
                nowUs_ = wakeTimes_.begin()->first;
                changed_.notify_all();
            }
        }
        wakeTimes_.erase(entry);
        changed_.notify_all();
        // The entry just erased was due and held time still; the remaining sleepers may now be
        // enough to move it.
        advanceLocked();
        reached = nowUs_ / kUsPerMs;
        // Copied so that it runs after the lock is released; a hook calling nowMs() under mutex_
        // would deadlock.
        hook = hook_;
    }
    if (hook) {
        hook(reached);
    }
}

void FakeClock::sleepUs(std::uint32_t us) {
    sleepUsCount_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        nowUs_ += sleepUsCost_ != 0 ? sleepUsCost_ : us;
        changed_.notify_all();
    }
    std::this_thread::yield();
}

void FakeClock::setParticipants(int participants) {
    std::lock_guard lock(mutex_);
    participants_ = participants;
    // Lowering the count from 2 to 1 while one thread sleeps makes that sleeper sufficient, so
    // moving time is tried again here.
    advanceLocked();
}

void FakeClock::setSleepHook(std::function<void(std::uint64_t)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void FakeClock::waitForSleepers(int sleepers) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pendingLocked() >= sleepers; });
}

int FakeClock::sleepCount() {
    std::lock_guard lock(mutex_);
    return sleepCount_;
}

void FakeClock::setSleepUsCost(std::uint32_t us) {
    std::lock_guard lock(mutex_);
    sleepUsCost_ = us;
}

}  // namespace vltest
