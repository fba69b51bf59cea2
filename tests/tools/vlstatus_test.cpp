// vlstatus: the words for a status record, and the program against the
// filter's own status-monitor FIFO (a model name unique to the run).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "status/status_fifo.h"
#include "support/support.h"
#include "vlstatus/status_words.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Fixes the head bytes, series and model codes and lets the caller choose only the medium. The
// report type, phase, notification and error bytes keep the defaults of DeviceStatus; a bare
// record(11, 62, 29) is expected to read as an answer to a status request without errors, so the
// tables below depend on those defaults.
DeviceStatus record(std::uint8_t type, std::uint8_t width, std::uint8_t length) {
    DeviceStatus r;
    r.head[0] = 0x80;
    r.head[1] = 0x20;
    r.seriesCode = 'R';
    r.modelCode = 'K';
    r.mediaType = type;
    r.mediaWidth = width;
    r.mediaLength = length;
    return r;
}

// Whole lists are compared, so the order and number of lines count too: report, medium, then a
// phase or notice where the report type has one, and errors last.
TEST(StatusWords, TellTheReportTheMediumAndThePhase) {
    struct Case {
        DeviceStatus r;
        Lines words;
        const char* why;
    };
    DeviceStatus printing = record(11, 62, 29);
    printing.statusType = 6;
    printing.phaseType = 1;
    // phaseType stays at its default here, which is expected to read as the editing phase; with
    // phaseType 1 the same report type 6 reads as printing.
    DeviceStatus editing = record(10, 62, 0);
    editing.statusType = 6;
    // The phase line of this case comes from report type 1 alone, as no phase type is set.
    DeviceStatus completed = record(1, 12, 0);
    completed.statusType = 1;
    DeviceStatus cooling = record(10, 62, 0);
    cooling.statusType = 5;
    cooling.notification = 0x03;
    // A copy of the cooling record, so that only the notification value, 0x03 against 0x04, can
    // turn "started" into "finished".
    DeviceStatus cooled = cooling;
    cooled.notification = 0x04;
    // Width 0 reads as "width unknown" for this medium, while media type 0 with the same width is
    // just "none loaded".
    DeviceStatus odd = record(42, 0, 0);
    odd.statusType = 9;
    const Case cases[] = {
        {record(11, 62, 29),
         {"report: answer to a status request", "media: die-cut labels, 62 mm wide, 29 mm long",
          "errors: none"},
         "a die-cut label has a length"},
        {printing,
         {"report: phase change", "media: die-cut labels, 62 mm wide, 29 mm long",
          "phase: printing", "errors: none"},
         "phase 1"},
        {editing,
         {"report: phase change", "media: continuous roll, 62 mm wide",
          "phase: editing (ready for the next page)", "errors: none"},
         "a continuous roll has no length"},
        {completed,
         {"report: printing completed", "media: laminated tape, 12 mm wide",
          "phase: printing completed", "errors: none"},
         "a tape printer's medium"},
        {cooling,
         {"report: notification", "media: continuous roll, 62 mm wide",
          "notice: head cooling started", "errors: none"},
         "bits 0-1 of the notification"},
        {cooled,
         {"report: notification", "media: continuous roll, 62 mm wide",
          "notice: head cooling finished", "errors: none"},
         "bit 2"},
        {record(0, 0, 0),
         {"report: answer to a status request", "media: none loaded", "errors: none"},
         "media type 0"},
        {record(255, 12, 0),
         {"report: answer to a status request", "media: wrong cassette", "errors: none"},
         "media type 255"},
        {odd,
         {"report: unknown kind 9", "media: media type 42, width unknown", "errors: none"},
         "values the printer is not known to send are shown as numbers"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vlstatus::describeStatus(c.r, "RV-316K"), c.words) << c.why;
    }
}

// The model is part of each case because it can change the text: 0x01 in the second error byte is
// a paper size error on the RV-316K but a cassette size error on the LX-50.
TEST(StatusWords, NameEachErrorByTheFiltersTextTheOneItActsOnFirst) {
    struct Case {
        std::uint8_t error1, error2;
        const char* model;
        Lines errors;
        const char* why;
    };
    const Case cases[] = {
        {0x00, 0x10, "RV-316K", {"error: cover open error"}, "one bit"},
        // The filter acts on cover open before no paper (its rule order),
        // although no paper is the lower bit.
        {0x01,
         0x10,
         "RV-316K",
         {"error: cover open error", "error: no paper in cassette error"},
         "two errors at once"},
        {0x00, 0x01, "RV-316K", {"error: paper size error"}, "label-roll printers: paper size"},
        {0x00, 0x01, "LX-50", {"error: cassette size error"}, "tape printers: cassette"},
        // Two bits with one meaning are told once.
        {0x20, 0x04, "RV-316K", {"error: communication error"}, "bits of one error"},
        {0x80, 0x00, "RV-316K", {"error: error 14 (no text)"}, "an error without a text"},
        {0x00, 0x08, "RV-316K", {"errors: none (error bits 00/08)"}, "a bit that is no error"},
        {0x00, 0x20, "RV-316K", {"error: head too hot error"}, "the last rule"},
    };
    for (const Case& c : cases) {
        DeviceStatus r = record(11, 62, 29);
        r.statusType = 2;
        r.errorInfo1 = c.error1;
        r.errorInfo2 = c.error2;
        Lines words = vlstatus::describeStatus(r, c.model);
        // Drops the report and media lines, which are the same in every case. Report type 2 adds
        // no phase or notice line, so what is left is the error text. At least two lines must
        // exist, or the range would run past the end.
        words.erase(words.begin(), words.begin() + 2);
        EXPECT_EQ(words, c.errors) << c.why;
    }
}

// The vlstatus program against a status-monitor FIFO the filter's own code
// makes, under a model name no other run uses.
class VlStatusProgram : public testing::Test {
  protected:
    // Runs after each test, even when a failed ASSERT leaves it early. Some tests never start the
    // thread and the last one has already shut it down, so this call must also work with nothing
    // running.
    void TearDown() override { ShutdownCommThread2(); }

    // Returns only when the program has ended, so anything that must happen while it runs needs a
    // thread of its own.
    vltest::ProgramResult run(const std::vector<std::string>& args) {
        std::vector<std::string> all = {(fs::path(VL_BIN_DIR) / "vlstatus").string()};
        all.insert(all.end(), args.begin(), args.end());
        return vltest::runProgram(all);
    }

    // The process id keeps parallel runs apart, but tests within one process share the name, so
    // each has to leave nothing behind at the FIFO's path.
    const std::string model_ = "vlstatus-test-" + std::to_string(getpid());
};

// Exit status 1 means a usable name with nothing to show; 2 means the arguments themselves were
// refused.
TEST_F(VlStatusProgram, SaysSoWhenNoJobRunsOrTheNameCannotBeOne) {
    const vltest::ProgramResult none = run({model_});
    EXPECT_EQ(none.exitStatus, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no job is printing on a " + model_), std::string::npos) << none.err;

    for (const char* bad : {"../etc", ".", ""}) {
        const vltest::ProgramResult r = run({bad});
        EXPECT_EQ(r.exitStatus, 2) << bad;
        EXPECT_NE(r.err.find("is no model name"), std::string::npos) << r.err;
    }
    EXPECT_EQ(run({}).exitStatus, 2);
    EXPECT_EQ(run({model_, "--fast"}).exitStatus, 2);
}

TEST_F(VlStatusProgram, RefusesAPathThatIsNoFifo) {
    const fs::path path = vlstatus::statusFifoPath(model_);
    // An ordinary file with content could be opened and read, so only a check of the file's kind
    // can refuse it.
    ASSERT_TRUE(vltest::writeFile(path, std::string(32, '\0')));
    const vltest::ProgramResult r = run({model_});
    // Removed before the checks, so that a failed expectation leaves no file for a later test.
    fs::remove(path);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("is not a FIFO"), std::string::npos) << r.err;
}

TEST_F(VlStatusProgram, WaitsBoundedlyWhileTheJobHasNoReplyYet) {
    // The FIFO exists and its writer is ready, but no reply came yet: the
    // open does not block, and the program gives up after its wait.
    ASSERT_EQ(StartupCommThread2(model_.c_str()), 0);
    const vltest::ProgramResult r = run({model_});
    // The same status as when no job runs; only the message tells the two apart.
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("has no status from the printer yet"), std::string::npos) << r.err;
}

TEST_F(VlStatusProgram, ShowsTheLatestReplyOnceOrFollowsToTheJobsEnd) {
    ASSERT_EQ(StartupCommThread2(model_.c_str()), 0);
    DeviceStatus r = record(11, 62, 29);
    r.statusType = 2;
    r.errorInfo2 = 0x10;
    // Set once for both runs below: reading the record in the first run does not use it up for the
    // second.
    setCurStatus(&r);

    const vltest::ProgramResult once = run({model_});
    EXPECT_EQ(once.exitStatus, 0) << once.err;
    EXPECT_EQ(once.out, model_ +
                            ":\n  report: error\n  media: die-cut labels, 62 mm wide, 29 mm long\n"
                            "  error: cover open error\n");

    // Following: the record repeats once a second and is shown once; the
    // change is shown; the end of the job ends the program.
    std::thread job([&] {
        // With a repeat each second, this leaves time for about two unchanged records, so the
        // check for showing it once has repeats to work on.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        DeviceStatus ready = record(11, 62, 29);
        ready.statusType = 6;
        setCurStatus(&ready);
        // Gives the program time to read the changed record before the job ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        ShutdownCommThread2();
    });
    const vltest::ProgramResult follow = run({model_, "--follow"});
    // Joined before the checks, because the last one needs the shutdown finished, and destroying a
    // thread that is still joinable would terminate the test program.
    job.join();
    EXPECT_EQ(follow.exitStatus, 0) << follow.err;
    EXPECT_NE(follow.out.find("error: cover open error"), std::string::npos) << follow.out;
    EXPECT_NE(follow.out.find("phase: editing"), std::string::npos) << follow.out;
    // Equal first and last positions mean one occurrence at most; the earlier check that the error
    // was found makes it exactly one.
    EXPECT_EQ(follow.out.find("cover open error"), follow.out.rfind("cover open error"))
        << "an unchanged record is shown once:\n"
        << follow.out;
    EXPECT_TRUE(follow.out.ends_with("the job has ended\n")) << follow.out;
    EXPECT_FALSE(fs::exists(vlstatus::statusFifoPath(model_)));
}

}  // namespace
