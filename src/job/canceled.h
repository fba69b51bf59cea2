// The job's cancel flag. SIGTERM sets it (from a signal handler), and the
// status waits set it when the printer stays unusable past a time-out. It only
// ever goes from 0 to 1. Every driver, transmission and wait operation reads
// it and then ends with vl::kResultCanceled.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>

#include "job/results.h"

// Process-wide: the SIGTERM handler can reach nothing but process-wide state.
extern std::atomic<std::int32_t> gCanceled;
static_assert(std::atomic<std::int32_t>::is_always_lock_free,
              "gCanceled is stored from a signal handler");

// True once the job has been canceled.
inline bool isCanceled() {
    return gCanceled.load(std::memory_order_relaxed) != 0;
}

// The job failed on a condition it cannot print past (standard output gone).
// It ends through the cancel path, gCanceled set as well, but its exit status
// is vl::kResultJobFailed instead of vl::kResultCanceled.
extern std::atomic<std::int32_t> gJobFailed;

// Ends the job as failed, unless it was canceled or had failed before. True
// when this call failed it: the caller then says why on an "ERROR:" line.
bool failJob();

// True once the job has failed.
inline bool isJobFailed() {
    return gJobFailed.load(std::memory_order_relaxed) != 0;
}

namespace vl {

// Starts a thread that never takes SIGTERM. The signal is left to the main
// thread, which makes every write to the printer: a write blocked there is
// interrupted by it and the job can end. Throws what std::thread throws.
template <class Function, class... Args>
std::thread startThreadWithoutSigterm(Function&& function, Args&&... args) {
    // The new thread inherits the signal mask in place while it is made.
    class SigtermBlocked {
      public:
        SigtermBlocked() {
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &term, &previous_);
        }
        ~SigtermBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
        SigtermBlocked(const SigtermBlocked&) = delete;
        SigtermBlocked& operator=(const SigtermBlocked&) = delete;

      private:
        sigset_t previous_;
    };
    const SigtermBlocked blocked;
    return std::thread(std::forward<Function>(function), std::forward<Args>(args)...);
}

// `result`, or vl::kResultCanceled once the job is canceled: how the driver
// and transmission operations end.
inline std::uint32_t canceledOr(std::uint32_t result) {
    return isCanceled() ? kResultCanceled : result;
}
}  // namespace vl
