#include "job/thread_obj.h"

#include "job/canceled.h"
#include "job/status_numbers.h"
#include "job/wait_clock.h"

namespace vl {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// Pause between two looks at a full printer buffer, and after a write that
// ended while the head cools.
constexpr std::uint32_t kWriteWaitMs = 1000;

}  // namespace

void clearThreadObj(ThreadObj& threadObj) {
    threadObj.isRunning.store(0, kRelaxed);
    threadObj.isBufferFullPrinting.store(0, kRelaxed);
    threadObj.printBufferSize.store(0, kRelaxed);
    threadObj.isReadyForData.store(0, kRelaxed);
    threadObj.isWriting.store(0, kRelaxed);
    threadObj.writeCount.store(0, kRelaxed);
    threadObj.isErrorReported.store(0, kRelaxed);
    threadObj.errorCode.store(0, kRelaxed);
    threadObj.jobCxt.store(nullptr, kRelaxed);
}

void stopSenderThread(ThreadObj& threadObj) {
    threadObj.isReadyForData.store(1, kRelaxed);
    threadObj.isWriting.store(0, kRelaxed);
    threadObj.isRunning.store(0, kRelaxed);
    if (threadObj.thread.joinable()) {
        threadObj.thread.join();
    }
}

}  // namespace vl

ThreadObj::~ThreadObj() {
    vl::stopSenderThread(*this);
}

void startWrite2(ThreadObj* threadObj) {
    if (threadObj == nullptr) {
        return;
    }
    std::lock_guard lock(threadObj->mutex);
    threadObj->isWriting.store(1, vl::kRelaxed);
    threadObj->writeCount.fetch_add(1, vl::kRelaxed);
}

void startWrite(ThreadObj* threadObj) {
    startWrite2(threadObj);
}

std::uint32_t endWrite(ThreadObj* threadObj) {
    if (threadObj == nullptr) {
        return vl::kResultOk;
    }
    {
        std::lock_guard lock(threadObj->mutex);
        // The writer sent the chunk that fills the printer's buffer: hold it
        // until the sender thread sees the printer print the buffer out. A
        // canceled job is let go at the next look, within one pause.
        while (threadObj->isBufferFullPrinting.load(vl::kRelaxed) != 0 &&
               threadObj->isReadyForData.load(vl::kRelaxed) == 0 && !isCanceled()) {
            vl::sleepMs(vl::kWriteWaitMs);
        }
        threadObj->isWriting.store(0, vl::kRelaxed);
    }
    const std::uint32_t errorCode = threadObj->errorCode.load(vl::kRelaxed);
    if (errorCode == vl::kErrorCooling) {
        vl::sleepMs(vl::kWriteWaitMs);
    }
    return errorCode != vl::kStatusNone ? vl::kResultThreadError : vl::kResultOk;
}
