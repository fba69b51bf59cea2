/*
 * Exercises the named pipe through which a running job hands the printer's latest reply to a
 * status monitor. StartupCommThread2 makes the pipe and starts a writer, setCurStatus stores the
 * reply that the writer sends once a second, and ShutdownCommThread2 returns 0 when it removed the
 * job's own pipe and -1 when it had nothing to remove. The stored reply, flagDataValid and
 * gFIFO_NAME belong to the process, so tests reset or end them around each start. Time comes from
 * a fake clock where the writer's rhythm matters.
 */
#include "status/status_fifo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/fake_clock.h"
#include "support/fake_printer.h"
#include "support/support.h"

namespace {

class StatusFifo : public ::testing::Test {
  protected:
    void SetUp() override {
        vl::setStatusFifoDirForTesting(dir.path().c_str());
        // Test-only: every test starts as a job that has seen no reply yet.
        flagDataValid.store(0);
    }
    // The monitor ends before the directory override is dropped. A test left early by a failed
    // ASSERT would otherwise leave its writer running into the next one; after a normal test this
    // is a second end and its -1 is ignored.
    void TearDown() override {
        ShutdownCommThread2();
        vl::setStatusFifoDirForTesting(nullptr);
    }

    std::filesystem::path fifoFor(const char* name) const {
        return dir.path() / (std::string("vlLabelixFifoFile-") + name);
    }

    // One 32-byte record from a non-blocking reader; false when none waits.
    static bool readRecord(int reader, DeviceStatus* record) {
        // An empty non-blocking FIFO gives -1 while a writer has it open and 0 when none has. Both
        // differ from the record size, so both come out as false.
        return read(reader, record, sizeof(*record)) == static_cast<ssize_t>(sizeof(*record));
    }

    vltest::TempDir dir;
};

TEST_F(StatusFifo, ThePathCarriesThePrinterName) {
    struct Case {
        const char* why;
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        {"the model's name", "LX-P300", "LX-P300"},
        {"the default model", "RV-316K", "RV-316K"},
        {"no name: the default model", nullptr, "RV-316K"},
        {"an empty name: the default model", "", "RV-316K"},
    };
    // Each round ends its own monitor, so the three rows that share the RV-316K path start with
    // nothing there.
    for (const Case& c : cases) {
        ASSERT_EQ(StartupCommThread2(c.name), 0) << c.why;
        EXPECT_EQ(std::string(gFIFO_NAME), fifoFor(c.file).string()) << c.why;
        struct stat info {};
        ASSERT_EQ(lstat(gFIFO_NAME, &info), 0) << c.why;
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << c.why;
        EXPECT_EQ(ShutdownCommThread2(), 0) << c.why << ": no reader ever came";
        EXPECT_FALSE(std::filesystem::exists(fifoFor(c.file))) << c.why;
    }
}

TEST_F(StatusFifo, EveryoneMayReadAndWriteWhateverTheUmask) {
    // A mode passed to mkfifo is cut by the umask: 0666 under 0077 would leave 0600. The mask is
    // process-wide, so it is put back before an assertion can leave the test.
    const mode_t old = umask(0077);
    const int started = StartupCommThread2("RV-316K");
    umask(old);
    ASSERT_EQ(started, 0);
    struct stat info {};
    ASSERT_EQ(lstat(fifoFor("RV-316K").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(StatusFifo, ReplacesWhatIsAtThePathButNeverFollowsALink) {
    const auto target = dir.path() / "target";
    ASSERT_TRUE(vltest::writeFile(target, "precious"));
    // Mode 0600 differs from the FIFO's 0666, so a mode change that went through the link would
    // show on the target.
    chmod(target.c_str(), 0600);
    struct Case {
        const char* why;
        bool link;
    };
    const Case cases[] = {
        {"a stale regular file", false},
        {"a planted symbolic link", true},
    };
    // The shutdown in the first round also clears the path for the second, since symlink fails on
    // a name that exists.
    for (const Case& c : cases) {
        const auto path = fifoFor("RV-316K");
        if (c.link) {
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        } else {
            ASSERT_TRUE(vltest::writeFile(path, "stale"));
        }
        ASSERT_EQ(StartupCommThread2("RV-316K"), 0) << c.why;
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << c.why;
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << c.why;
        EXPECT_EQ(ShutdownCommThread2(), 0) << c.why;
        EXPECT_EQ(vltest::readFile(target), "precious") << c.why;
        ASSERT_EQ(stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u) << c.why << ": the link's target keeps its mode";
    }
}

TEST_F(StatusFifo, APathThatCannotBeReplacedIsLeftAlone) {
    const auto path = fifoFor("RV-316K");
    // The entry inside keeps the directory from being removed by a plain unlink or rmdir, so the
    // start has to give up.
    std::filesystem::create_directories(path / "inside");
    EXPECT_EQ(StartupCommThread2("RV-316K"), -1);
    EXPECT_EQ(ShutdownCommThread2(), -1) << "nothing of ours to remove";
    EXPECT_TRUE(std::filesystem::is_directory(path / "inside"));
}

TEST_F(StatusFifo, ANameWithASlashGetsNoMonitor) {
    // With the directory below in place, "../escape" would lead out of it.
    std::filesystem::create_directories(dir.path() / "vlLabelixFifoFile-sub");
    // The first name resolves to "escape" beside the test directory, the second to a file inside
    // the prepared one; the two checks after the loop look in exactly those places.
    for (const char* name : {"sub/../../escape", "sub/fifo", "/"}) {
        EXPECT_EQ(StartupCommThread2(name), -1) << name;
        EXPECT_EQ(ShutdownCommThread2(), -1) << name << ": nothing of ours to remove";
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "vlLabelixFifoFile-sub"));
}

TEST_F(StatusFifo, AReaderGetsTheLatestReplyOnceASecond) {
    vltest::FakeClock clock;
    // The writer thread and this test move time together.
    clock.setParticipants(2);
    ASSERT_EQ(StartupCommThread2("RV-316K"), 0);
    const int reader = open(gFIFO_NAME, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Time may move only once the writer is asleep; moving it earlier would leave open whether the
    // writer has had its turn before the next read.
    clock.waitForSleepers(1);

    DeviceStatus record;
    clock.sleepMs(1000);
    clock.waitForSleepers(1);
    EXPECT_FALSE(readRecord(reader, &record)) << "nothing before the job's first reply";

    const DeviceStatus first = vltest::phaseReply(1);
    const DeviceStatus second = vltest::completedReply();
    // Both replies are stored before the clock moves. The store holds one reply and not a queue,
    // so the first is overwritten unseen.
    setCurStatus(&first);
    setCurStatus(&second);
    clock.sleepMs(1000);
    clock.waitForSleepers(1);
    ASSERT_TRUE(readRecord(reader, &record));
    EXPECT_EQ(std::memcmp(&record, &second, 32), 0) << "two replies in one second: the later";
    EXPECT_FALSE(readRecord(reader, &record)) << "one record per second";

    clock.sleepMs(1000);
    clock.waitForSleepers(1);
    ASSERT_TRUE(readRecord(reader, &record));
    EXPECT_EQ(std::memcmp(&record, &second, 32), 0) << "repeated while nothing newer came";

    const DeviceStatus third = vltest::phaseReply(0);
    setCurStatus(&third);
    clock.sleepMs(1000);
    clock.waitForSleepers(1);
    ASSERT_TRUE(readRecord(reader, &record));
    EXPECT_EQ(std::memcmp(&record, &third, 32), 0);

    // This thread sleeps no more, so it leaves the count; otherwise a sleeping writer would need
    // it to move time while the shutdown runs.
    clock.setParticipants(1);
    EXPECT_EQ(ShutdownCommThread2(), 0);
    EXPECT_FALSE(std::filesystem::exists(fifoFor("RV-316K")));
    close(reader);
}

TEST_F(StatusFifo, AReaderThatGoesAwayDoesNotEndTheProcess) {
    vltest::FakeClock clock;
    clock.setParticipants(2);
    ASSERT_EQ(StartupCommThread2("RV-316K"), 0);
    // Writing to a FIFO whose last reader has gone raises SIGPIPE, which by default ends the
    // process. Ignored, it turns into a failed write that the loop can survive.
    struct sigaction action {};
    sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_IGN);

    const DeviceStatus reply = vltest::errorReply(0, 0x10);
    setCurStatus(&reply);
    const int reader = open(gFIFO_NAME, O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    clock.waitForSleepers(1);
    close(reader);
    // The writer goes on writing into a FIFO without a reader.
    for (int second = 0; second < 3; ++second) {
        clock.sleepMs(1000);
        clock.waitForSleepers(1);
    }
    // Taken before the participant count drops, so that sleeps during the shutdown are not
    // counted.
    const int writes = clock.sleepCount();
    clock.setParticipants(1);
    EXPECT_EQ(ShutdownCommThread2(), 0);
    EXPECT_GE(writes, 7) << "the writer kept its loop";
}

TEST_F(StatusFifo, EndsSafelyWithoutAStart) {
    EXPECT_EQ(ShutdownCommThread2(), -1);
    ASSERT_EQ(StartupCommThread2("RV-316K"), 0);
    EXPECT_EQ(ShutdownCommThread2(), 0);
    EXPECT_EQ(ShutdownCommThread2(), -1) << "a second end removes nothing";
}

TEST_F(StatusFifo, TheStoredReplyIsCopiedWhole) {
    const DeviceStatus reply = vltest::notificationReply(0x03);
    setCurStatus(&reply);
    EXPECT_EQ(flagDataValid.load(), 1);
    DeviceStatus copy;
    getCurStatus(&copy);
    EXPECT_EQ(std::memcmp(&copy, &reply, 32), 0);
    // Null on either side has no result to check: the calls just have to return.
    setCurStatus(nullptr);
    getCurStatus(nullptr);
}

}  // namespace

namespace {

// A second job of the same model replaced the FIFO under the same name while
// this one printed: ending this job must not take the other's status
// monitor away.
TEST_F(StatusFifo, AJobRemovesOnlyTheFifoItMade) {
    ASSERT_EQ(StartupCommThread2("LX-50"), 0);
    const std::filesystem::path path = fifoFor("LX-50");
    // Path and type stay the same while the file behind them changes, so the shutdown can't go by
    // the name alone.
    std::filesystem::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << "the other job's FIFO";
    struct stat before {};
    ASSERT_EQ(lstat(path.c_str(), &before), 0);
    EXPECT_EQ(ShutdownCommThread2(), -1);
    struct stat after {};
    ASSERT_EQ(lstat(path.c_str(), &after), 0) << "the other job's FIFO stays";
    EXPECT_EQ(after.st_ino, before.st_ino);

    // With the foreign FIFO gone, the same name starts and ends normally, which ties the -1 above
    // to the file and not to the name.
    std::filesystem::remove(path);
    ASSERT_EQ(StartupCommThread2("LX-50"), 0);
    EXPECT_EQ(ShutdownCommThread2(), 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "its own FIFO goes";
}

}  // namespace
