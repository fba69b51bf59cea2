/*
 * Ends a job as failed at most once: the compare-exchange lets one caller win, which also raises
 * gCanceled.
 */
#include "job/canceled.h"

std::atomic<std::int32_t> gCanceled{0};
std::atomic<std::int32_t> gJobFailed{0};

bool failJob() {
    if (isCanceled()) {
        return false;
    }
    std::int32_t notFailed = 0;
    if (!gJobFailed.compare_exchange_strong(notFailed, 1, std::memory_order_relaxed)) {
        return false;
    }
    gCanceled.store(1, std::memory_order_relaxed);
    return true;
}
