// The emulated printer on a clock of the test's own: which replies it sends
// for a stream, when it prints, what its faults do, and how fault scripts
// read.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vlprinter-emu/fault_script.h"
#include "vlprinter-emu/printer.h"
#include "vlprinter-emu/status_reply.h"

namespace {

using vlemu::Fault;
using vlemu::FaultKind;
using vlemu::TriggerKind;

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in order, so that a test can hand the printer a whole stream in one call.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Job start: ten null bytes and initialize.
const Bytes kJobStart = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1B, 0x40};
// Can stand between pages as well as after the job start; tests use it to read the printer's
// present state.
const Bytes kStatusRequest = {0x1B, 0x69, 0x53};

// An RV page of `lines` two-byte monochrome lines, all dots of line y set to
// the byte `fill + y`: change mode, print information (first page or not),
// compression off, the lines, and the print command `end`.
Bytes rvPage(std::uint8_t lines, bool first, std::uint8_t fill = 0x11, std::uint8_t end = 0x0C) {
    // The header is 19 bytes: 4 for the mode, 13 for the print information and 2 for the
    // compression. 0A and 3E are media type 10 and width 62, as in rvConfig. The line count fills
    // one byte, so a page has at most 255 lines. Tests that cut a page rely on these sizes.
    Bytes out = {
        0x1B, 0x69, 0x61, 0x01,  0x1B, 0x69, 0x7A, 0x00,
        0x0A, 0x3E, 0x00, lines, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(first ? 0x00 : 0x01),
        0x00, 0x4D, 0x00};
    for (std::uint8_t y = 0; y < lines; ++y) {
        // The cast keeps the low byte, so a large fill plus y wraps round to 0 after 255.
        const std::uint8_t b = static_cast<std::uint8_t>(fill + y);
        // Five bytes a line: the command, the length 2 with its low byte first, and two data
        // bytes. A page is therefore 19 + 5 * lines + 1 bytes long, for example 35 for three
        // lines.
        out.insert(out.end(), {0x47, 0x02, 0x00, b, b});
    }
    out.push_back(end);
    return out;
}

// A reply with the time on the test's clock at which the printer sent it.
struct Sent {
    std::uint64_t atMs;
    Bytes bytes;
};

// Stands in for the outside world of the printer: it stores what the printer says and does, and
// the tests read the public fields directly.
class RecordingSink final : public vlemu::PrinterSink {
  public:
    void reply(std::span<const std::uint8_t> bytes) override {
        // The span only views the printer's bytes, so they are copied before the call ends. The
        // time is the sink's own now, which Rig::at sets.
        replies.push_back({now, Bytes(bytes.begin(), bytes.end())});
    }
    void announcement(const std::string& path) override { announced.push_back(path); }
    void terminateFilter() override { ++sigterms; }
    std::size_t unreadInput() override { return unread; }
    void log(const std::string& line) override { lines.push_back(line); }
    void printed(const vlemu::PrintedPage& page) override { pages.push_back(page); }

    // Status types (byte 18) of the replies, in order.
    std::vector<int> types() const {
        std::vector<int> out;
        for (const Sent& s : replies) {
            // A reply of another size, such as one cut by a short fault, gives -1. Reading the
            // status type from it could go past its end.
            out.push_back(s.bytes.size() == vlemu::kReplySize ? s.bytes[vlemu::kReplyStatusType]
                                                              : -1);
        }
        return out;
    }
    bool logged(const std::string& text) const {
        for (const std::string& l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // The only clock of a test. Rig passes it to the printer, and replies are stamped with it, so
    // no test waits for real time.
    std::uint64_t now = 0;
    // What the printer is told when it asks how much input waits. The test sets it by hand, since
    // feed leaves nothing unread.
    std::size_t unread = 0;
    std::vector<Sent> replies;
    std::vector<std::string> announced;
    std::vector<std::string> lines;
    std::vector<vlemu::PrintedPage> pages;
    int sigterms = 0;
};

// Status types as the printer sends them.
constexpr int kReply = 0;
constexpr int kCompleted = 1;
constexpr int kError = 2;
// The kind of notice is in the byte at kReplyNotification: 3 when cooling starts and 4 when it
// ends.
constexpr int kNotice = 5;
// The phase is in the byte at kReplyPhase: 1 while printing, 0 when back to editing.
constexpr int kPhase = 6;

// The medium matches the one that rvPage writes into its pages. The printing time of 400 ms is the
// base of the times in the tests: a page that starts at 0 is done at 400.
vlemu::PrinterConfig rvConfig() {
    vlemu::PrinterConfig config;
    config.seriesCode = 'R';
    config.modelCode = 'K';
    config.media = {10, 62, 0};
    config.printTimeMs = 400;
    return config;
}

// Parses with the real parser, so tests state faults as script text. Empty text gives no faults. A
// script that does not parse fails the test here, with the parser's message.
std::vector<Fault> script(const std::string& text) {
    std::vector<Fault> faults;
    vlemu::ScriptError error;
    EXPECT_TRUE(vlemu::parseFaultScript(text, faults, error)) << error.message;
    return faults;
}

// Drives a printer and its sink on the test's clock.
struct Rig {
    // Without arguments this is a printer without faults, at time 0.
    explicit Rig(const vlemu::PrinterConfig& config = rvConfig(), const std::string& faults = "")
        : printer(config, script(faults), sink) {}

    // Hands over the bytes at the present time without moving the clock. It does not ask
    // acceptsData first, so a test can also send what a real reader would hold back.
    void feed(const Bytes& bytes) { printer.receive(bytes, sink.now); }
    void at(std::uint64_t ms) {
        // Set before advance, because replies sent during that call are stamped with it.
        sink.now = ms;
        printer.advance(ms);
    }
    // Moves to `ms` through every deadline on the way, as the emulator does.
    void until(std::uint64_t ms) {
        // Stops when there is no deadline, when the next lies beyond ms, or when it is not later
        // than now; the last test prevents an endless loop on a deadline that stays put. With
        // three pages waiting, until(1200) stops at 400, 800 and 1200.
        for (auto next = printer.nextDeadline(); next && *next <= ms && *next > sink.now;
             next = printer.nextDeadline()) {
            at(*next);
        }
        at(ms);
    }

    // Must stay above printer: members are built in this order and destroyed in reverse, so the
    // sink exists for as long as the printer that reports to it.
    RecordingSink sink;
    vlemu::Printer printer;
};

TEST(EmulatedPrinter, AnswersAStatusRequestWithItsCodesAndMedium) {
    Rig rig;
    rig.feed(cat({kJobStart, kStatusRequest}));
    // Exactly one reply: the job start itself is not answered.
    ASSERT_EQ(rig.sink.replies.size(), 1u);
    // Golden reply: mark, length, series R, model K, no error bits, width
    // 62 (3E), type 10 (0A), length 0, status type 0.
    Bytes expected(32, 0);
    expected[0] = 0x80;
    expected[1] = 0x20;
    expected[3] = 'R';
    expected[4] = 'K';
    expected[10] = 0x3E;
    expected[11] = 0x0A;
    // Comparing all 32 bytes also catches a stray value in the bytes that should be zero.
    EXPECT_EQ(rig.sink.replies[0].bytes, expected);
}

TEST(EmulatedPrinter, PrintsEachPageWithItsPhasesAfterThePrintingTime) {
    Rig rig;
    rig.feed(cat({kJobStart, rvPage(3, true), rvPage(2, false, 0x40)}));
    // The first page starts printing at once; the second waits.
    ASSERT_EQ(rig.sink.types(), (std::vector<int>{kPhase}));
    EXPECT_EQ(rig.sink.replies[0].bytes[vlemu::kReplyPhase], 1);
    // Only the page being printed has a deadline, 0 + 400; the waiting page gets its own when it
    // starts.
    EXPECT_EQ(rig.printer.nextDeadline(), std::optional<std::uint64_t>(400));
    rig.at(399);
    EXPECT_TRUE(rig.sink.pages.empty());
    rig.at(400);
    ASSERT_EQ(rig.sink.pages.size(), 1u);
    // The second page started at 400, when the first was done, and so needs until 800.
    rig.at(800);
    ASSERT_EQ(rig.sink.pages.size(), 2u);
    // Page: printing phase, completed, editing phase; then the next page.
    EXPECT_EQ(rig.sink.types(),
              (std::vector<int>{kPhase, kCompleted, kPhase, kPhase, kCompleted, kPhase}));
    // Reply 2 is the return to the editing phase after page 1, sent at the same moment as its
    // completion.
    EXPECT_EQ(rig.sink.replies[2].bytes[vlemu::kReplyPhase], 0);
    EXPECT_EQ(rig.sink.replies[2].atMs, 400u);

    const vlemu::PrintedPage& first = rig.sink.pages[0];
    EXPECT_EQ(first.received, 1u);
    EXPECT_EQ(first.start, vlemu::StartKind::First);
    EXPECT_EQ(first.lines, 3u);
    EXPECT_EQ(first.lineBytes, 2u);
    // Rows 11 11, 12 12, 13 13: 4 + 4 + 6 dots.
    EXPECT_EQ(first.dots, 14u);
    EXPECT_EQ(rig.sink.pages[1].start, vlemu::StartKind::Next);
    // The second page has two lines filled from 0x40, so its dots differ from those of the first.
    EXPECT_NE(first.hash, rig.sink.pages[1].hash);
}

TEST(EmulatedPrinter, PagesWithTheSameDotsHaveTheSameHash) {
    Rig rig;
    rig.feed(cat({kJobStart, rvPage(3, true), rvPage(3, false), rvPage(3, false, 0x12)}));
    // Goes through the three deadlines one by one, since each page starts only when the one before
    // it is done.
    rig.until(1200);
    ASSERT_EQ(rig.sink.pages.size(), 3u);
    // The page kind is no dot: pages 1 and 2 print alike.
    EXPECT_EQ(rig.sink.pages[0].hash, rig.sink.pages[1].hash);
    // The third page starts at 12, so its rows are 12, 13 and 14.
    EXPECT_NE(rig.sink.pages[0].hash, rig.sink.pages[2].hash);
    // FNV-1a of the six bytes 11 11 12 12 13 13.
    std::uint64_t h = 0xcbf29ce484222325u;
    for (std::uint8_t b : {0x11, 0x11, 0x12, 0x12, 0x13, 0x13}) {
        // FNV-1a takes the exclusive or first and multiplies second. The product wraps at 64 bits,
        // which is defined for unsigned numbers and part of the algorithm.
        h = (h ^ b) * 0x100000001b3u;
    }
    EXPECT_EQ(rig.sink.pages[0].hash, h);
}

TEST(EmulatedPrinter, AnErrorLosesThePagesItCatchesAndThoseSentWhileItLasts) {
    Rig rig(rvConfig(), "error cover-open at page 1 printing for 2");
    rig.feed(cat({kJobStart, rvPage(3, true)}));
    // The fault fires once printing has begun, so the phase change is sent first and the error
    // follows at once.
    ASSERT_EQ(rig.sink.types(), (std::vector<int>{kPhase, kError}));
    EXPECT_EQ(rig.sink.replies[1].bytes[vlemu::kReplyError2], 0x10);
    // Page 1 would have been done at 400. The error began at 0 and lasts until 2000, so this time
    // is still inside it.
    rig.at(1000);
    EXPECT_TRUE(rig.sink.pages.empty());
    // While the error lasts a status reply carries its bits.
    rig.feed(kStatusRequest);
    EXPECT_EQ(rig.sink.replies.back().bytes[vlemu::kReplyError2], 0x10);
    EXPECT_EQ(rig.sink.replies.back().bytes[vlemu::kReplyStatusType], kReply);
    // A page sent while the error lasts is not taken, even once it is over.
    const Bytes during = rvPage(3, false);
    // Ten bytes arrive during the error and the rest at 3000, after it. A page is lost if even its
    // beginning falls into the error.
    rig.feed(Bytes(during.begin(), during.begin() + 10));
    rig.at(3000);
    rig.feed(Bytes(during.begin() + 10, during.end()));
    // The answer also shows that the printer kept its place in the stream: it passed over the rest
    // of the lost page and still knew the request behind it.
    rig.feed(kStatusRequest);
    EXPECT_EQ(rig.sink.replies.back().bytes[vlemu::kReplyError2], 0x00);
    // A page taken at 3000 would have been done at 3400, so by now it would show.
    rig.at(4000);
    EXPECT_TRUE(rig.sink.pages.empty());
    // One sent after it prints.
    rig.feed(rvPage(3, false));
    rig.at(4400);
    ASSERT_EQ(rig.sink.pages.size(), 1u);
    // Lost pages are counted too: this is the third page sent, though the first one printed.
    EXPECT_EQ(rig.sink.pages[0].received, 3u);
}

TEST(EmulatedPrinter, AnErrorLosesThePageBeingReceived) {
    Rig rig(rvConfig(), "error cover-open at page 1 receiving +20 for 1");
    const Bytes page = rvPage(3, true);
    // 24 bytes are the 19 of the header and one whole line, so the fault at +20 fires inside the
    // first line.
    rig.feed(cat({kJobStart, Bytes(page.begin(), page.begin() + 24)}));
    // The error lasts from 0 to 1000 and is over by now.
    rig.at(2000);
    // The rest of it comes after the error.
    rig.feed(Bytes(page.begin() + 24, page.end()));
    // Leaves 1000 ms after the last byte, more than the 400 a page needs, so a page that was kept
    // would have printed.
    rig.at(3000);
    EXPECT_TRUE(rig.sink.pages.empty());
    EXPECT_TRUE(rig.sink.logged("page 1 lost"));
}

TEST(EmulatedPrinter, ABlockingErrorStopsReadingWhileItLasts) {
    // 00/10 gives the two error bytes in hex and sets the same bit as cover-open. The word block
    // makes the printer stop reading as well.
    Rig rig(rvConfig(), "error 00/10 block at page 2 receiving +20 for 5\n");
    const Bytes page2 = rvPage(9, false, 0x30);
    rig.feed(cat({kJobStart, rvPage(2, true)}));
    // One byte short of the 20 at which the fault fires, so the printer still takes data.
    rig.feed(Bytes(page2.begin(), page2.begin() + 19));
    EXPECT_TRUE(rig.printer.acceptsData());
    // Page 1 is printing when page 2's 20th byte arrives: both are lost.
    rig.feed(Bytes(page2.begin() + 19, page2.begin() + 24));
    EXPECT_FALSE(rig.printer.acceptsData());
    EXPECT_EQ(rig.sink.types(), (std::vector<int>{kPhase, kError}));
    rig.at(4999);
    EXPECT_FALSE(rig.printer.acceptsData());
    // The fault began at 0 and lasts 5 s. Its end is not part of it: at 5000 the printer reads
    // again.
    rig.at(5000);
    EXPECT_TRUE(rig.printer.acceptsData());
    rig.at(6000);
    EXPECT_TRUE(rig.sink.pages.empty());
}

TEST(EmulatedPrinter, WrongMediaAtTheFirstRequestLastsItsTime) {
    Rig rig(rvConfig(), "media 11 62 29 at first-request for 4");
    rig.feed(cat({kJobStart, kStatusRequest}));
    // The first request both starts the fault and is answered under it, so the wrong medium is
    // already in this reply.
    EXPECT_EQ(rig.sink.replies[0].bytes[vlemu::kReplyMediaType], 11);
    EXPECT_EQ(rig.sink.replies[0].bytes[vlemu::kReplyMediaLength], 29);
    rig.at(3999);
    rig.feed(kStatusRequest);
    EXPECT_EQ(rig.sink.replies[1].bytes[vlemu::kReplyMediaType], 11);
    rig.at(4000);
    rig.feed(kStatusRequest);
    // From 4000 on the reply shows the configured medium again, type 10 with length 0.
    EXPECT_EQ(rig.sink.replies[2].bytes[vlemu::kReplyMediaType], 10);
    EXPECT_EQ(rig.sink.replies[2].bytes[vlemu::kReplyMediaLength], 0);
}

TEST(EmulatedPrinter, AnErrorAtTheFirstRequestIsToldByItsReply) {
    Rig rig(rvConfig(), "error no-paper at first-request for 2");
    rig.feed(cat({kJobStart, kStatusRequest}));
    // One reply: the answer, with the error bits.
    ASSERT_EQ(rig.sink.types(), (std::vector<int>{kReply}));
    EXPECT_EQ(rig.sink.replies[0].bytes[vlemu::kReplyError1], 0x01);
    rig.at(2000);
    rig.feed(kStatusRequest);
    EXPECT_EQ(rig.sink.replies.back().bytes[vlemu::kReplyError1], 0x00);
}

TEST(EmulatedPrinter, CoolingPausesPrintingAndReading) {
    Rig rig(rvConfig(), "cooling at page 1 printing for 3");
    rig.feed(cat({kJobStart, rvPage(3, true)}));
    ASSERT_EQ(rig.sink.types(), (std::vector<int>{kPhase, kNotice}));
    EXPECT_EQ(rig.sink.replies[1].bytes[vlemu::kReplyNotification], 0x03);
    // Unlike an error without block, cooling also stops the reading of data.
    EXPECT_FALSE(rig.printer.acceptsData());
    rig.at(2999);
    EXPECT_TRUE(rig.sink.pages.empty());
    rig.at(3000);
    EXPECT_TRUE(rig.printer.acceptsData());
    // The end of the cooling is announced as well, by a second notice.
    EXPECT_EQ(rig.sink.replies.back().bytes[vlemu::kReplyNotification], 0x04);
    // The page still takes its whole printing time after the cooling.
    rig.at(3399);
    EXPECT_TRUE(rig.sink.pages.empty());
    // Cooling began as the page started and put it off by its full 3000 ms, so the page is done at
    // 3000 + 400.
    rig.at(3400);
    ASSERT_EQ(rig.sink.pages.size(), 1u);
}

TEST(EmulatedPrinter, AFullBufferIsPrintedBeforeMoreIsRead) {
    vlemu::PrinterConfig config = rvConfig();
    config.bufferSize = 4;  // two lines of two bytes
    Rig rig(config);
    const Bytes page = rvPage(5, true);
    // Up to the end of the second line: 19 header bytes and two lines.
    const std::size_t full = 19 + 2 * 5;
    rig.feed(cat({kJobStart, Bytes(page.begin(), page.begin() + full)}));
    EXPECT_FALSE(rig.printer.acceptsData());
    // A full buffer starts printing without a print command.
    EXPECT_EQ(rig.sink.types(), (std::vector<int>{kPhase}));
    rig.at(400);
    EXPECT_TRUE(rig.printer.acceptsData());
    // Printing this part ends with the editing phase alone. No completion is sent, because the
    // page itself is not finished.
    EXPECT_EQ(rig.sink.types(), (std::vector<int>{kPhase, kPhase}));
    EXPECT_FALSE(rig.sink.logged("early-write"));
    // Data waiting when the printer is ready again was written too early.
    rig.feed(Bytes(page.begin() + full, page.begin() + full + 10));
    // Has to be set before the clock reaches 800, as the printer asks for it when it becomes
    // ready.
    rig.sink.unread = 5;
    rig.at(800);
    EXPECT_TRUE(rig.sink.logged("early-write: 5 bytes"));
    rig.sink.unread = 0;
    // The fifth line and the print command. The buffer is only half full, so it is the command
    // that starts the printing, from 800 to 1200.
    rig.feed(Bytes(page.begin() + full + 10, page.end()));
    rig.at(1200);
    ASSERT_EQ(rig.sink.pages.size(), 1u);
    // The parts printed from a full buffer count as one page with all its lines.
    EXPECT_EQ(rig.sink.pages[0].lines, 5u);
    EXPECT_FALSE(rig.sink.logged("overflow"));
}

TEST(EmulatedPrinter, DataReadWhileTheBufferIsFullIsAnOverflow) {
    vlemu::PrinterConfig config = rvConfig();
    config.bufferSize = 4;
    Rig rig(config);
    // The whole page comes in one call that ignores acceptsData, so the third line meets a full
    // buffer.
    rig.feed(cat({kJobStart, rvPage(5, true)}));
    EXPECT_TRUE(rig.sink.logged("overflow: raster data of page 1"));
}

TEST(EmulatedPrinter, SilentGarbageAndShortReplies) {
    Rig rig(rvConfig(),
            "garbage at first-request\n"
            "short 2 at first-request\n"
            "silent at page 1 receiving\n");
    // The two faults share a trigger and take the requests in script order: the first gets
    // garbage, the next two a short reply, and the fourth a normal one.
    rig.feed(cat({kJobStart, kStatusRequest, kStatusRequest, kStatusRequest, kStatusRequest}));
    ASSERT_EQ(rig.sink.replies.size(), 4u);
    EXPECT_EQ(rig.sink.replies[0].bytes.size(), 32u);
    // Noise has the full length of a reply but the wrong contents, so its size alone would not
    // give it away.
    EXPECT_NE(rig.sink.replies[0].bytes[3], 'R');
    // A short reply is half of the usual 32 bytes.
    EXPECT_EQ(rig.sink.replies[1].bytes.size(), 16u);
    EXPECT_EQ(rig.sink.replies[2].bytes.size(), 16u);
    EXPECT_EQ(rig.sink.replies[3].bytes.size(), 32u);
    EXPECT_EQ(rig.sink.replies[3].bytes[3], 'R');
    rig.feed(rvPage(2, true));
    rig.at(1000);
    // Printed, but nothing said about it.
    EXPECT_EQ(rig.sink.pages.size(), 1u);
    // Silence has no end time here, so the phase changes and the completion of the page are
    // missing too.
    EXPECT_EQ(rig.sink.replies.size(), 4u);
}

TEST(EmulatedPrinter, AnnouncementAndSigterm) {
    Rig rig(rvConfig(), "sigterm at page 1 receiving");
    const std::string path = "/tmp/fifo";
    // Eight header bytes, with the length of the path, 9, in the fifth, and then the path without
    // a closing null.
    Bytes record = {32, 0, 0, 0, static_cast<std::uint8_t>(path.size()), 0, 0, 0};
    record.insert(record.end(), path.begin(), path.end());
    rig.feed(cat({record, kJobStart}));
    EXPECT_EQ(rig.sink.announced, (std::vector<std::string>{path}));
    // The announcement and the job start are not part of a page, so the fault has not fired yet.
    EXPECT_EQ(rig.sink.sigterms, 0);
    rig.feed(rvPage(1, true));
    // Fires once, though many more bytes of the page follow the first.
    EXPECT_EQ(rig.sink.sigterms, 1);
}

TEST(EmulatedPrinter, InitializeDropsPagesNotYetPrinting) {
    Rig rig;
    // Page 1 starts printing as soon as it is complete, while page 2 still waits when the second
    // initialize arrives.
    rig.feed(cat({kJobStart, rvPage(2, true), rvPage(2, false), kJobStart}));
    // Enough for both pages, which would have been done at 400 and 800.
    rig.at(2000);
    // The page printing goes on; the waiting one is gone.
    ASSERT_EQ(rig.sink.pages.size(), 1u);
    EXPECT_EQ(rig.sink.pages[0].received, 1u);
}

struct ScriptCase {
    const char* line;
    bool ok;
    // Says what the row is about and appears only in failure messages; it is not compared with the
    // parser's own message.
    const char* reason;
};

TEST(FaultScript, LinesAndWhatIsWrongWithThem) {
    const ScriptCase cases[] = {
        {"error cover-open at page 2 printing for 3", true, "named error, seconds"},
        {"error 01/10 block at page 2 receiving +65536 for 2.5", true, "hex bits, block, bytes"},
        {"media 10 29 29 at first-request for 4", true, "wrong medium"},
        {"cooling at page 2 receiving for 7", true, "cooling"},
        {"stall at page 1 receiving for 6", true, "stall with its time"},
        {"silent at start", true, "silent to the end"},
        {"garbage 3 at first-request", true, "a count of noise replies"},
        {"short at start", true, "one short reply"},
        {"sigterm at page 2 receiving", true, "signal"},
        {"  # only a comment", true, "comment line"},
        {"error cover-open at page 2 printing # trailing comment", true, "comment after"},
        {"error lid-up at start", false, "unknown error name"},
        {"error 00/00 at start", false, "no error bit"},
        {"error cover-open page 2 printing", false, "missing at"},
        {"error cover-open at page 0 printing", false, "pages count from 1"},
        {"error cover-open at page 2", false, "page needs receiving or printing"},
        {"error cover-open at page 2 printing for 1.2345", false, "more than three decimals"},
        {"error cover-open at page 2 printing for 90000", false, "longer than a day"},
        {"stall at start", false, "stall without a time"},
        {"sigterm at start for 2", false, "instant fault with a time"},
        {"media 10 62 at start", false, "media needs three numbers"},
        {"media 10 62 300 at start", false, "media numbers are bytes"},
        {"flood at start", false, "unknown fault"},
        {"silent at start extra", false, "trailing word"},
    };
    for (const ScriptCase& c : cases) {
        // New for each row, so the check that the list is empty after a failure sees this row
        // alone.
        std::vector<Fault> faults;
        vlemu::ScriptError error;
        EXPECT_EQ(vlemu::parseFaultScript(c.line, faults, error), c.ok)
            << c.reason << ": " << c.line;
        if (!c.ok) {
            // Each script is a single line, and lines count from 1.
            EXPECT_EQ(error.line, 1u) << c.reason;
            EXPECT_FALSE(error.message.empty()) << c.reason;
            EXPECT_TRUE(faults.empty()) << c.reason;
        }
    }
}

TEST(FaultScript, ReadsEveryField) {
    std::vector<Fault> faults;
    vlemu::ScriptError error;
    ASSERT_TRUE(
        vlemu::parseFaultScript("# faults\n"
                                "error 01/10 block at page 2 receiving +4096 for 2.5\n"
                                "\n"
                                "media 11 62 29 at first-request\n"
                                "short 4 at page 3 printing\n",
                                faults, error));
    // The checks below index the list up to 2.
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_EQ(faults[0].kind, FaultKind::Error);
    EXPECT_EQ(faults[0].errors, (vlemu::ErrorBits{0x01, 0x10}));
    EXPECT_TRUE(faults[0].block);
    EXPECT_EQ(faults[0].when.kind, TriggerKind::PageReceiving);
    EXPECT_EQ(faults[0].when.page, 2u);
    EXPECT_EQ(faults[0].when.afterBytes, 4096u);
    // Seconds in the script become milliseconds: 2.5 gives 2500.
    EXPECT_EQ(faults[0].durationMs, 2500u);
    EXPECT_EQ(faults[0].line, 2u);
    EXPECT_EQ(faults[1].media, (vlemu::Media{11, 62, 29}));
    EXPECT_EQ(faults[1].when.kind, TriggerKind::FirstRequest);
    // Without a "for" the fault lasts to the end.
    EXPECT_EQ(faults[1].durationMs, vlemu::kForever);
    EXPECT_EQ(faults[2].kind, FaultKind::Short);
    EXPECT_EQ(faults[2].count, 4u);
    EXPECT_EQ(faults[2].when.kind, TriggerKind::PagePrinting);
    EXPECT_EQ(faults[2].when.page, 3u);

    // A bad line leaves the list as it was and names its line.
    EXPECT_FALSE(vlemu::parseFaultScript("silent at start\nbogus\n", faults, error));
    EXPECT_EQ(error.line, 2u);
    EXPECT_EQ(faults.size(), 3u);
}

TEST(FaultScript, ErrorNamesSetTheBitsThePrinterSends) {
    // Each name against the byte and bit that carry it.
    const struct {
        const char* name;
        // The first number is the byte at kReplyError1 and the second the one at kReplyError2.
        // Each name sets one bit in one of them.
        vlemu::ErrorBits bits;
    } cases[] = {
        {"no-paper", {0x01, 0}},     {"paper-end", {0x02, 0}},   {"cutter", {0x04, 0}},
        {"power-low", {0x08, 0}},    {"busy", {0x10, 0}},        {"communication", {0x20, 0}},
        {"ac-adapter", {0x40, 0}},   {"wrong-media", {0, 0x01}}, {"buffer-full", {0, 0x02}},
        {"transmission", {0, 0x04}}, {"cover-open", {0, 0x10}},  {"head-too-hot", {0, 0x20}},
        {"tape-feed", {0, 0x40}},    {"system", {0, 0x80}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vlemu::errorBitsNamed(c.name), std::optional<vlemu::ErrorBits>(c.bits)) << c.name;
    }
    // Names are matched with their case, so the capital letters make this one unknown.
    EXPECT_FALSE(vlemu::errorBitsNamed("Cover-Open"));
}

}  // namespace
