// ThreadObj, the record that the main thread and the sender thread share
// while data goes to the printer, and the write guard with which every writer
// brackets each write to the printer.
//
// The main thread writes; the sender thread (status_wait.h) watches the
// printer while a write is under way. The mutex is taken only by the write
// guard, on the main thread; every field the sender thread reads or writes is
// atomic, and relaxed order is enough (a stale read only delays a decision by
// one polling step).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "job/results.h"

struct JobContext;

struct ThreadObj {
    ThreadObj() = default;
    // A sender thread still running is stopped and joined first.
    ~ThreadObj();
    ThreadObj(const ThreadObj&) = delete;
    ThreadObj& operator=(const ThreadObj&) = delete;

    // The sender thread; threadStart creates it, threadEnd joins it.
    std::thread thread;
    // Guards the updates of isWriting and writeCount by the write guard.
    std::mutex mutex;
    // The sender thread's loop runs while this is set.
    std::atomic<Boolean> isRunning{0};
    // The printer takes at most one print buffer of raster data and must
    // print it out before more is sent.
    std::atomic<Boolean> isBufferFullPrinting{0};
    // The printer's buffer size in bytes (buffer-full printing only).
    std::atomic<std::uint32_t> printBufferSize{0};
    // The printer may take more data. The page sender clears it before the
    // chunk that fills the printer's buffer; the sender thread sets it again
    // when the printer is back in its editing phase.
    std::atomic<Boolean> isReadyForData{0};
    // A write is under way.
    std::atomic<Boolean> isWriting{0};
    // Writes begun since threadStart; tells one write from the next.
    std::atomic<std::uint32_t> writeCount{0};
    // The sender thread reported a printer error during the current write.
    std::atomic<Boolean> isErrorReported{0};
    // The last status number the sender thread took from the analysis
    // (job/status_numbers.h).
    std::atomic<std::uint32_t> errorCode{0};
    // The job, for the sender thread's status calls.
    std::atomic<JobContext*> jobCxt{nullptr};
};

namespace vl {
// Puts every field but the thread handle back to zero, as a new record. Only
// while no sender thread runs on the record.
void clearThreadObj(ThreadObj& threadObj);
// Stops the sender thread and waits for it to leave: a writer held in
// buffer-full printing is let go, the thread's loop ends and the thread is
// joined. Nothing happens when no thread runs.
void stopSenderThread(ThreadObj& threadObj);
}  // namespace vl

// Marks the start of a write: sets isWriting and counts the write. Does
// nothing without a record.
void startWrite2(ThreadObj* threadObj);
// The same as startWrite2.
void startWrite(ThreadObj* threadObj);
// Marks the end of a write. In buffer-full printing it first waits, in steps
// of 1 second, until the printer may take more data or the job is canceled.
// When the sender thread saw the print head cooling it pauses 1 second more.
// Returns vl::kResultThreadError when the sender thread holds a printer error
// (errorCode not 0), else vl::kResultOk (also without a record).
std::uint32_t endWrite(ThreadObj* threadObj);
