/*
 * Runs the waits for printer status, and the sender thread that watches a blocked write, against a
 * scripted printer and a virtual clock. A test queues replies first and then calls a wait, which
 * reads them in order; the test checks the result code, the error number, the three phase flags,
 * the text on standard error and the virtual time used. Status requests go through a fake command
 * that feeds the next prepared answer back to the printer. The cancel flag and the request globals
 * are shared by the whole process, so the fixture resets them around each test. The sender tests
 * add a second thread, and the clock must be told how many threads move it before one starts or is
 * joined.
 */
#include "transmission/status_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command/cmd_table.h"
#include "job/canceled.h"
#include "job/thread_obj.h"
#include "status/back_channel.h"
#include "status/state_reasons.h"
#include "status/status_module.h"
#include "support/descriptors.h"
#include "support/fake_clock.h"
#include "support/fake_printer.h"

namespace {

using vltest::completedReply;
using vltest::errorReply;
using vltest::notificationReply;
using vltest::phaseReply;
using vltest::requestReply;

// These are lines a CUPS filter writes to standard error. A name after STATE: sets that reason, a
// leading minus takes it back, and STATE: with no name empties the list. Tests compare the
// captured text as a whole, so the order of the lines and any repeats count too.
constexpr const char* kCoverOpen = "STATE: com.velmora-cover-open-error\n";
constexpr const char* kCooling = "STATE: com.velmora-cooling-start-report\n";
constexpr const char* kClear = "STATE:\n";
constexpr const char* kCoolingRemoved = "STATE: -com.velmora-cooling-start-report\n";
constexpr const char* kCoolingInfo =
    "INFO: The print head is cooling; printing goes on when it has cooled\n";
// A wait says what it waits for, and empties the status line when it is over.
constexpr const char* kInfoCleared = "INFO: \n";
constexpr const char* kPageEndInfo = "INFO: Waiting for the printer to finish the page\n";
constexpr const char* kNoDataInfo =
    "INFO: The printer takes no data; waiting for it to read again\n";

// Status requests the filter sent to the printer; each one brings the next
// reply of `gAnswers`.
int gRequests = 0;
// The fake command is a plain function and cannot capture the fixture, so it finds the printer
// through this pointer. It is null outside a test, and a request then queues no reply.
vltest::FakePrinter* gAnswering = nullptr;
std::vector<DeviceStatus> gAnswers;

// Request number n, counted from 0, brings gAnswers[n]. Once the answers run out the request still
// succeeds and is counted, but the printer stays silent.
std::int64_t answerRequest(TargetList, ThreadObj*) {
    if (gAnswering != nullptr && static_cast<std::size_t>(gRequests) < gAnswers.size()) {
        gAnswering->reply(gAnswers[static_cast<std::size_t>(gRequests)]);
    }
    ++gRequests;
    return 3;
}

// A bidirectional job on a scripted printer, with the waits on a virtual
// clock. Standard error is captured for the STATE: lines.
class StatusWaitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        {
            // Reasons raised by earlier tests of this process.
            vltest::CaptureFd silence(2);
            // Removing reasons can write STATE: lines. The capture ends with this block, so they
            // stay out of the text that a test captures later.
            vl::removeRaisedReasons();
        }
        module = &job.withStatusModule();
        commands.cmdStatusRequest = answerRequest;
        job.context()->cmdInfomation = &commands;
        gRequests = 0;
        gAnswering = &printer;
        gAnswers.clear();
    }
    void TearDown() override {
        // The printer is a member of the fixture and is about to be destroyed, so the global
        // pointer must not outlive it.
        gAnswering = nullptr;
        // Test-only: the cancel flag is process-wide.
        gCanceled.store(0);
    }

    // Takes the flags in the order a page raises them: printing, completed, editing. The before
    // and after arrays of the PhaseFlags cases use the same order.
    bool flags(int printing, int completed, int editing) {
        return job.info().isPrintingPhase.load() == printing &&
               job.info().isPrintCompleted.load() == completed &&
               job.info().isEditingPhase.load() == editing;
    }

    // Members are destroyed in reverse order, so the clock, declared first, outlives the job and
    // the printer.
    vltest::FakeClock clock;
    vltest::TestJob job;
    vltest::FakePrinter printer;
    StatusModule* module = nullptr;
    CmdInfomation commands;
};

// A normal page goes 256, 258, 257: {0,0,0} becomes {1,0,0}, then {1,1,0}, then {1,1,1}, which
// means ended. Completion or editing out of that order resets the three flags, so a half-seen page
// can never pass as finished, while 256 starts a new page from whatever state came before.
TEST(PhaseFlags, FollowThePrintersPhasesInOrder) {
    struct Case {
        const char* why;
        int before[3];
        std::uint32_t event;
        int after[3];
    };
    const Case cases[] = {
        {"printing starts", {0, 0, 0}, 256, {1, 0, 0}},
        {"printing again forgets completion", {1, 1, 0}, 256, {1, 0, 0}},
        {"a new page after an ended one", {1, 1, 1}, 256, {1, 0, 0}},
        {"completed while printing", {1, 0, 0}, 258, {1, 1, 0}},
        {"completed without printing clears all", {0, 0, 0}, 258, {0, 0, 0}},
        {"completed after editing clears all", {1, 1, 1}, 258, {0, 0, 0}},
        {"editing after completion ends the page", {1, 1, 0}, 257, {1, 1, 1}},
        {"editing without completion clears all", {1, 0, 0}, 257, {0, 0, 0}},
        {"editing alone clears all", {0, 0, 0}, 257, {0, 0, 0}},
        {"other numbers change nothing", {1, 0, 0}, 10, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        // A new job for each case keeps the flags of one case from leaking into the next.
        vltest::TestJob job;
        JobInfomation& info = job.info();
        info.isPrintingPhase.store(static_cast<Boolean>(c.before[0]));
        info.isPrintCompleted.store(static_cast<Boolean>(c.before[1]));
        info.isEditingPhase.store(static_cast<Boolean>(c.before[2]));
        vl::updatePhaseFlags(info, c.event);
        EXPECT_EQ(info.isPrintingPhase.load(), c.after[0]) << c.why;
        EXPECT_EQ(info.isPrintCompleted.load(), c.after[1]) << c.why;
        EXPECT_EQ(info.isEditingPhase.load(), c.after[2]) << c.why;
    }
}

// The second argument chooses whether a request is sent first. With a request, the one-second
// pause comes before the read; without one, the read comes first and the pause only follows an
// empty read. That gives one second per call here, so the clock shows 1000, 2000 and 3000.
TEST_F(StatusWaitTest, GetPrinterStatusRequestsWaitsAndRetriesOnce) {
    gAnswers = {errorReply(0, 0x10)};
    EXPECT_EQ(getPrinterStatus(job.context(), 1), vl::kResultOk);
    EXPECT_EQ(gRequests, 1);
    EXPECT_EQ(clock.nowMs(), 1000u) << "the printer is given a second to answer";
    EXPECT_EQ(module->errorInfo2, 0x10);

    printer.noAnswer();
    printer.reply(phaseReply(1));
    EXPECT_EQ(getPrinterStatus(job.context(), 0), vl::kResultOk) << "the second read brings it";
    EXPECT_EQ(clock.nowMs(), 2000u);

    // Both reads come back empty, and the call gives up after the second instead of trying on.
    printer.noAnswer(2);
    EXPECT_EQ(getPrinterStatus(job.context(), 0), vl::kResultNoStatus);
    EXPECT_EQ(clock.nowMs(), 3000u);

    // Only a call that sends a request needs the command table, hence the 1 in the next call.
    job.context()->cmdInfomation = nullptr;
    EXPECT_EQ(getPrinterStatus(job.context(), 1), vl::kResultFailed) << "the request failed";
    EXPECT_EQ(getPrinterStatus(nullptr, 0), vl::kResultMissingArgument);
    // Detaching the job information comes last because the checks above depend on it.
    jobCxtSetJobInfomation(job.context(), nullptr);
    EXPECT_EQ(getPrinterStatus(job.context(), 0), vl::kResultFailed);
}

// Hundreds of replies queued up while the filter was not reading (a long
// blocked write): after a request the newest state counts at once, not one
// stale reply a second; the phases among them still count in order.
TEST_F(StatusWaitTest, ARequestReadsTheBacklogAndActsOnTheNewest) {
    // The 600 editing events come without a completion and leave the flags at zero. The error
    // after them is out of date by the time it is read and must not be acted on. The events 256,
    // 258 and 257 then take the flags to {1,1,1}, and the final reply, the newest state, lets the
    // wait succeed.
    std::vector<DeviceStatus> backlog;
    for (int i = 0; i < 600; ++i) {
        backlog.push_back(phaseReply(0));
    }
    backlog.push_back(errorReply(0, 0x10));
    backlog.push_back(phaseReply(1));
    backlog.push_back(completedReply());
    backlog.push_back(phaseReply(0));
    backlog.push_back(requestReply(10, 62));
    // Joined as a pipe joins them, 16 to a read.
    for (std::size_t at = 0; at < backlog.size(); at += 16) {
        // The 605 replies go out as 37 blocks of 16 and a last one of 13; min keeps that last
        // block inside the vector.
        const std::size_t count = std::min<std::size_t>(16, backlog.size() - at);
        printer.send(&backlog[at], count * sizeof(DeviceStatus));
    }
    EXPECT_EQ(waitNoErr(job.context(), 1), vl::kResultOk);
    EXPECT_EQ(gRequests, 1) << "the answer to the first request was in the backlog";
    EXPECT_EQ(clock.nowMs(), 1000u);
    EXPECT_TRUE(flags(1, 1, 1)) << "the page's phases, in order";
    EXPECT_FALSE(printer.hasUnread());
}

TEST_F(StatusWaitTest, APageEndsOnPrintingCompletedAndEditingInOrder) {
    printer.reply(phaseReply(1));
    printer.reply(completedReply());
    printer.reply(phaseReply(0));
    vltest::CaptureFd err(2);
    // The start value is one the wait would not produce, so reading 0 afterwards proves that the
    // wait stored the number itself.
    std::uint32_t number = 0xDEAD;
    EXPECT_EQ(waitEditPhase(job.context(), &number), vl::kResultOk);
    EXPECT_EQ(number, 0u);
    EXPECT_TRUE(flags(1, 1, 1));
    EXPECT_EQ(err.text(), "") << "phase events are no printer errors";
}

// The first 256 gives {1,0,0}, and 257 without a completion drops it to {0,0,0}. Only the second
// round, 256, 258, 257, reaches {1,1,1}, so the wait has to read all five replies.
TEST_F(StatusWaitTest, EditingBeforeCompletionStartsThePageOver) {
    printer.reply(phaseReply(1));
    printer.reply(phaseReply(0));
    printer.reply(phaseReply(1));
    printer.reply(completedReply());
    printer.reply(phaseReply(0));
    std::uint32_t number = 0xDEAD;
    EXPECT_EQ(waitEditPhase(job.context(), &number), vl::kResultOk);
    EXPECT_FALSE(printer.hasUnread()) << "256, 257 did not end the page";
    EXPECT_TRUE(flags(1, 1, 1));
}

TEST_F(StatusWaitTest, AnEndedPageIsNotWaitedFor) {
    job.info().isPrintingPhase.store(1);
    job.info().isPrintCompleted.store(1);
    job.info().isEditingPhase.store(1);
    // This error would make the wait fail if it were read. That it is still unread afterwards
    // shows the flags alone decided the result.
    printer.reply(errorReply(0, 0x10));
    std::uint32_t number = 0xDEAD;
    EXPECT_EQ(waitEditPhase(job.context(), &number), vl::kResultOk);
    EXPECT_EQ(number, 0u);
    EXPECT_TRUE(printer.hasUnread());
}

// Sixteen empty reads take 8 seconds, so a read without an answer costs half a second. Each gap
// stays below the 10-second limit, but the two add up to 16 seconds; a timer that ran on from the
// start of the wait would have expired at 10.
TEST_F(StatusWaitTest, EachPhaseEventRestartsThePageEndTimer) {
    job.info().pageEndWaitTimeOut = 10000;
    printer.reply(phaseReply(1));
    printer.noAnswer(16);  // 8 seconds of silent status reads
    printer.reply(completedReply());
    printer.noAnswer(16);
    printer.reply(phaseReply(0));
    std::uint32_t number = 0xDEAD;
    EXPECT_EQ(waitEditPhase(job.context(), &number), vl::kResultOk);
    EXPECT_EQ(clock.nowMs(), 16000u) << "longer than one time-out, shorter than each gap";
}

TEST_F(StatusWaitTest, ASilentPrinterTimesTheWaitOut) {
    struct Case {
        const char* why;
        std::uint32_t action;
        int canceled;
        const char* line;
    };
    const Case cases[] = {
        {"the model only gives up on the page", 0, 0, ""},
        {"time-out action 2 reports and cancels", vl::kTimeOutActionCancel, 1,
         "STATE: com.velmora-communication-error\n"},
    };
    printer.hangUp();
    for (const Case& c : cases) {
        // The second case would otherwise depend on the flag left by the first, and a wait that
        // finds it set returns canceled at once.
        gCanceled.store(0);
        job.info().timeOutAction = c.action;
        // The clock runs on from case to case, so the time is measured from here and not from
        // zero.
        const std::uint64_t start = clock.nowMs();
        vltest::CaptureFd err(2);
        std::uint32_t number = 0xDEAD;
        EXPECT_EQ(waitEditPhase(job.context(), &number), vl::kResultTimeOut) << c.why;
        EXPECT_EQ(number, vl::kErrorCommunication) << c.why;
        EXPECT_EQ(clock.nowMs() - start, 300000u) << c.why << ": the default time-out";
        EXPECT_EQ(gCanceled.load(), c.canceled) << c.why;
        EXPECT_EQ(err.text(), kPageEndInfo + std::string(c.line) + kInfoCleared) << c.why;
    }
}

// A real error ends the wait before the page is complete, and its number is handed to the caller.
// The exact text also shows that no page-end message was printed on the way.
TEST_F(StatusWaitTest, APrinterErrorEndsThePageWait) {
    printer.reply(phaseReply(1));
    printer.reply(errorReply(0, 0x10));
    vltest::CaptureFd err(2);
    std::uint32_t number = 0;
    EXPECT_EQ(waitEditPhase(job.context(), &number), vl::kResultFailed);
    EXPECT_EQ(number, 10u);
    EXPECT_EQ(err.text(), kCoverOpen);
}

// The first cooling notice starts a nested wait that looks again every 3 seconds: still cooling at
// 3, cooled at 6. The page wait then goes on with the flags it had, so the editing event behind
// the notices still completes the page.
TEST_F(StatusWaitTest, TheHeadCoolsDuringThePageWait) {
    printer.reply(phaseReply(1));
    printer.reply(completedReply());
    printer.reply(notificationReply(0x03));
    printer.reply(notificationReply(0x03));  // still cooling after 3 seconds
    printer.reply(notificationReply(0x04));  // cooled after 6
    printer.reply(phaseReply(0));
    vltest::CaptureFd err(2);
    std::uint32_t number = 0xDEAD;
    EXPECT_EQ(waitEditPhase(job.context(), &number), vl::kResultOk);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(clock.nowMs(), 6000u);
    EXPECT_EQ(err.text(), std::string(kCooling) + kCoolingInfo + kClear + kCoolingRemoved +
                              kInfoCleared + kClear);
}

// One queued reply serves all three waits. It stays unread and no request goes out, which shows
// that the cancel flag is tested before the printer is touched.
TEST_F(StatusWaitTest, WaitsEndAtOnceWhenTheJobIsCanceled) {
    gCanceled.store(1);
    printer.reply(phaseReply(1));
    std::uint32_t number = 0;
    EXPECT_EQ(waitEditPhase(job.context(), &number), vl::kResultCanceled);
    EXPECT_EQ(waitCooling(job.context(), &number), vl::kResultCanceled);
    EXPECT_EQ(waitNoErr(job.context(), 1), vl::kResultCanceled);
    EXPECT_EQ(gRequests, 0);
    EXPECT_TRUE(printer.hasUnread());
}

// The wait returns OK in both cases, because cooling is over either way; the caller must look at
// the number to learn whether another error, here 10, took its place. A phase event does not end
// the wait but still moves the flags. Called directly, the wait prints no STATE: line for cooling
// itself.
TEST_F(StatusWaitTest, CoolingEndsOnNoErrorOrAnotherError) {
    struct Case {
        const char* why;
        std::vector<DeviceStatus> script;
        std::uint32_t number;
        std::uint64_t elapsed;
        std::string lines;
        int printing;
    };
    const Case cases[] = {
        {"cooled after two looks",
         {notificationReply(0x03), notificationReply(0x04)},
         0,
         6000,
         std::string(kCoolingInfo) + kClear + kInfoCleared,
         0},
        {"a phase event on the way is noted",
         {phaseReply(1), errorReply(0, 0x10)},
         10,
         6000,
         std::string(kCoolingInfo) + kCoverOpen + kInfoCleared,
         1},
    };
    for (const Case& c : cases) {
        // The second case expects the printing flag to be raised by its own phase event, so it
        // must start lowered.
        job.info().isPrintingPhase.store(0);
        for (const DeviceStatus& reply : c.script) {
            printer.reply(reply);
        }
        const std::uint64_t start = clock.nowMs();
        vltest::CaptureFd err(2);
        std::uint32_t number = 0xDEAD;
        EXPECT_EQ(waitCooling(job.context(), &number), vl::kResultOk) << c.why;
        EXPECT_EQ(number, c.number) << c.why;
        EXPECT_EQ(clock.nowMs() - start, c.elapsed) << c.why << ": one look every 3 seconds";
        EXPECT_EQ(err.text(), c.lines) << c.why;
        EXPECT_EQ(job.info().isPrintingPhase.load(), c.printing) << c.why;
    }
}

// No time-out action is set here, and the job is canceled all the same. The clock is compared with
// at least 30 seconds because the wait looks at intervals and may notice the limit late.
TEST_F(StatusWaitTest, CoolingThatNeverEndsCancelsTheJob) {
    job.info().connectionTimeOut = 30000;
    printer.hangUp();
    std::uint32_t number = 0;
    EXPECT_EQ(waitCooling(job.context(), &number), vl::kResultTimeOut);
    EXPECT_EQ(number, vl::kErrorCommunication);
    EXPECT_EQ(gCanceled.load(), 1);
    EXPECT_GE(clock.nowMs(), 30000u);
}

TEST_F(StatusWaitTest, WaitNoErrReportsEveryErrorUntilThePrinterIsReady) {
    // Each request brings one answer. The first error prints its reason and the waiting message;
    // the phase event does not end the wait; the same error again repeats only the reason; the
    // fourth answer ends the wait and empties the status line.
    gAnswers = {errorReply(0, 0x10), phaseReply(1), errorReply(0, 0x10), requestReply(10, 62)};
    vltest::CaptureFd err(2);
    EXPECT_EQ(waitNoErr(job.context(), 1), vl::kResultOk);
    EXPECT_EQ(gRequests, 4);
    EXPECT_EQ(err.text(), std::string(kCoverOpen) +
                              "INFO: Waiting for the printer to be ready (cover open error)\n" +
                              kCoverOpen + kInfoCleared)
        << "phase events are ignored; the wait is told once per error";
}

TEST_F(StatusWaitTest, WaitNoErrTimesOutAndCancels) {
    printer.hangUp();
    EXPECT_EQ(waitNoErr(job.context(), 0), vl::kResultTimeOut);
    EXPECT_EQ(gCanceled.load(), 1);
    EXPECT_GE(clock.nowMs(), 600000u) << "the default connection time-out";
    EXPECT_EQ(waitNoErr(nullptr, 0), vl::kResultMissingArgument);
}

// Success clears the phase flags and marks the page as confirmed. An error leaves the flags as
// they stood and the page unconfirmed. When the job is one-way or page ends are not watched, the
// call returns 0 without reading, so the queued event must still be there.
TEST_F(StatusWaitTest, ThePageEndWaitOnlyWatchesWhenAsked) {
    struct Case {
        const char* why;
        Boolean bidi, monitor;
        std::vector<DeviceStatus> script;
        std::uint32_t result;
        bool read;
        int flagsAfter;
        Boolean confirmed;  // the page counts as printed: never to be sent again
    };
    const Case cases[] = {
        {"a confirmed page", 1, 1, {phaseReply(1), completedReply(), phaseReply(0)}, 0, true, 0, 1},
        {"an error keeps the flags", 1, 1, {phaseReply(1), errorReply(0, 0x10)}, 336, true, 1, 0},
        {"page ends not watched", 1, 0, {phaseReply(1)}, 0, false, 0, 0},
        {"a one-way job", 0, 1, {phaseReply(1)}, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        vltest::FakePrinter fresh;
        job.context()->isBidiPrinting = c.bidi;
        job.context()->isMonitorPageEnd = c.monitor;
        // The cases share one job and one status module, so the flags, the confirmation and the
        // closed mark are set back before each new printer is used.
        vl::clearPhaseFlags(job.info());
        job.info().isPagePrintConfirmed = 0;
        module->communication->isClosed = 0;
        for (const DeviceStatus& reply : c.script) {
            fresh.reply(reply);
        }
        vltest::CaptureFd err(2);
        EXPECT_EQ(waitEndPage(job.context()), c.result) << c.why;
        EXPECT_EQ(fresh.hasUnread(), !c.read) << c.why;
        EXPECT_EQ(job.info().isPrintingPhase.load(), c.flagsAfter) << c.why;
        EXPECT_EQ(job.info().isEditingPhase.load(), 0) << c.why;
        EXPECT_EQ(job.info().isPagePrintConfirmed, c.confirmed) << c.why;
    }
}

// The sender thread beside a writer played by the test: both move the
// virtual clock, so a write "blocks" for exactly as long as the test sleeps.
class SenderThreadTest : public StatusWaitTest {
  protected:
    // The clock has to expect two threads before the second one exists, or the sender could move
    // time ahead of the test. A failed ASSERT leaves only this helper, not the test that called
    // it.
    void startSender() {
        clock.setParticipants(2);
        ASSERT_EQ(threadStart(job.context(), &obj), vl::kResultOk);
        ASSERT_TRUE(obj.thread.joinable());
    }
    void endSender() {
        // This comes before threadEnd because the test thread stops sleeping on the clock while it
        // waits for the sender to finish, and the sender must then be able to move time alone.
        clock.setParticipants(1);
        EXPECT_EQ(threadEnd(&obj), vl::kResultOk);
        EXPECT_FALSE(obj.thread.joinable());
        EXPECT_EQ(obj.errorCode.load(), 0u) << "the thread leaves no error behind";
    }
    // One write that the printer holds for `ms` milliseconds.
    std::uint32_t blockedWrite(std::uint32_t ms) {
        // The sender sees a write in progress from here until endWrite, which also hands back an
        // error that the sender reported in between.
        startWrite2(&obj);
        clock.sleepMs(ms);
        return endWrite(&obj);
    }

    ThreadObj obj;
};

// A one-way job and missing arguments count as success without a thread, so callers need no
// special case. Ending is harmless for a thread that never started, and may be repeated.
TEST_F(SenderThreadTest, OnlyBidirectionalJobsGetOne) {
    job.context()->isBidiPrinting = 0;
    EXPECT_EQ(threadStart(job.context(), &obj), vl::kResultOk);
    EXPECT_FALSE(obj.thread.joinable());
    EXPECT_EQ(threadStart(nullptr, &obj), vl::kResultOk);
    EXPECT_EQ(threadStart(job.context(), nullptr), vl::kResultOk);
    EXPECT_EQ(threadEnd(&obj), vl::kResultOk) << "a thread that never started";
    EXPECT_EQ(threadEnd(&obj), vl::kResultOk);
    EXPECT_EQ(threadEnd(nullptr), vl::kResultOk);
}

TEST_F(SenderThreadTest, StartsWithAFreshRecord) {
    job.context()->bufferFullPrinting = 1;
    job.context()->printBufferSize = 900;
    // Leftovers from an earlier run are planted so that the checks below prove threadStart resets
    // the record, and does not just find it clean.
    obj.errorCode.store(10);
    obj.isErrorReported.store(1);
    obj.writeCount.store(5);
    startSender();
    EXPECT_EQ(obj.isRunning.load(), 1);
    EXPECT_EQ(obj.isReadyForData.load(), 1);
    EXPECT_EQ(obj.isBufferFullPrinting.load(), 1);
    EXPECT_EQ(obj.printBufferSize.load(), 900u);
    EXPECT_EQ(obj.isErrorReported.load(), 0);
    EXPECT_EQ(obj.writeCount.load(), 0u);
    EXPECT_EQ(obj.jobCxt.load(), job.context());
    endSender();
    EXPECT_EQ(obj.isRunning.load(), 0);
}

TEST_F(SenderThreadTest, AWriteBlockedForThreeSecondsIsLeftAlone) {
    printer.reply(errorReply(0, 0x10));
    printer.hangUp();
    vltest::CaptureFd err(2);
    startSender();
    EXPECT_EQ(blockedWrite(3000), vl::kResultOk);
    // One more virtual second gives the sender the chance to look late, which would show as a
    // status read.
    clock.sleepMs(1000);
    endSender();
    EXPECT_TRUE(printer.hasUnread()) << "no status was read";
    EXPECT_EQ(err.text(), "");
}

// Together with the 3-second test this puts the first look somewhere after 3 and no later than 6
// seconds of blocking.
TEST_F(SenderThreadTest, AWriteBlockedForSixSecondsMakesTheThreadLook) {
    printer.reply(requestReply(10, 62));
    printer.hangUp();
    vltest::CaptureFd err(2);
    startSender();
    EXPECT_EQ(blockedWrite(6000), vl::kResultOk);
    clock.sleepMs(1000);
    endSender();
    EXPECT_FALSE(printer.hasUnread()) << "the status was read";
    EXPECT_EQ(err.text(), std::string(kNoDataInfo) + kClear + kInfoCleared)
        << "a printer without error clears the report";
}

// The first look, by 6 seconds at the latest, finds the cooling notice, and the cooling wait reads
// the next one 3 seconds later, so both fit into 12 seconds. The output is that of cooling during
// a page wait, set between the no-data message and the line that empties it.
TEST_F(SenderThreadTest, CoolingDuringABlockedWriteIsReportedWaitedOutAndCleared) {
    printer.reply(notificationReply(0x03));
    printer.reply(notificationReply(0x04));
    printer.hangUp();
    vltest::CaptureFd err(2);
    startSender();
    EXPECT_EQ(blockedWrite(12000), vl::kResultOk);
    clock.sleepMs(1000);
    endSender();
    EXPECT_EQ(err.text(), std::string(kNoDataInfo) + kCooling + kCoolingInfo + kClear +
                              kCoolingRemoved + kInfoCleared + kClear + kInfoCleared);
}

// Two errors are queued because the sender looks twice: by 6 seconds at the latest, and again 5
// seconds later, still within the 12-second write.
TEST_F(SenderThreadTest, APrinterErrorIsReportedAndHandedToTheWriter) {
    printer.reply(errorReply(0, 0x10));
    printer.reply(errorReply(0, 0x10));
    printer.hangUp();
    vltest::CaptureFd err(2);
    startSender();
    EXPECT_EQ(blockedWrite(12000), vl::kResultThreadError);
    // The error has to be checked before endSender, which expects the code to be back at 0 once
    // the thread has ended.
    EXPECT_EQ(obj.isErrorReported.load(), 1);
    EXPECT_EQ(obj.errorCode.load(), 10u);
    endSender();
    EXPECT_EQ(err.text(), std::string(kNoDataInfo) + kCoverOpen + kInfoCleared + kNoDataInfo +
                              kCoverOpen + kInfoCleared)
        << "a persisting error is reported again 5 seconds later";
}

// Events read during a blocked write count for the page as well; otherwise a later page-end wait
// would miss that printing had started.
TEST_F(SenderThreadTest, PhaseEventsDuringAWriteMoveTheFlags) {
    printer.reply(phaseReply(1));
    printer.hangUp();
    startSender();
    EXPECT_EQ(blockedWrite(8000), vl::kResultOk);
    endSender();
    EXPECT_TRUE(flags(1, 0, 0));
}

TEST_F(SenderThreadTest, ABlockedWriteTimesOutAndCancels) {
    job.info().connectionTimeOut = 20000;
    printer.hangUp();
    // The write never ends by itself; the sender thread alone moves time.
    clock.setParticipants(1);
    ASSERT_EQ(threadStart(job.context(), &obj), vl::kResultOk);
    startWrite2(&obj);
    // This loop waits in real time for the sender to cancel. The bound of 10000 rounds makes a
    // time-out that never comes fail the test instead of hanging it.
    for (int look = 0; look < 10000 && gCanceled.load() == 0; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(gCanceled.load(), 1);
    endWrite(&obj);
    endSender();
    EXPECT_GE(clock.nowMs(), 20000u);
}

// endWrite returns only when the sender has set the ready flag again, and the sender does that
// after the page's full sequence 256, 258, 257. One event fewer would not complete the page.
TEST_F(SenderThreadTest, AFullPrinterBufferHoldsTheWriterUntilItIsPrinted) {
    job.context()->bufferFullPrinting = 1;
    job.context()->printBufferSize = 900;
    printer.reply(phaseReply(1));
    printer.reply(completedReply());
    printer.reply(phaseReply(0));
    startSender();
    startWrite2(&obj);
    // The flag is lowered before endWrite because that call decides by it whether to hold the
    // writer.
    obj.isReadyForData.store(0);  // this chunk fills the printer's buffer
    endWrite(&obj);
    EXPECT_EQ(obj.isReadyForData.load(), 1);
    EXPECT_FALSE(printer.hasUnread()) << "released by the editing phase";
    EXPECT_EQ(obj.isWriting.load(), 0);
    endSender();
}

TEST_F(SenderThreadTest, ACancellationReleasesAFullBufferWaitWithinASecond) {
    job.context()->bufferFullPrinting = 1;
    job.context()->printBufferSize = 900;
    // With no replies queued, no editing phase can release the writer, so the cancellation has to.
    printer.hangUp();
    std::atomic<std::uint64_t> canceledAt{0};
    // Both threads may run the hook, so the exchange from 0 lets only the first sleep at or past
    // 7500 ms record its time and cancel. A failed exchange overwrites the expected value, hence
    // the fresh local on each call.
    clock.setSleepHook([&](std::uint64_t now) {
        std::uint64_t none = 0;
        if (now >= 7500 && canceledAt.compare_exchange_strong(none, now)) {
            gCanceled.store(1);
        }
    });
    startSender();
    startWrite2(&obj);
    obj.isReadyForData.store(0);
    endWrite(&obj);
    const std::uint64_t releasedAt = clock.nowMs();
    // If the hook had never fired, the subtraction below would measure from zero. The values are
    // unsigned, so a release before the cancellation would wrap to a huge number and fail too.
    ASSERT_NE(canceledAt.load(), 0u);
    EXPECT_LE(releasedAt - canceledAt.load(), 1000u);
    endSender();
    // The hook refers to a local variable, so it is removed before that goes out of scope, and
    // only after the sender thread has ended.
    clock.setSleepHook(nullptr);
}

}  // namespace
