/*
 * Tests the channel that brings the printer's replies back to the filter, over two carriers:
 * descriptor 3 from the printing system, and a FIFO whose path is announced in the print stream to
 * the maker's backend. initCommunication picks the carrier from the job's device URI, reciveData
 * reads according to the handle's kind, and termCommunication gives the handle up. The FIFO side
 * keeps its state in the globals fd_r and backchannel, so tests have to leave fd_r at -1 for the
 * next one. A fake clock checks time-outs of 5 and 10 seconds without the wait.
 */
#include "status/back_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "support/descriptors.h"
#include "support/fake_clock.h"
#include "support/fake_printer.h"
#include "support/support.h"

namespace {

// The printing system's back channel (descriptor 3), as cupsd hands it over.
class CupsBackChannel : public ::testing::Test {
  protected:
    vltest::TestJob job;
};

TEST_F(CupsBackChannel, CarriesWholeRepliesAndTellsTheEndOfTheStream) {
    vltest::FakePrinter printer;
    Communication* handle = nullptr;
    vltest::CaptureFd out(1);
    ASSERT_EQ(initCommunication(job.context(), &handle), vl::kResultOk);
    EXPECT_EQ(out.text(), "") << "the printing system's channel needs no announcement";
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->kind, vl::kCommCups);

    const DeviceStatus reply = vltest::errorReply(0x01, 0x10);
    printer.reply(reply);
    DeviceStatus got;
    ASSERT_EQ(reciveData(handle, &got, 32, 5000), 32);
    EXPECT_EQ(std::memcmp(&got, &reply, 32), 0);

    const char shortReply[5] = {1, 2, 3, 4, 5};
    printer.send(shortReply, sizeof(shortReply));
    EXPECT_EQ(reciveData(handle, &got, 32, 5000), 5) << "a short reply is handed up as it came";
    // Zero or less says that no data came, so a caller recognises the end of the stream by
    // isClosed and not by the result alone.
    EXPECT_LE(reciveData(handle, &got, 32, 0), 0) << "nothing waiting";

    printer.hangUp();
    EXPECT_EQ(reciveData(handle, &got, 32, 5000), 0) << "end of stream";
    EXPECT_EQ(handle->isClosed, 1);
    EXPECT_EQ(reciveData(handle, &got, 32, 5000), 0);

    EXPECT_EQ(reciveData(nullptr, &got, 32, 0), 0);
    EXPECT_EQ(reciveData(handle, nullptr, 32, 0), 0);
    EXPECT_EQ(reciveData(handle, &got, 0, 0), 0);
    // Takes the address of the handle so that it can set the pointer to null; a second call then
    // finds no handle and still reports success.
    EXPECT_EQ(termCommunication(&handle), vl::kResultOk);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(termCommunication(&handle), vl::kResultOk) << "no handle in the place";
    EXPECT_EQ(termCommunication(nullptr), vl::kResultMissingArgument);
}

TEST_F(CupsBackChannel, AClosedDescriptor3MeansNoBackChannel) {
    vltest::PlaceFd closed(-1, 3);
    Communication* handle = nullptr;
    EXPECT_EQ(initCommunication(job.context(), &handle), vl::kResultFailed);
    EXPECT_EQ(handle, nullptr);
    // A handle made while the descriptor was there does not hang either.
    Communication stale;
    // Filled in by hand, since initCommunication makes no handle while descriptor 3 is closed. The
    // error comes back negative, where the end of a stream gives 0.
    stale.kind = vl::kCommCups;
    char buffer[32];
    EXPECT_LT(reciveData(&stale, buffer, 32, 5000), 0);
}

TEST_F(CupsBackChannel, TheDeviceUriChoosesTheCarrier) {
    vltest::FakePrinter printer;
    struct Case {
        const char* why;
        const char* uri;
        std::uint32_t result;
        std::int32_t kind;  // 0: no handle
    };
    const Case cases[] = {
        {"usb", "usb://Velmora/RV-316K?serial=1", vl::kResultOk, vl::kCommCups},
        {"usb:// anywhere in the URI", "x-usb://Velmora", vl::kResultOk, vl::kCommCups},
        {"both carriers named: the printing system's wins", "usb://DOZAVOD://x", vl::kResultOk,
         vl::kCommCups},
        {"network printers have no back channel", "socket://10.0.0.2", vl::kResultFailed, 0},
        {"the match is case-sensitive", "USB://Velmora", vl::kResultFailed, 0},
        {"no device URI", nullptr, vl::kResultFailed, 0},
    };
    for (const Case& c : cases) {
        job.context()->deviceURI = c.uri;
        Communication* handle = nullptr;
        EXPECT_EQ(initCommunication(job.context(), &handle), c.result) << c.why;
        EXPECT_EQ(handle != nullptr ? handle->kind : 0, c.kind) << c.why;
        termCommunication(&handle);
    }
    Communication* handle = nullptr;
    EXPECT_EQ(initCommunication(nullptr, &handle), vl::kResultMissingArgument);
    EXPECT_EQ(initCommunication(job.context(), nullptr), vl::kResultMissingArgument);
}

// CheckBackend looks at the start of the DEVICE_URI variable, whereas initCommunication finds a
// carrier's name anywhere in the job's URI. The same URI can therefore pass one check and fail the
// other.
TEST(MakersBackend, IsRecognisedByTheStartOfTheDeviceUri) {
    struct Case {
        const char* why;
        const char* uri;
        bool expected;
    };
    const Case cases[] = {
        {"the backend's own URI", "DOZAVOD://Velmora/RV-316K", true},
        {"only the first 7 characters count", "DOZAVODX", true},
        {"case-sensitive", "dozavod://Velmora", false},
        {"named further in", "usb://DOZAVOD://", false},
        {"no device URI", nullptr, false},
    };
    for (const Case& c : cases) {
        vltest::ScopedEnv env("DEVICE_URI", c.uri);
        EXPECT_EQ(CheckBackend(), c.expected) << c.why;
    }
}

// The maker's backend: reads the announcement from the print stream, then
// opens the FIFO and answers (or not).
class FifoBackChannel : public ::testing::Test {
  protected:
    void SetUp() override {
        // The stream gets its own copy of the write end and the original is closed below, so that
        // fclose in TearDown leaves no writer and the backend's read ends instead of waiting for
        // ever.
        stream = fdopen(dup(printStream.writeFd), "w");
        ASSERT_NE(stream, nullptr);
        printStream.closeWriter();
    }
    // The order matters: closing the stream first gives a backend still waiting in read its end of
    // file, so that join can return. A std::thread that is still joinable when destroyed
    // terminates the program. Tests that destroyed the channel themselves come through here as
    // well.
    void TearDown() override {
        if (stream != nullptr) {
            std::fclose(stream);
        }
        if (backend.joinable()) {
            backend.join();
        }
        MyDestroyBackchannel();
    }

    // Starts the backend. It reads the 8-byte header and the path, then
    // (unless `answer` is null) writes `answerLength` bytes of `answer` into
    // the FIFO.
    void startBackend(const char* answer, std::size_t answerLength) {
        // Captures the pointer and not the text, so the answer has to live until the thread is
        // joined. The previous thread must also be joined before a new one is assigned.
        backend = std::thread([=, this] {
            std::uint8_t header[8];
            if (!readAll(header, sizeof(header))) {
                return;
            }
            announcedKind = header[0] | header[1] << 8 | header[2] << 16 | header[3] << 24;
            announcedLength = header[4] | header[5] << 8 | header[6] << 16 | header[7] << 24;
            if (announcedLength <= 0 || announcedLength > 1024) {
                return;
            }
            announcedPath.resize(static_cast<std::size_t>(announcedLength));
            if (!readAll(announcedPath.data(), announcedPath.size())) {
                return;
            }
            // Ends after reading the announcement and leaves the FIFO unopened, which gives the
            // time-out test its silent backend.
            if (answer == nullptr) {
                return;
            }
            // Opening a FIFO for writing blocks until it has a reader, so the answer cannot be
            // sent before the filter has its end open.
            const int fifo = open(announcedPath.c_str(), O_WRONLY);
            if (fifo < 0) {
                return;
            }
            [[maybe_unused]] const ssize_t n = write(fifo, answer, answerLength);
            close(fifo);
        });
    }

    // A pipe may hand over fewer bytes than asked for, so this goes on until the length is
    // reached; false means the stream ended or failed before that.
    bool readAll(void* into, std::size_t length) {
        char* at = static_cast<char*>(into);
        while (length > 0) {
            const ssize_t n = read(printStream.readFd, at, length);
            if (n <= 0) {
                return false;
            }
            at += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

    vltest::TempDir tmp;
    // Members are built in the order they are declared, so tmp has to stand above this line, which
    // needs its path.
    vltest::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    vltest::ScopedEnv uri{"DEVICE_URI", "DOZAVOD://Velmora/RV-316K"};
    vltest::FakeClock clock;
    vltest::Pipe printStream;
    FILE* stream = nullptr;
    std::thread backend;
    // The backend thread writes this and the two members below, so the tests read them after join,
    // when its writes are finished and visible.
    int announcedKind = 0;
    int announcedLength = 0;
    std::string announcedPath;
};

TEST_F(FifoBackChannel, AnnouncesTheFifoAndCarriesRepliesAfterTheHandshake) {
    startBackend("VLREADY", 7);
    vltest::CaptureFd err(2);
    EXPECT_EQ(MyCreateBackchannel(stream), 0);
    EXPECT_EQ(err.text(), "");
    backend.join();
    EXPECT_EQ(announcedKind, 32);
    EXPECT_EQ(announcedLength, static_cast<int>(std::strlen(backchannel.path)));
    EXPECT_EQ(announcedPath, backchannel.path);
    EXPECT_EQ(std::filesystem::path(announcedPath).parent_path(), tmp.path())
        << "the FIFO lives in the printing system's temporary directory";
    struct stat info {};
    ASSERT_EQ(lstat(backchannel.path, &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    // From now on the backend writes the printer's replies.
    const DeviceStatus reply = vltest::phaseReply(1);
    // With O_NONBLOCK this open fails at once if the FIFO has no reader, instead of hanging the
    // test. Success shows that the reading end stayed open after the handshake.
    const int fifo = open(announcedPath.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, &reply, sizeof(reply)), 32);
    close(fifo);
    Communication handle;
    handle.kind = vl::kCommFifo;
    DeviceStatus got;
    ASSERT_EQ(reciveData(&handle, &got, 32, 5000), 32);
    EXPECT_EQ(std::memcmp(&got, &reply, 32), 0);

    const std::string path = backchannel.path;
    EXPECT_EQ(MyDestroyBackchannel(), 0);
    EXPECT_EQ(fd_r, -1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(FifoBackChannel, TheHandshakeMayEndInAZeroByte) {
    startBackend("VLREADY", 8);
    EXPECT_EQ(MyCreateBackchannel(stream), 0);
}

TEST_F(FifoBackChannel, AWrongHandshakeClosesTheChannel) {
    struct Case {
        const char* why;
        const char* answer;
        std::size_t length;
    };
    // "VLREADYX" is as long as the accepted handshake with its zero byte, so the length alone
    // cannot decide; the eighth byte counts.
    const Case cases[] = {
        {"one character too many", "VLREADYX", 8},
        {"another text", "HELLO", 5},
        {"64 bytes of text leave no room for a terminator", nullptr, 64},
    };
    const std::string sixtyFour(64, 'V');
    for (const Case& c : cases) {
        // In this table a null answer stands for the 64-byte text, while startBackend would take
        // null as no answer at all.
        startBackend(c.answer != nullptr ? c.answer : sixtyFour.c_str(), c.length);
        vltest::CaptureFd err(2);
        EXPECT_EQ(MyCreateBackchannel(stream), 1) << c.why;
        EXPECT_EQ(err.text(), "ERROR: reading unexcepted data from backchannel.\n") << c.why;
        backend.join();
        EXPECT_FALSE(std::filesystem::exists(announcedPath)) << c.why;
        EXPECT_EQ(fd_r, -1) << c.why;
    }
}

// The handshake is given 10 seconds on the clock, however long each 100-us
// pause between two looks really lasts.
TEST_F(FifoBackChannel, ABackendThatNeverAnswersTimesOutAfterTenSeconds) {
    struct Case {
        const char* why;
        std::uint32_t pauseUs;  // what one 100-us pause really takes
        long polls;
    };
    // Ten seconds are 10,000,000 us. With pauses of 180 us, 55,555 of them make 9,999,900 us,
    // which is still 9999 whole milliseconds, and one more reaches 10,000,080.
    const Case cases[] = {
        {"pauses as long as asked: 10 seconds of 100-us polls", 100, 100000},
        {"a busy machine, pauses of 180 us: still 10 seconds, in fewer polls", 180, 55556},
    };
    for (const Case& c : cases) {
        vltest::FakeClock paced;
        paced.setSleepUsCost(c.pauseUs);
        startBackend(nullptr, 0);
        vltest::CaptureFd err(2);
        EXPECT_EQ(MyCreateBackchannel(stream), 1) << c.why;
        EXPECT_EQ(err.text(), "ERROR: testing backchannel failed.\n") << c.why;
        EXPECT_EQ(paced.nowMs(), 10000u) << c.why;
        EXPECT_EQ(paced.sleepUsCount(), c.polls) << c.why;
        backend.join();
        EXPECT_FALSE(std::filesystem::exists(announcedPath)) << c.why;
    }
}

TEST_F(FifoBackChannel, AnotherBackendGetsNoFifo) {
    struct Case {
        const char* why;
        const char* uri;
    };
    const Case cases[] = {
        {"DOZAVOD named but not first", "usb-DOZAVOD://Velmora"},
        {"no device URI", nullptr},
    };
    for (const Case& c : cases) {
        vltest::ScopedEnv env("DEVICE_URI", c.uri);
        vltest::CaptureFd err(2);
        EXPECT_EQ(MyCreateBackchannel(stream), 1) << c.why;
        EXPECT_EQ(err.text(), "INFO: Not my custom backend , backchannel will be disabled.\n")
            << c.why;
    }
    std::fflush(stream);
    char byte;
    // The flush above brings any buffered announcement into the pipe. The writer is still open, so
    // a blocking read of the empty pipe would hang; now it returns -1.
    fcntl(printStream.readFd, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(read(printStream.readFd, &byte, 1), -1) << "nothing was announced";
}

TEST_F(FifoBackChannel, ADeviceUriThatOnlyContainsTheBackendIsAFailedFifoHandle) {
    vltest::TestJob job;
    job.context()->deviceURI = "usb-DOZAVOD://Velmora";
    vltest::ScopedEnv env("DEVICE_URI", "usb-DOZAVOD://Velmora");
    Communication* handle = nullptr;
    vltest::CaptureFd err(2);
    // The URI contains the backend's name, so the FIFO kind is chosen, but does not begin with it,
    // so the FIFO is refused. The call reports the failure and still leaves a handle, which the
    // caller has to give up.
    EXPECT_EQ(initCommunication(job.context(), &handle), 1u);
    EXPECT_EQ(err.text(), "INFO: Not my custom backend , backchannel will be disabled.\n");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->kind, vl::kCommFifo);
    char buffer[32];
    {
        vltest::CaptureFd readErr(2);
        EXPECT_EQ(reciveData(handle, buffer, 32, 5000), -1) << "no FIFO to read";
        EXPECT_EQ(readErr.text(), "ERROR: MyBackchannelRead()---errno=9 , nbytes=-1.\n");
    }
    EXPECT_EQ(termCommunication(&handle), vl::kResultOk);
}

TEST_F(FifoBackChannel, ReadsPollUntilTheirTimeOutHasPassed) {
    vltest::Pipe fifo;
    // Without O_NONBLOCK the first read of the empty pipe would block and the time-out would not
    // be reached.
    fcntl(fifo.readFd, F_SETFL, O_NONBLOCK);
    // Sets up the reading end directly, without a handshake. The pipe still owns the descriptor,
    // so fd_r goes back to -1 before TearDown destroys the channel.
    fd_r = fifo.readFd;
    struct Case {
        const char* why;
        double seconds;
        std::uint32_t pauseUs;  // what one 100-us pause really takes
        std::uint64_t ms;       // on the clock
        long polls;
    };
    // Five seconds hold 50,000 pauses of 100 us or 20,000 of 250 us. The cases that read once
    // still pause once, but 100 us leave the clock at 0 whole milliseconds.
    const Case cases[] = {
        {"a time-out of 0 reads once", 0.0, 100, 0, 1},
        {"a 5-second read polls every 100 us for 5 seconds", 5.0, 100, 5000, 50000},
        {"pauses of 250 us: still 5 seconds", 5.0, 250, 5000, 20000},
        {"a negative time-out reads once", -1.0, 100, 0, 1},
        {"a time-out that is no number reads once", std::nan(""), 100, 0, 1},
    };
    char buffer[32];
    for (const Case& c : cases) {
        vltest::FakeClock paced;
        paced.setSleepUsCost(c.pauseUs);
        EXPECT_LE(MyBackchannelRead(buffer, 32, c.seconds), 0) << c.why;
        EXPECT_EQ(paced.nowMs(), c.ms) << c.why;
        EXPECT_EQ(paced.sleepUsCount(), c.polls) << c.why;
    }
    const char reply[3] = {1, 2, 3};
    fifo.write(reply, sizeof(reply));
    EXPECT_EQ(MyBackchannelRead(buffer, 32, 5.0), 3) << "the first bytes end the wait";
    fd_r = -1;
}

// On the real clock a read lasts its time-out, give or take the last pause:
// counting pauses instead made a 1-second read last 1.5 to 2 seconds.
TEST(BackChannelOnTheRealClock, AReadEndsWhenItsTimeOutHasPassed) {
    vltest::Pipe fifo;
    fcntl(fifo.readFd, F_SETFL, O_NONBLOCK);
    fd_r = fifo.readFd;
    char buffer[32];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LE(MyBackchannelRead(buffer, 32, 1.0), 0);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    fd_r = -1;
    EXPECT_GE(ms, 999) << "the clock counts whole milliseconds";
    // The limit lies below 1500 ms, so a read that counted pauses would fail, while a busy machine
    // still has some 400 ms to spare.
    EXPECT_LT(ms, 1400);
}

}  // namespace
