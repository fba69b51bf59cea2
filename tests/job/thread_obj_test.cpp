/*
 * Checks the guard that brackets each write to the printer, and the ThreadObj record it shares
 * with the sender thread. startWrite or startWrite2 comes before a write and endWrite after it,
 * which returns what the thread has reported. Most tests run no thread: they set the atomic fields
 * themselves, and a fake clock counts the sleeps and changes fields through its hook, so waits
 * take no real time. The last test starts a real thread to check that the record stops and joins
 * it.
 */
#include "job/thread_obj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "job/canceled.h"
#include "job/status_numbers.h"
#include "support/fake_clock.h"

namespace {

// gCanceled is process-wide; every test that sets it puts it back.
struct CancelReset {
    // A destructor also runs when an ASSERT leaves the test early, so a cancellation cannot leak
    // into the next test.
    ~CancelReset() { gCanceled.store(0); }
};

TEST(WriteGuard, WithoutARecordDoesNothingAndNeverWaits) {
    vltest::FakeClock clock;
    startWrite2(nullptr);
    startWrite(nullptr);
    EXPECT_EQ(endWrite(nullptr), vl::kResultOk);
    EXPECT_EQ(clock.sleepCount(), 0);
}

TEST(WriteGuard, MarksEachWriteAndCountsIt) {
    vltest::FakeClock clock;
    ThreadObj obj;
    startWrite2(&obj);
    EXPECT_EQ(obj.isWriting.load(), 1);
    // Starting a write adds one and ending it does not take it back, so the count reads 2 after
    // the second start.
    EXPECT_EQ(obj.writeCount.load(), 1u);
    EXPECT_EQ(endWrite(&obj), vl::kResultOk);
    EXPECT_EQ(obj.isWriting.load(), 0);
    startWrite(&obj);
    EXPECT_EQ(obj.writeCount.load(), 2u) << "the sender thread tells writes apart by the count";
    EXPECT_EQ(endWrite(&obj), vl::kResultOk);
    EXPECT_EQ(clock.sleepCount(), 0) << "a ready printer costs no time";
}

TEST(WriteGuard, ReportsTheSenderThreadsErrorAndPausesOnlyForCooling) {
    struct Case {
        const char* why;
        std::uint32_t errorCode;
        std::uint32_t result;
        int sleeps;
    };
    const Case cases[] = {
        {"no error", vl::kStatusNone, vl::kResultOk, 0},
        {"cover open is handed back", 10, vl::kResultThreadError, 0},
        {"cooling head: one more second before the next write", vl::kErrorCooling,
         vl::kResultThreadError, 1},
        {"a phase event is not 0 either", vl::kEventEditingPhase, vl::kResultThreadError, 0},
    };
    for (const Case& c : cases) {
        vltest::FakeClock clock;
        ThreadObj obj;
        // Stored before the write begins, as the sender thread would do it while watching the
        // printer.
        obj.errorCode.store(c.errorCode);
        startWrite2(&obj);
        EXPECT_EQ(endWrite(&obj), c.result) << c.why;
        EXPECT_EQ(clock.sleepCount(), c.sleeps) << c.why;
        // Ties the sleeps to their length: one sleep must be exactly 1000 ms, and no sleep must
        // leave the clock at 0.
        EXPECT_EQ(clock.nowMs(), 1000u * static_cast<unsigned>(c.sleeps)) << c.why;
        EXPECT_EQ(obj.isWriting.load(), 0) << c.why;
    }
}

TEST(WriteGuard, HoldsTheWriterWhileThePrinterBufferIsFull) {
    vltest::FakeClock clock;
    ThreadObj obj;
    obj.isBufferFullPrinting.store(1);
    obj.isReadyForData.store(0);
    // The sender thread sees the printer back in its editing phase during the
    // third second.
    clock.setSleepHook([&](std::uint64_t now) {
        if (now >= 3000) {
            obj.isReadyForData.store(1);
        }
    });
    startWrite2(&obj);
    EXPECT_EQ(endWrite(&obj), vl::kResultOk);
    EXPECT_EQ(clock.nowMs(), 3000u);
    EXPECT_EQ(obj.isWriting.load(), 0);
}

TEST(WriteGuard, ReleasesAFullBufferWaitWithinASecondOfACancellation) {
    CancelReset reset;
    vltest::FakeClock clock;
    ThreadObj obj;
    // Buffer full and never ready again: only the cancellation can end this wait, and without it
    // the test would not come back.
    obj.isBufferFullPrinting.store(1);
    obj.isReadyForData.store(0);
    std::uint64_t canceledAt = 0;
    clock.setSleepHook([&](std::uint64_t now) {
        // Matches one exact time, so the writer's sleeps have to land on 4000; the ASSERT below
        // fails if the hook never got there.
        if (now == 4000) {
            canceledAt = now;
            gCanceled.store(1);
        }
    });
    startWrite2(&obj);
    EXPECT_EQ(endWrite(&obj), vl::kResultOk);
    ASSERT_EQ(canceledAt, 4000u);
    EXPECT_LE(clock.nowMs() - canceledAt, 1000u);
    EXPECT_EQ(obj.isReadyForData.load(), 0) << "the writer leaves; the flag is the thread's";
}

TEST(WriteGuard, ACanceledJobNeverWaitsForTheBuffer) {
    CancelReset reset;
    vltest::FakeClock clock;
    ThreadObj obj;
    obj.isBufferFullPrinting.store(1);
    // Set before the write starts, so not even a first sleep is allowed, unlike a cancellation
    // that arrives during the wait.
    gCanceled.store(1);
    startWrite2(&obj);
    EXPECT_EQ(endWrite(&obj), vl::kResultOk);
    EXPECT_EQ(clock.sleepCount(), 0);
}

TEST(WriteGuard, ClearingGivesAFreshRecord) {
    ThreadObj obj;
    // The fields that the test sets get a value other than zero first, so that clearing them can
    // be seen.
    obj.isRunning.store(1);
    obj.isBufferFullPrinting.store(1);
    obj.printBufferSize.store(900);
    obj.isReadyForData.store(1);
    obj.isWriting.store(1);
    obj.writeCount.store(7);
    obj.isErrorReported.store(1);
    obj.errorCode.store(29);
    vl::clearThreadObj(obj);
    EXPECT_EQ(obj.isRunning.load(), 0);
    EXPECT_EQ(obj.isBufferFullPrinting.load(), 0);
    EXPECT_EQ(obj.printBufferSize.load(), 0u);
    EXPECT_EQ(obj.isReadyForData.load(), 0);
    EXPECT_EQ(obj.isWriting.load(), 0);
    EXPECT_EQ(obj.writeCount.load(), 0u);
    EXPECT_EQ(obj.isErrorReported.load(), 0);
    EXPECT_EQ(obj.errorCode.load(), 0u);
    EXPECT_EQ(obj.jobCxt.load(), nullptr);
}

// A record that goes while its sender thread still runs (a job ended on an
// early return) stops and joins the thread: a joinable std::thread would
// otherwise end the process.
TEST(ThreadObjRecord, GoingAwayStopsAndJoinsItsRunningThread) {
    // Declared outside the block, so it outlives both the record and the thread that writes to it.
    std::atomic<bool> left{false};
    {
        auto obj = std::make_unique<ThreadObj>();
        obj->isRunning.store(1);
        // The thread uses the record by reference, so the destructor must clear isRunning and join
        // before the fields go away.
        ThreadObj& record = *obj;
        obj->thread = std::thread([&record, &left] {
            while (record.isRunning.load() != 0) {
                std::this_thread::yield();
            }
            left.store(true);
        });
    }
    // Set as the thread's last step, so it is sure to be true here only if the record waited for
    // the thread.
    EXPECT_TRUE(left.load());
}

}  // namespace
