// The job's cancel flag. SIGTERM sets it (from a signal handler), and the
// status waits set it when the printer stays unusable past a time-out. It only
// ever goes from 0 to 1. Every driver, transmission and wait operation reads
// it and then ends with vl::kResultCanceled.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<std::int32_t> gCanceled;
static_assert(std::atomic<std::int32_t>::is_always_lock_free,
              "gCanceled is stored from a signal handler");

// True once the job has been canceled.
inline bool isCanceled() {
    return gCanceled.load(std::memory_order_relaxed) != 0;
}
