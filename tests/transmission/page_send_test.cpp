// Sending page spool files: the starting-page flag and the final print
// command are changed only in real commands, and the file goes out in chunks
// that end on command boundaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "job/canceled.h"
#include "job/job_infomation.h"
#include "job/thread_obj.h"
#include "settings/job_context.h"
#include "support/spool_file.h"
#include "support/stdout_capture.h"
#include "support/support.h"
#include "transmission/page_send.h"

namespace {

using Bytes = std::string;

Bytes zeros(std::size_t n) {
    return Bytes(n, '\0');
}
// The RV print information, page kind (byte 11) 00.
Bytes printInfoRV() {
    return Bytes("\x1b\x69\x7a\xce\x0a\x3e\x00\xe8\x03\x00\x00\x00\x00", 13);
}
// A monochrome raster line of `data`.
Bytes rasterG(const Bytes& data) {
    return Bytes("G") + static_cast<char>(data.size() & 0xFF) +
           static_cast<char>((data.size() >> 8) & 0xFF) + data;
}
// A DCL raster line of `data`.
Bytes rasterDcl(const Bytes& data) {
    return Bytes("g\x00", 2) + static_cast<char>(data.size()) + data;
}

TEST(SetPageFlag, SetsThePageKindOfThePrintInformation) {
    // 34 zero bytes, initialise, change mode: the print information starts
    // at byte 40, so its page kind is byte 51.
    const Bytes head = zeros(34) + Bytes("\x1b\x40\x1b\x69\x61\x01", 6);
    ASSERT_EQ(head.size(), 40u);
    const Bytes page = head + printInfoRV() + rasterG(Bytes(4, '\x55')) + "\x0c";
    for (const Boolean first : {Boolean{1}, Boolean{0}}) {
        vltest::SpoolFile file(page);
        EXPECT_EQ(setPageFlag(file.fd(), first), 1);
        EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), 0) << "the file is rewound";
        Bytes expected = page;
        expected[51] = first ? '\x00' : '\x01';
        EXPECT_EQ(file.contents(), expected) << "first page " << int(first);
    }
}

TEST(SetPageFlag, NeverTouchesRasterDataThatReadsLikeACommand) {
    struct Case {
        const char* why;
        Bytes page;
    };
    // Raster data holding ESC i z ahead of the real command, and pages that
    // have no print information at all (LX pages).
    const Bytes fake = Bytes("\x1b\x69\x7a", 3) + zeros(10);
    const Case cases[] = {
        {"ESC i z inside a monochrome line before the print information",
         rasterG(fake) + printInfoRV() + "\x0c"},
        {"LX page: ESC i z only inside raster data",
         Bytes("\x1b\x69\x63\x8e\x01\x12\x00\x00", 8) + rasterG(fake) + rasterDcl(fake) + "\x1a"},
        {"ESC i z split by the end of a line", rasterG(Bytes("\x00\x1b", 2)) + "iz" + "\x0c"},
    };
    for (const Case& c : cases) {
        vltest::SpoolFile file(c.page);
        const Boolean found = setPageFlag(file.fd(), 0);
        const Bytes after = file.contents();
        const std::size_t real = c.page.find(printInfoRV(), 16);
        if (real != Bytes::npos) {
            EXPECT_EQ(found, 1) << c.why;
            Bytes expected = c.page;
            expected[real + 11] = '\x01';
            EXPECT_EQ(after, expected) << c.why;
        } else {
            EXPECT_EQ(found, 0) << c.why;
            EXPECT_EQ(after, c.page) << c.why;
        }
    }
}

// A one-way job: JobContext and JobInfomation, no sender thread.
struct OneWayJob {
    OneWayJob() {
        jobCxt = makeJobContext();
        jobInfo = makeJobInfomation();
        jobInfo->jobCxt = jobCxt.get();
        jobInfo->prevPageJobDatFd = -1;
        jobInfo->currentPageJobDatFd = -1;
        jobCxtSetJobInfomation(jobCxt.get(), jobInfo.get());
    }
    ~OneWayJob() { jobCxtSetJobInfomation(jobCxt.get(), nullptr); }
    JobContextPtr jobCxt;
    JobInfomationPtr jobInfo;
};

// Sends `page` as a page through sendPageData; returns the writes to
// standard output.
std::vector<std::string> sendAsPage(const Bytes& page, Boolean isFirst, Boolean isLast,
                                    Bytes* fileAfter = nullptr) {
    OneWayJob job;
    jobCxtSetIsFirstPage(job.jobCxt.get(), isFirst);
    vltest::SpoolFile file(page);
    job.jobInfo->currentPageJobDatFd = file.fd();
    vltest::StdoutCapture capture;
    EXPECT_EQ(sendPageData(job.jobCxt.get(), file.fd(), isLast), vl::kResultOk);
    std::vector<std::string> writes = capture.stop();
    if (fileAfter != nullptr) {
        *fileAfter = file.contents();
    }
    return writes;
}

TEST(SendPageData, FixesTheFinalPrintCommandOnly) {
    const Bytes start = zeros(8) + Bytes("\x1b\x40", 2) + printInfoRV();
    const Bytes line = rasterG(Bytes("\x12\x34", 2));
    struct Case {
        const char* why;
        Bytes page;
        Boolean isLast;
        char expectedLast;
    };
    const Case cases[] = {
        {"last page ending in 0C feeds", start + line + "\x0c", 1, '\x1a'},
        {"middle page ending in 1A only prints", start + line + "\x1a", 0, '\x0c'},
        {"last page ending in 1A stays", start + line + "\x1a", 1, '\x1a'},
        {"a page ending on raster data whose last byte is 0C is left alone",
         start + rasterG(Bytes("\x00\x0c", 2)), 1, '\x0c'},
        {"a DCL line ending in 1A data is left alone", start + rasterDcl(Bytes("\x1a", 1)), 0,
         '\x1a'},
    };
    for (const Case& c : cases) {
        Bytes after;
        const std::vector<std::string> writes = sendAsPage(c.page, 1, c.isLast, &after);
        const Bytes sent = vltest::joined(writes);
        ASSERT_EQ(sent.size(), c.page.size()) << c.why;
        EXPECT_EQ(sent.back(), c.expectedLast) << c.why;
        EXPECT_EQ(sent.substr(0, sent.size() - 1),
                  c.page.substr(0, c.page.size() - 1).replace(10 + 11, 1, 1, '\x00'))
            << c.why << ": only the page kind and the final byte may change";
        EXPECT_EQ(after, sent) << c.why << ": the spool file holds what was sent";
    }
}

TEST(SendPageJobDataFd2, CutsChunksAtTheFirstCommandBoundaryPast64KiB) {
    // 2300 monochrome lines of 90 bytes, 93 bytes each: 213900 bytes. A
    // chunk ends after the 705th line (65565 bytes, the first boundary at
    // or past 65536); three such chunks and a last one of 185 lines.
    Bytes page;
    for (int i = 0; i < 2300; ++i) {
        page += rasterG(Bytes(90, static_cast<char>(i)));
    }
    OneWayJob job;
    vltest::SpoolFile file(page);
    vltest::StdoutCapture capture;
    const std::uint32_t result = sendPageJobDataFd2(job.jobInfo.get(), file.fd(), nullptr);
    const std::vector<std::string> writes = capture.stop();
    EXPECT_EQ(result, vl::kResultOk);
    std::vector<std::size_t> sizes;
    for (const std::string& w : writes) {
        sizes.push_back(w.size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{65565, 65565, 65565, 17205}));
    EXPECT_EQ(vltest::joined(writes), page);
}

TEST(SendPageJobDataFd2, BufferFullChunksFollowTheRasterDataInThePrintersBuffer) {
    // Buffer-full printing with a 900-byte printer buffer: a chunk ends with
    // the tenth 90-byte line. After the first full chunk the 1A switches the
    // sender to one command per chunk.
    Bytes page = zeros(4) + Bytes("\x1b\x40", 2);
    for (int i = 0; i < 15; ++i) {
        page += rasterG(Bytes(90, '\x0f'));
    }
    page += "\x1a";
    page += "ZZ";
    OneWayJob job;
    job.jobCxt->isBidiPrinting = 1;
    job.jobCxt->bufferFullPrinting = 1;
    job.jobCxt->printBufferSize = 900;
    ThreadObj threadObj;
    threadObj.isReadyForData = 1;
    vltest::SpoolFile file(page);
    vltest::StdoutCapture capture;
    const std::uint32_t result = sendPageJobDataFd2(job.jobInfo.get(), file.fd(), &threadObj);
    const std::vector<std::string> writes = capture.stop();
    EXPECT_EQ(result, vl::kResultOk);
    std::vector<std::size_t> sizes;
    for (const std::string& w : writes) {
        sizes.push_back(w.size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{6 + 10 * 93, 5 * 93 + 1, 1, 1}));
    EXPECT_EQ(vltest::joined(writes), page);
    EXPECT_EQ(threadObj.isReadyForData, 0) << "the writer waits after a full chunk";
}

TEST(SendPageJobDataFd2, StopsAfterTheChunkInWhichThePrinterReportedAnError) {
    Bytes page;
    for (int i = 0; i < 1500; ++i) {
        page += rasterG(Bytes(90, '\x01'));
    }
    OneWayJob job;
    job.jobInfo->threadObj = std::make_unique<ThreadObj>();
    job.jobInfo->threadObj->isErrorReported = 1;
    job.jobInfo->threadObj->errorCode = 10;
    vltest::SpoolFile file(page);
    vltest::StdoutCapture capture;
    const std::uint32_t result = sendPageJobDataFd2(job.jobInfo.get(), file.fd(), nullptr);
    const std::vector<std::string> writes = capture.stop();
    EXPECT_EQ(result, vl::kResultPrinterError);
    EXPECT_EQ(job.jobInfo->isSpoolOnly, 1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].size(), 65565u);
}

TEST(SendPageJobDataFd2, SendsNothingOnceCanceledOrForTheStandardDescriptors) {
    OneWayJob job;
    vltest::SpoolFile file(rasterG(Bytes(90, '\x01')) + "\x0c");
    vltest::StdoutCapture capture;
    const std::uint32_t onStdout = sendPageJobDataFd2(job.jobInfo.get(), 1, nullptr);
    gCanceled.store(1);
    const std::uint32_t canceled = sendPageJobDataFd2(job.jobInfo.get(), file.fd(), nullptr);
    gCanceled.store(0);
    const std::vector<std::string> writes = capture.stop();
    EXPECT_EQ(onStdout, vl::kResultOk);
    EXPECT_EQ(canceled, vl::kResultCanceled);
    EXPECT_TRUE(writes.empty());
}

// One piece of a two-piece page: job start, print information, one zero
// raster line, print.
const Bytes kPiece = zeros(4) + Bytes("\x1b\x40", 2) + printInfoRV() + "Z" + "\x0c";

// Makes the files the current page's spool set of `job`, as two pieces.
void twoPieces(OneWayJob& job, const vltest::SpoolFile& first, const vltest::SpoolFile& second) {
    job.jobInfo->pageJobDatSet.push_back(first.entry());
    job.jobInfo->pageJobDatSet.push_back(second.entry());
    job.jobInfo->paperInfo.pieceCount = 2;
    jobCxtSetIsFirstPage(job.jobCxt.get(), 0);
}

TEST(SendSplitsData, SendsEveryPieceAndFeedsOnlyAfterTheLast) {
    OneWayJob job;
    const Bytes& piece = kPiece;
    vltest::SpoolFile first(piece);
    vltest::SpoolFile second(piece);
    twoPieces(job, first, second);
    vltest::StdoutCapture capture;
    const std::uint32_t result = sendSplitsData(job.jobCxt.get(), 1);
    const std::string sent = vltest::joined(capture.stop());
    EXPECT_EQ(result, vl::kResultOk);
    ASSERT_EQ(sent.size(), 2 * piece.size());
    Bytes expected = piece;
    expected[6 + 11] = '\x01';
    Bytes last = expected;
    last.back() = '\x1a';
    EXPECT_EQ(sent, expected + last);
    EXPECT_EQ(job.jobInfo->prevPageJobDatFd, job.jobInfo->pageJobDatSet[1]->fd);
}

// A piece whose send fails ends the copy: its result is reported and the
// pieces after it are not sent.
TEST(SendSplitsData, ReportsThePieceThatFailedAndSendsNoFurther) {
    OneWayJob job;
    vltest::SpoolFile first(kPiece);
    vltest::SpoolFile second(kPiece);
    twoPieces(job, first, second);
    vltest::StdoutCapture capture;
    gCanceled.store(1);  // the first piece's send stops at once
    const std::uint32_t result = sendSplitsData(job.jobCxt.get(), 1);
    gCanceled.store(0);
    EXPECT_EQ(result, vl::kResultCanceled);
    EXPECT_TRUE(capture.stop().empty());
    EXPECT_EQ(job.jobInfo->prevPageJobDatFd, -1) << "no piece counts as sent";
}

}  // namespace
