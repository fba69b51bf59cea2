/*
 * Tests the writer that carries print data to descriptor 1 in its three states: buffering off,
 * normal buffering in blocks of 65536 bytes, and full-buffer mode. The tests set a state, point
 * descriptor 1 at a recorder or a pipe, send job data or control requests, and compare bytes and
 * write boundaries. The writer keeps its state in globals such as gBuff and gTotalSize, so the
 * fixture resets them around each test. Results are mostly stored inside the redirect and checked
 * after it, because gtest reports on stdout and a failure text would land among the captured
 * writes.
 */
#include "command/output_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "command/output_capture.h"
#include "diagnostics/debug_files.h"
#include "diagnostics/debug_mode.h"
#include "job/thread_obj.h"
#include "settings/job_context.h"
#include "support/support.h"

namespace {

using vltest::Bytes;

// Distinct bytes, so that a lost, doubled or reordered byte shows.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        // i * 7 alone would repeat after 256 bytes; i / 251 shifts each round. With seed 1, byte 0
        // is 1 and byte 256 is 2, and byte 65536 is 6, so neighbouring blocks of the buffer size
        // differ as well.
        out[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    }
    return out;
}

// Every test starts and ends with buffering off, no debug copy and the
// normal debug mode.
class OutputWriter : public ::testing::Test {
  protected:
    void SetUp() override {
        getDebugMode();  // decides the mode once; tests then set it directly
        reset();
    }
    void TearDown() override { reset(); }

    static void reset() {
        // The count is zeroed before termSendData, which flushes what is left: bytes gathered by a
        // test that ended early would otherwise go to the real stdout.
        gTotalSize = 0;
        termSendData(nullptr);
        gIsOpenPrnDatFile = 0;
        // This forgets the descriptor without closing it; the test that opened the copy file
        // closes it.
        gPrnDatFileFd = -1;
        gDebugMode000.store(kDebugModeOff);
    }

    // Turns buffering on in normal mode (no BufferFullPrinting).
    static void startNormal() {
        // The context is needed just for the call to initSendData; afterwards the tests look at
        // the globals it has set.
        JobContextPtr jobCxt = makeJobContext();
        initSendData(jobCxt.get());
        ASSERT_TRUE(gBuffPrint);
        ASSERT_FALSE(gBufferFullPrinting);
        ASSERT_EQ(gSendBufferSize, 65536u);
    }

    // Turns buffering on in full-buffer mode with `size` bytes.
    static void startFull(std::uint32_t size) {
        JobContextPtr jobCxt = makeJobContext();
        jobCxt->bufferFullPrinting = 1;
        jobCxt->printBufferSize = size;
        initSendData(jobCxt.get());
        ASSERT_TRUE(gBuffPrint);
        ASSERT_TRUE(gBufferFullPrinting);
        ASSERT_EQ(gSendBufferSize, size);
    }

    // Puts `bytes` into the send buffer without writing.
    static void preload(const Bytes& bytes) {
        // The piece must fit in the room that is left, because one byte more would cause a write.
        // Filling the buffer exactly is allowed. Buffering has to be on already, as
        // gSendBufferSize is 0 without it.
        ASSERT_LE(gTotalSize + bytes.size(), gSendBufferSize);
        // The result is the number of bytes taken, so an empty preload returns 0 and passes too. A
        // failing ASSERT leaves this helper, not the calling test.
        ASSERT_EQ(sendJobData2(bytes.data(), bytes.size(), 1, nullptr),
                  static_cast<std::int64_t>(bytes.size()));
    }

    // gBuff is twice the send size, and its first gTotalSize bytes are the ones waiting to be
    // written.
    static Bytes buffered() { return Bytes(gBuff.begin(), gBuff.begin() + gTotalSize); }

    // gtest builds a new fixture for each test, so no test sees messages left by another.
    vltest::WriteRecorder printer;
};

TEST_F(OutputWriter, BufferSetUpFollowsTheJobSetting) {
    startNormal();
    EXPECT_EQ(gBuff.size(), 2u * 65536u);
    // The sum of unsigned bytes is 0 only if each byte is 0; 131072 bytes of at most 255 cannot
    // overflow it.
    EXPECT_EQ(std::accumulate(gBuff.begin(), gBuff.end(), 0u), 0u) << "made zero-filled";
    EXPECT_EQ(gTotalSize, 0u);

    // Full-buffer mode is set up over the normal buffer with no termSendData between, which shows
    // that a second set-up replaces the sizes.
    startFull(800);
    EXPECT_EQ(gBuff.size(), 1600u) << "twice PrintBufferSize";

    termSendData(nullptr);
    EXPECT_FALSE(gBuffPrint);
    EXPECT_EQ(gSendBufferSize, 0u);
    EXPECT_TRUE(gBuff.empty());
}

TEST_F(OutputWriter, WithBufferingOffEveryPieceIsWrittenAtOnce) {
    const Bytes piece = pattern(300, 1);
    std::int64_t result;
    {
        vltest::StdoutRedirect to(printer.writeEnd());
        // Without a newline the character stays in stdio's buffer even if stdout is line buffered.
        // The expected order, piece and then x, shows that it does not get ahead of the job data.
        std::fputs("x", stdout);  // pending in stdio: the write flushes it after itself
        result = sendJobData2(piece.data(), piece.size(), 1, nullptr);
    }
    EXPECT_EQ(result, 300);
    EXPECT_EQ(printer.takeWrites(), (std::vector<Bytes>{piece, vltest::bytesOf({'x'})}));
}

// Normal mode writes blocks of exactly the buffer size and keeps the rest;
// full-buffer mode writes what it gathered together with the piece at once.
TEST_F(OutputWriter, GatheredBytesLeaveInBlocksAndInOrder) {
    // A write needs a total above the buffer size; a total equal to it stays buffered. In normal
    // mode 65000 + 1000 = 66000 gives one block and leaves 464, and 100 + 196618 = 196718 gives
    // three blocks and leaves 110. In full-buffer mode with size 800, 700 + 200 = 900 leaves whole
    // and nothing is kept.
    struct Case {
        const char* why;
        std::uint32_t fullBuffer;  // PrintBufferSize in full-buffer mode; 0: normal mode
        std::size_t preloaded, piece;
        std::vector<std::size_t> writes;
        std::size_t keptAfter;
    };
    const Case cases[] = {
        {"normal: 536 bytes of room, 1000-byte piece: one full block, 464 kept",
         0,
         65000,
         1000,
         {65536},
         464},
        {"normal: empty buffer, piece of two blocks: the second block stays buffered",
         0,
         0,
         2 * 65536,
         {65536},
         65536},
        {"normal: piece that fills the buffer exactly is only buffered", 0, 100, 65436, {}, 65536},
        {"normal: several blocks straight from the piece, remainder kept",
         0,
         100,
         3 * 65536 + 10,
         {65536, 65536, 65536},
         110},
        {"full: size 800, 700 buffered, 200 more: one write of 900", 800, 700, 200, {900}, 0},
        {"full: piece that fits exactly is only buffered", 800, 700, 100, {}, 800},
        {"full: piece beyond the doubled buffer still leaves with the collection, "
         "collection first",
         800,
         700,
         5000,
         {5700},
         0},
        {"full: empty buffer and a piece beyond the doubled buffer", 800, 0, 2000, {2000}, 0},
    };
    for (const Case& c : cases) {
        // The cases share the writer's globals, so each starts from buffering off and an empty
        // count.
        reset();
        if (c.fullBuffer != 0) {
            startFull(c.fullBuffer);
        } else {
            startNormal();
        }
        // Different seeds keep the two parts apart, so swapped parts show in the comparison below.
        const Bytes first = pattern(c.preloaded, 3);
        const Bytes piece = pattern(c.piece, 5);
        std::int64_t result;
        {
            vltest::StdoutRedirect to(printer.writeEnd());
            preload(first);
            // Nothing reads the recorder until the redirect ends, and its sending end blocks when
            // full. The socket buffers must therefore hold all writes of a case, at most three
            // blocks or 196608 bytes here.
            result = sendJobData2(piece.data(), piece.size(), 1, nullptr);
        }
        EXPECT_EQ(result, static_cast<std::int64_t>(c.piece)) << c.why;
        // takeWrites empties the recorder, so the sizes are worked out from this one result; the
        // contents are needed again below.
        const std::vector<Bytes> writes = printer.takeWrites();
        std::vector<std::size_t> sizes;
        for (const Bytes& w : writes) {
            sizes.push_back(w.size());
        }
        EXPECT_EQ(sizes, c.writes) << c.why;
        EXPECT_EQ(gTotalSize, c.keptAfter) << c.why;

        // Written blocks, then the kept bytes, are the stream in call order.
        Bytes seen = vltest::concat(writes);
        // The kept bytes are copied now because the flush below sets the count back to 0.
        const Bytes kept = buffered();
        seen.insert(seen.end(), kept.begin(), kept.end());
        EXPECT_EQ(seen, vltest::concat({first, piece})) << c.why;

        {
            vltest::StdoutRedirect to(printer.writeEnd());
            flushSendData(nullptr);
        }
        EXPECT_EQ(printer.takeWrites(),
                  (c.keptAfter ? std::vector<Bytes>{kept} : std::vector<Bytes>{}))
            << c.why << ": a flush writes the kept bytes as one write";
        EXPECT_EQ(gTotalSize, 0u) << c.why;
    }
}

TEST_F(OutputWriter, EmptyPiecesWriteNothingInEveryState) {
    const Bytes one = pattern(1, 0);
    // State 0 has buffering off, 1 is normal mode and 2 is full-buffer mode.
    for (int state = 0; state < 3; ++state) {
        reset();
        if (state == 1) {
            startNormal();
        } else if (state == 2) {
            startFull(800);
        }
        std::int64_t empty, absent;
        {
            vltest::StdoutRedirect to(printer.writeEnd());
            empty = sendJobData2(one.data(), 0, 1, nullptr);
            // A null pointer is accepted together with length 0; it reports 0 like an empty piece
            // at a real address.
            absent = sendJobData2(nullptr, 0, 1, nullptr);
        }
        EXPECT_EQ(empty, 0) << "state " << state;
        EXPECT_EQ(absent, 0) << "state " << state;
        EXPECT_TRUE(printer.takeWrites().empty()) << "state " << state;
        EXPECT_EQ(gTotalSize, 0u);
    }
}

TEST_F(OutputWriter, FlushOfAnEmptyBufferNeitherWritesNorFlushesStdout) {
    startNormal();
    std::uint32_t result;
    std::vector<Bytes> writesBefore;
    {
        vltest::StdoutRedirect to(printer.writeEnd());
        std::fputs("x", stdout);
        result = flushSendData(nullptr);
        // The writes are taken while the redirect still lives, since its destructor flushes stdout
        // and would send the x. This separates what flushSendData did from what the redirect does.
        writesBefore = printer.takeWrites();
    }
    EXPECT_EQ(result, 0u);
    EXPECT_TRUE(writesBefore.empty());
    EXPECT_EQ(printer.takeWrites(), (std::vector<Bytes>{vltest::bytesOf({'x'})}))
        << "the stdio byte leaves only with the redirect's own flush";
}

TEST_F(OutputWriter, TermSendDataFlushesWhatIsLeft) {
    startNormal();
    const Bytes piece = pattern(10, 1);
    {
        vltest::StdoutRedirect to(printer.writeEnd());
        preload(piece);
        // termSendData does two things in one call: it writes the ten gathered bytes and then
        // leaves buffering off.
        termSendData(nullptr);
    }
    EXPECT_EQ(printer.takeWrites(), (std::vector<Bytes>{piece}));
    EXPECT_FALSE(gBuffPrint);
}

TEST_F(OutputWriter, ASecondInitSendDataKeepsWhatWasGathered) {
    startNormal();
    const Bytes piece = pattern(10, 1);
    {
        vltest::StdoutRedirect to(printer.writeEnd());
        preload(piece);
        // Changing the mode with ten bytes waiting writes them out first. They arrive as one write
        // of their own, and the new buffer starts empty.
        startFull(800);
    }
    EXPECT_EQ(printer.takeWrites(), (std::vector<Bytes>{piece}));
    EXPECT_EQ(gTotalSize, 0u);
}

TEST_F(OutputWriter, EveryWriteIsBracketedByTheWriteGuard) {
    ThreadObj threadObj;
    startNormal();
    // 70000 bytes give one block of 65536 and leave 4464 in the buffer for the later flush.
    const Bytes big = pattern(70000, 1);
    const Bytes request = vltest::bytesOf({0x1B, 0x69, 0x53});
    std::vector<std::uint32_t> counts;
    {
        vltest::StdoutRedirect to(printer.writeEnd());
        sendJobData2(big.data(), big.size(), 1, &threadObj);  // one block written
        counts.push_back(threadObj.writeCount.load());
        // A control request does not join the buffer: its 3 bytes go out at once, ahead of the
        // 4464 job bytes gathered before it. The sizes 65536, 3 and 4464 below show that order.
        sendCntrolCmd2(request.data(), request.size(), 1, &threadObj);
        counts.push_back(threadObj.writeCount.load());
        flushSendData(&threadObj);
        counts.push_back(threadObj.writeCount.load());
        flushSendData(&threadObj);  // nothing left: no write, no guard
        counts.push_back(threadObj.writeCount.load());
    }
    // The count grows by one for each guarded write, and the second flush leaves it at 3.
    // isWriting must be back at 0, which shows that the guard was released.
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{1, 2, 3, 3}));
    EXPECT_EQ(threadObj.isWriting.load(), 0);
    EXPECT_EQ(printer.takeSizes(), (std::vector<std::size_t>{65536, 3, 70000 - 65536}));
}

// The debug copy and the modes: the copy gets every job-data byte; the
// no-send mode keeps them all from the printer but not the status request.
TEST_F(OutputWriter, DebugCopyAndNoSendMode) {
    vltest::TempDir dir;
    const std::string copyPath = (dir.path() / "sendData.prn").string();
    const int copyFd = open(copyPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(copyFd, 0);
    gPrnDatFileFd = copyFd;
    gIsOpenPrnDatFile = 1;

    const Bytes direct = pattern(40, 1);
    const Bytes gathered = pattern(30, 2);
    const Bytes request = vltest::bytesOf({0x1B, 0x69, 0x53});

    // directResult is what an unbuffered send returns in the given mode: the 40 bytes sent, or 0
    // when the printer gets none of them.
    struct Case {
        const char* why;
        std::uint32_t mode;
        std::int64_t directResult;
        bool printerGetsJobData;
    };
    const Case cases[] = {
        {"debug mode: copy and printer both get the job data", kDebugModeOn, 40, true},
        {"no-send mode: only the copy gets it, and the write reports 0", kDebugModeNoSend, 0,
         false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ftruncate(copyFd, 0), 0);
        // Truncating does not move the file offset. Without the seek the second case would write
        // behind the 70 bytes of the first and leave a gap of zeros at the front.
        ASSERT_EQ(lseek(copyFd, 0, SEEK_SET), 0);
        gDebugMode000.store(c.mode);
        std::int64_t directResult, requestResult, gatheredResult;
        {
            vltest::StdoutRedirect to(printer.writeEnd());
            // The first send runs with buffering off and the gathered one with it on, so both
            // paths feed the copy. termSendData flushes and turns buffering off again, which the
            // next round relies on; reset() is not called here because it would also switch the
            // copy off.
            directResult = sendJobData2(direct.data(), direct.size(), 1, nullptr);
            requestResult = sendCntrolCmd2(request.data(), request.size(), 1, nullptr);
            startNormal();
            gatheredResult = sendJobData2(gathered.data(), gathered.size(), 1, nullptr);
            termSendData(nullptr);
        }
        EXPECT_EQ(gatheredResult, 30) << c.why << ": buffering always reports the length";
        EXPECT_EQ(directResult, c.directResult) << c.why;
        EXPECT_EQ(requestResult, 3) << c.why;
        EXPECT_EQ(vltest::readFile(copyPath), std::string(direct.begin(), direct.end()) +
                                                  std::string(gathered.begin(), gathered.end()))
            << c.why << ": the status request is not in the copy";
        // With the printer active the writes are 40, 3 and 30 bytes in call order; in no-send mode
        // the 3-byte request is the single write.
        const std::vector<Bytes> expected = c.printerGetsJobData
                                                ? std::vector<Bytes>{direct, request, gathered}
                                                : std::vector<Bytes>{request};
        EXPECT_EQ(printer.takeWrites(), expected) << c.why;
    }
    close(copyFd);
}

// A printer behind a small non-blocking pipe takes a few kilobytes per write:
// the writer must carry on until every byte is through.
TEST_F(OutputWriter, ShortWritesLoseNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    // On a non-blocking descriptor a write may take part of the data, or fail with EAGAIN while
    // the pipe is full, so the writer has to continue from the right byte in both cases.
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    Bytes received;
    // The reader must run alongside the writer, since the pipe holds far less than is sent.
    // `received` belongs to this thread until join().
    std::thread reader([&] {
        std::uint8_t chunk[1000];
        ssize_t n;
        // read() returns 0 once the last descriptor of the write end is closed, and that ends the
        // loop.
        while ((n = read(fds[0], chunk, sizeof chunk)) > 0) {
            received.insert(received.end(), chunk, chunk + n);
        }
    });

    const Bytes direct = pattern(200000, 1);
    const Bytes request = vltest::bytesOf({0x1B, 0x69, 0x53});
    const Bytes first = pattern(700, 2);
    const Bytes oversized = pattern(100000, 3);
    const Bytes normal = pattern(150000, 4);
    std::int64_t directResult, requestResult;
    {
        vltest::StdoutRedirect to(fds[1]);
        directResult = sendJobData2(direct.data(), direct.size(), 1, nullptr);
        requestResult = sendCntrolCmd2(request.data(), request.size(), 1, nullptr);
        startFull(800);
        preload(first);
        // 700 + 100000 bytes exceed the size of 800, so the gathered bytes and the piece leave
        // together. Short writes can stop anywhere in either part, and the rest must follow in
        // order.
        sendJobData2(oversized.data(), oversized.size(), 1, nullptr);  // gathered write
        startNormal();
        // 150000 bytes make two blocks of 65536; the remaining 18928 leave with termSendData.
        sendJobData2(normal.data(), normal.size(), 1, nullptr);
        termSendData(nullptr);
    }
    // The order matters: the redirect has already restored descriptor 1, so this closes the last
    // write end and lets the reader finish. Joining earlier would wait forever, and closing the
    // read end earlier would break the pipe for the writer.
    close(fds[1]);
    reader.join();
    close(fds[0]);

    EXPECT_EQ(directResult, 200000);
    EXPECT_EQ(requestResult, 3);
    // The total is 450703 bytes. Comparing inside EXPECT_TRUE keeps the data out of a failure
    // message, which gives the received count instead.
    EXPECT_TRUE(received == vltest::concat({direct, request, first, oversized, normal}))
        << "received " << received.size() << " bytes";
}

TEST_F(OutputWriter, ControlPathIgnoresEmptyRequests) {
    const std::uint8_t byte = 0;
    std::int64_t absent, empty;
    {
        vltest::StdoutRedirect to(printer.writeEnd());
        // A null pointer is refused even with a length of 3, and a valid pointer with length 0 is
        // refused as well; both report 0 and write nothing.
        absent = sendCntrolCmd2(nullptr, 3, 1, nullptr);
        empty = sendCntrolCmd2(&byte, 0, 1, nullptr);
    }
    EXPECT_EQ(absent, 0);
    EXPECT_EQ(empty, 0);
    EXPECT_TRUE(printer.takeWrites().empty());
}

}  // namespace
