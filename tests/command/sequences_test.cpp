/*
 * Checks the exact bytes sent at job start, cancel, status request, page start and page end. Each
 * case builds a job from a list of model commands, applies its settings after initCmd, runs one
 * operation with standard output redirected, and compares what reached the printer and the spool.
 * The command list decides which parts of a sequence appear, so most page tests list just the one
 * or two commands under test. The mode masks come from the model's record and limit which bits can
 * be sent.
 */
#include "command/sequences.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "command/job_fixture.h"
#include "command/output_capture.h"
#include "command/output_writer.h"

namespace {

using vltest::Bytes;
using vltest::bytesOf;
using vltest::concat;

// Settings of a test job, applied to its records.
using JobSettings = std::function<void(JobContext&, JobInfomation&)>;

// Printer and spool bytes are kept apart because the two may differ: job start, cancel and status
// request leave the spool alone, while a spool-only page leaves the printer alone.
struct Sent {
    std::uint32_t result;
    Bytes printer;
    Bytes spool;
};

// Runs `op` on a job whose model lists `commands` (with the model constants
// given) after `setup`, and collects what reached the printer and the spool.
Sent run(const std::vector<std::string>& commands, const JobSettings& setup,
         const std::function<std::uint32_t(JobContext*)>& op, std::uint8_t modeMask = 0,
         std::uint8_t extModeMask = 0) {
    plist_t info = vltest::makePrinterInfo(commands);
    vltest::setUInt(info, "ModeMask", modeMask);
    vltest::setUInt(info, "ExtModeMask", extModeMask);
    // Sets the number of 00 bytes sent ahead of the initialize command, hence the four zeros
    // expected before 1B 40 at job start.
    vltest::setUInt(info, "NullDataSize", 4);
    vltest::TestJob job(info);
    EXPECT_EQ(initCmd(job.cxt()), vl::kResultOk);
    // A null `setup` leaves the records as initCmd left them. Calling an empty std::function would
    // throw, hence the test.
    if (setup) {
        setup(*job.cxt(), *job.info());
    }
    vltest::WriteRecorder printer;
    Sent out;
    {
        vltest::StdoutRedirect to(printer.writeEnd());
        // `op` runs entirely within the redirect. An operation that buffers data has to flush it
        // before it returns, or those bytes miss the recorder.
        out.result = op(job.cxt());
    }
    out.printer = concat(printer.takeWrites());
    out.spool = job.spool().bytes();
    return out;
}

std::uint32_t pageStart(JobContext* jobCxt) {
    return cmdPageStart(jobCxt, 0);
}

void setPaper(JobInfomation& info, const char* name, std::uint8_t type, std::uint8_t width,
              std::uint8_t length, std::uint16_t feedMargin) {
    // strncpy fills the rest of the 32 bytes with zeros, so nothing of an earlier name remains.
    // The name has to be shorter than 32 characters to end in a zero; the names used here have
    // four.
    std::strncpy(info.paperInfo.paperName, name, 32);
    info.paperInfo.mediaType = type;
    info.paperInfo.mediaWidthMm = width;
    info.paperInfo.mediaLengthMm = length;
    info.paperInfo.feedMargin = feedMargin;
}

// Both operations must give the same bytes, so one loop covers them: four 00 bytes, then 1B 40.
TEST(JobSequences, StartAndCancelInvalidateThenInitializeOnThePrinterOnly) {
    const Bytes expected = bytesOf({0x00, 0x00, 0x00, 0x00, 0x1B, 0x40});
    for (auto op : {cmdJobStart, cmdCancel}) {
        const Sent s = run(vltest::kAllCommands, nullptr, op);
        EXPECT_EQ(s.result, vl::kResultOk);
        EXPECT_EQ(s.printer, expected);
        EXPECT_TRUE(s.spool.empty());
    }
}

TEST(JobSequences, StatusRequestGoesOutAtOnceOnThePrinterOnly) {
    const Sent s = run(vltest::kAllCommands, nullptr, [](JobContext* jobCxt) {
        initSendData(jobCxt);
        EXPECT_EQ(cmdPageEnd(jobCxt, 0, 0), vl::kResultOk);  // 0C waits in the send buffer
        const auto result = cmdSendRequest(jobCxt);          // jumps ahead of it
        // Ends the buffered sending while output is still redirected, so the waiting 0C is
        // recorded after the request. The request's result is saved first because it is what the
        // test reports. The spool holds just the 0C, as the request itself is not spooled.
        termSendData(nullptr);
        return result;
    });
    EXPECT_EQ(s.result, vl::kResultOk);
    EXPECT_EQ(s.printer, bytesOf({0x1B, 0x69, 0x53, 0x0C}));
    EXPECT_EQ(s.spool, bytesOf({0x0C}));
}

// A model that knows only cmdInitialize and cmdPrint.
TEST(JobSequences, MinimalCommandListSendsOnlyWhatTheModelKnows) {
    // With cmdPrintFeeding missing, the last page has no command to end with, and cmdPrint is not
    // used in its place. A command the model lacks is skipped and the result is still kResultOk.
    const std::vector<std::string> minimal = {"cmdInitialize", "cmdPrint"};
    struct Case {
        const char* why;
        std::function<std::uint32_t(JobContext*)> op;
        Bytes expected;
    };
    const Case cases[] = {
        {"job start: just 1B 40", cmdJobStart, bytesOf({0x1B, 0x40})},
        {"page start: nothing", pageStart, {}},
        {"end of a page that is not the last: 0C",
         [](JobContext* j) { return cmdPageEnd(j, 0, 0); }, bytesOf({0x0C})},
        {"end of the last page: nothing", [](JobContext* j) { return cmdPageEnd(j, 1, 0); }, {}},
    };
    for (const Case& c : cases) {
        const Sent s = run(minimal, nullptr, c.op);
        EXPECT_EQ(s.result, vl::kResultOk) << c.why;
        EXPECT_EQ(s.printer, c.expected) << c.why;
    }
}

TEST(JobSequences, RefuseWithoutJobOrTable) {
    const std::function<std::uint32_t(JobContext*)> ops[] = {
        cmdJobStart,
        cmdCancel,
        cmdSendRequest,
        pageStart,
        [](JobContext* j) { return cmdPageStart2(j, 5, 0); },
        [](JobContext* j) { return cmdPageEnd(j, 1, 0); },
    };
    for (const auto& op : ops) {
        EXPECT_EQ(op(nullptr), vl::kResultMissingArgument);
        // initCmd is deliberately not called on this job, so each operation has to fail before it
        // writes anything to the printer or the spool. A null job is reported differently, as a
        // missing argument.
        vltest::TestJob noTable(vltest::makePrinterInfo(vltest::kAllCommands));
        vltest::WriteRecorder printer;
        std::uint32_t result;
        {
            vltest::StdoutRedirect to(printer.writeEnd());
            result = op(noTable.cxt());
        }
        EXPECT_EQ(result, vl::kResultFailed);
        EXPECT_TRUE(printer.takeWrites().empty());
        EXPECT_TRUE(noTable.spool().bytes().empty());
    }
}

// The last-page flag picks between the two commands: 0C when more pages follow, 1A after the last
// one. Spool-only output changes where the bytes go, not which bytes are produced.
TEST(PageSequences, PageEndPrintsOrFeeds) {
    struct Case {
        const char* why;
        std::vector<std::string> commands;
        Boolean last, spoolOnly;
        Bytes printer, spool;
    };
    const Case cases[] = {
        {"not the last page: print",
         {"cmdPrint", "cmdPrintFeeding"},
         0,
         0,
         bytesOf({0x0C}),
         bytesOf({0x0C})},
        {"last page: print with feeding",
         {"cmdPrint", "cmdPrintFeeding"},
         1,
         0,
         bytesOf({0x1A}),
         bytesOf({0x1A})},
        {"model without print with feeding: the last page ends with nothing",
         {"cmdPrint"},
         1,
         0,
         {},
         {}},
        {"spool only: the printer gets nothing", {"cmdPrint"}, 0, 1, {}, bytesOf({0x0C})},
    };
    for (const Case& c : cases) {
        const Sent s = run(c.commands, nullptr,
                           [&](JobContext* j) { return cmdPageEnd(j, c.last, c.spoolOnly); });
        EXPECT_EQ(s.result, vl::kResultOk) << c.why;
        EXPECT_EQ(s.printer, c.printer) << c.why;
        EXPECT_EQ(s.spool, c.spool) << c.why;
    }
}

// The whole header of an RV page with every page command listed.
TEST(PageSequences, WholeRvPageHeader) {
    // Each setting shows up in one of the expected commands. Auto cut on and mirror off give mode
    // 40. Half cut adds 04 and chain printing off adds 08 to the extended mode, giving 0C; the
    // margin of 3 mm keeps bit 01 clear. The margin command carries 35 dots, hex 23, and
    // compression gives 4D 02.
    const JobSettings setup = [](JobContext& j, JobInfomation& i) {
        j.isBidiPrinting = 0;
        j.hasQuality = 1, j.quality = 2;
        j.isFirstPage = 1;
        setPaper(i, "DC03", 0x0A, 0x3E, 0x00, 0);
        i.destLines = 1000;
        j.hasAutoCut = 1, j.autoCut = 1;
        j.hasCutLabel = 1, j.cutLabel = 1;
        j.hasMirrorPrinting = 1, j.mirrorPrinting = 0;
        j.printerStatusType = 1;
        j.hasMargin = 1, j.margin = 3.0f;
        j.verticalReso = 300;
        j.hasHalfCut = 1, j.halfCut = 1;
        j.hasChainPrinting = 1, j.chainPrinting = 0;
        i.isCompressionData = 1;
    };
    // The order of the parts is fixed by comparing the whole header at once: print information
    // comes before the modes, the cut label sits between mode and extended mode, and compression
    // and print mode close the header. The line count 1000 is hex 3E8, sent low byte first as E8
    // 03 00 00.
    const Bytes expected = concat({
        bytesOf({0x1B, 0x69, 0x61, 0x01}),
        bytesOf({0x1B, 0x69, 0x7A, 0xCE, 0x0A, 0x3E, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00}),
        bytesOf({0x1B, 0x69, 0x4D, 0x40}),
        bytesOf({0x1B, 0x69, 0x41, 0x01}),
        bytesOf({0x1B, 0x69, 0x4B, 0x0C}),
        bytesOf({0x1B, 0x69, 0x64, 0x23, 0x00}),
        bytesOf({0x4D, 0x02}),
        bytesOf({0x1B, 0x69, 0x4A, 0x01}),
    });
    // The masks C0 and 5D let through the mode and extended mode bits that this file tests one by
    // one, so the expected values follow from the settings alone.
    const Sent s = run(vltest::kAllCommands, setup, pageStart, 0xC0, 0x5D);
    EXPECT_EQ(s.result, vl::kResultOk);
    EXPECT_EQ(s.printer, expected);
    EXPECT_EQ(s.spool, expected);

    const Sent spooled = run(
        vltest::kAllCommands, setup, [](JobContext* j) { return cmdPageStart(j, 1); }, 0xC0, 0x5D);
    EXPECT_TRUE(spooled.printer.empty());
    EXPECT_EQ(spooled.spool, expected);
}

TEST(PageSequences, RvPrintInformation) {
    // Both forms are listed on purpose: a model that knows both must send the RV form alone, which
    // the exact comparison in each case confirms.
    const std::vector<std::string> rv = {"cmdPrintInfoRV", "cmdPrintInfoLX"};
    struct Case {
        const char* why;
        JobSettings setup;
        std::function<std::uint32_t(JobContext*)> op;
        Bytes expected;
    };
    const auto paper = [](JobInfomation& i) {
        setPaper(i, "DC03", 0x0A, 0x3E, 0x00, 0);
        i.destLines = 1000;
    };
    // After the flags come media type, width and length, then the line count in four bytes with
    // the low byte first, then the page kind, 00 for the first page and 01 for a later one. 70000
    // is hex 11170 and goes out as 70 11 01 00. A line count passed to cmdPageStart2 is used as it
    // is, so 0 really sends zero lines instead of falling back to destLines.
    const Case cases[] = {
        {"one-way, quality 2, first page: flags CE; the LX form is not sent",
         [&](JobContext& j, JobInfomation& i) {
             paper(i);
             j.hasQuality = 1, j.quality = 2, j.isFirstPage = 1;
         },
         pageStart,
         bytesOf({0x1B, 0x69, 0x7A, 0xCE, 0x0A, 0x3E, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00})},
        {"bidirectional, quality 1: flags 00",
         [&](JobContext& j, JobInfomation& i) {
             paper(i);
             j.isBidiPrinting = 1, j.hasQuality = 1, j.quality = 1, j.isFirstPage = 1;
         },
         pageStart,
         bytesOf({0x1B, 0x69, 0x7A, 0x00, 0x0A, 0x3E, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00})},
        {"quality absent, later page: flags 8E, page kind 01",
         [&](JobContext&, JobInfomation& i) { paper(i); }, pageStart,
         bytesOf({0x1B, 0x69, 0x7A, 0x8E, 0x0A, 0x3E, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x01, 0x00})},
        {"given line count 0 replaces the destination lines",
         [&](JobContext&, JobInfomation& i) { paper(i); },
         [](JobContext* j) { return cmdPageStart2(j, 0, 0); },
         bytesOf({0x1B, 0x69, 0x7A, 0x8E, 0x0A, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00})},
        {"given line count 70000", [&](JobContext&, JobInfomation& i) { paper(i); },
         [](JobContext* j) { return cmdPageStart2(j, 70000, 0); },
         bytesOf({0x1B, 0x69, 0x7A, 0x8E, 0x0A, 0x3E, 0x00, 0x70, 0x11, 0x01, 0x00, 0x01, 0x00})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(rv, c.setup, c.op).printer, c.expected) << c.why;
    }
}

// Double and half resolution both replace the paper's type 04 with 09. The last byte is 01 for
// halftone 2 at double resolution; the same halftone at half resolution gives 00, so the
// resolution matters as well as the setting. An absent halftone also gives 00.
TEST(PageSequences, LxPrintInformation) {
    struct Case {
        const char* why;
        std::uint32_t resolutionMode;
        bool hasHalftone;
        std::int32_t halftone;
        Bytes expected;
    };
    const Case cases[] = {
        {"double resolution, dither: type 09, halftone 01", 2, true, 2,
         bytesOf({0x1B, 0x69, 0x63, 0x8E, 0x09, 0x0C, 0x00, 0x01})},
        {"double resolution, binary: halftone 00", 2, true, 1,
         bytesOf({0x1B, 0x69, 0x63, 0x8E, 0x09, 0x0C, 0x00, 0x00})},
        {"half resolution: type 09, halftone 00", 3, true, 2,
         bytesOf({0x1B, 0x69, 0x63, 0x8E, 0x09, 0x0C, 0x00, 0x00})},
        {"standard resolution: the paper's type", 1, true, 3,
         bytesOf({0x1B, 0x69, 0x63, 0x8E, 0x04, 0x0C, 0x00, 0x00})},
        {"halftone absent: 00", 2, false, 0,
         bytesOf({0x1B, 0x69, 0x63, 0x8E, 0x09, 0x0C, 0x00, 0x00})},
    };
    for (const Case& c : cases) {
        const Sent s = run(
            {"cmdPrintInfoLX"},
            [&](JobContext& j, JobInfomation& i) {
                setPaper(i, "LX12", 0x04, 0x0C, 0x00, 0);
                i.resolutionMode = c.resolutionMode;
                j.hasHalftone = c.hasHalftone ? 1 : 0;
                j.halftone = c.halftone;
            },
            pageStart);
        EXPECT_EQ(s.printer, c.expected) << c.why;
    }
}

// Auto cut contributes 40 and mirror printing 80, and the model's mask is applied to the sum: both
// on under mask 40 leaves 40. The mode command goes out even when nothing is left. The cut label
// follows only if auto cut is both present and on, and it is cut to one byte, so 105 in hex
// becomes 05.
TEST(PageSequences, ModeAndCutLabel) {
    struct Case {
        const char* why;
        std::uint8_t modeMask;
        bool hasAutoCut, autoCut, mirror, hasCutLabel;
        std::int32_t cutLabel;
        Bytes expected;
    };
    const Case cases[] = {
        {"mask 40, auto cut and mirror on: 40, then the cut label", 0x40, true, true, true, true, 3,
         bytesOf({0x1B, 0x69, 0x4D, 0x40, 0x1B, 0x69, 0x41, 0x03})},
        {"mask C0, both on: C0", 0xC0, true, true, true, false, 0,
         bytesOf({0x1B, 0x69, 0x4D, 0xC0})},
        {"mask 00: mode 00 still sent", 0x00, true, true, true, false, 0,
         bytesOf({0x1B, 0x69, 0x4D, 0x00})},
        {"auto cut off: no cut label", 0xC0, true, false, true, true, 3,
         bytesOf({0x1B, 0x69, 0x4D, 0x80})},
        {"auto cut absent: no cut label", 0xC0, false, true, false, true, 3,
         bytesOf({0x1B, 0x69, 0x4D, 0x00})},
        {"cut label sends its low byte", 0x40, true, true, false, true, 0x105,
         bytesOf({0x1B, 0x69, 0x4D, 0x40, 0x1B, 0x69, 0x41, 0x05})},
    };
    for (const Case& c : cases) {
        const Sent s = run(
            {"cmdMode", "cmdCutLabel"},
            [&](JobContext& j, JobInfomation&) {
                // The value is set even when its `has` flag is 0, so the absent case proves that
                // the flag governs: autoCut is 1 there, yet bit 40 stays clear.
                j.hasAutoCut = c.hasAutoCut ? 1 : 0;
                j.autoCut = c.autoCut ? 1 : 0;
                j.hasMirrorPrinting = 1;
                j.mirrorPrinting = c.mirror ? 1 : 0;
                j.hasCutLabel = c.hasCutLabel ? 1 : 0;
                j.cutLabel = c.cutLabel;
            },
            pageStart, c.modeMask);
        EXPECT_EQ(s.printer, c.expected) << c.why;
    }
}

// Each case opens the mask for just the bit under test, so other settings cannot hide a wrong
// result. The last case does the reverse: three settings that would give 04, 08 and 40 are on, but
// a mask of 00 leaves nothing. The command is still sent with the value 00.
TEST(PageSequences, ExtendedModeBits) {
    struct Case {
        const char* why;
        std::uint8_t mask;
        JobSettings setup;
        std::uint8_t expected;
    };
    // Builds a setup for bit 01 with a given margin. The inner lambda copies `mm`, because it is
    // stored in the case table and runs long after this call has returned. The margins 2.0 and 2.5
    // lie on either side of the change from set to clear.
    const auto margin = [](float mm) {
        return [mm](JobContext& j, JobInfomation& i) {
            j.printerStatusType = 1;
            j.hasMargin = 1, j.margin = mm;
            setPaper(i, "DC03", 0, 0, 0, 0);
        };
    };
    // Bit 01 depends on the status type. For type 1 it needs a margin of at most 2 mm and a paper
    // other than DC12 and DC13; for type 2 it needs half resolution. For bit 08, a cut-at-end
    // setting that is present decides by itself, and chain printing counts, inverted, only when
    // that setting is absent.
    const Case cases[] = {
        {"status type 1, paper DC12, margin 0: clear", 0x01,
         [](JobContext& j, JobInfomation& i) {
             j.printerStatusType = 1, j.hasMargin = 1, j.margin = 0;
             setPaper(i, "DC12", 0, 0, 0, 0);
         },
         0x00},
        {"status type 1, paper DC13: clear", 0x01,
         [](JobContext& j, JobInfomation& i) {
             j.printerStatusType = 1;
             setPaper(i, "DC13", 0, 0, 0, 0);
         },
         0x00},
        {"status type 1, margin 2.0: set", 0x01, margin(2.0f), 0x01},
        {"status type 1, margin 2.5: clear", 0x01, margin(2.5f), 0x00},
        {"status type 1, margin absent counts as 0: set", 0x01,
         [](JobContext& j, JobInfomation&) { j.printerStatusType = 1; }, 0x01},
        {"status type 2, half resolution: set", 0x01,
         [](JobContext& j, JobInfomation& i) {
             j.printerStatusType = 2;
             i.resolutionMode = 3;
         },
         0x01},
        {"status type 2, standard resolution: clear", 0x01,
         [](JobContext& j, JobInfomation&) { j.printerStatusType = 2; }, 0x00},
        {"other status type: clear", 0x01,
         [](JobContext& j, JobInfomation&) { j.printerStatusType = 0; }, 0x00},
        {"half cut on", 0x04,
         [](JobContext& j, JobInfomation&) { j.hasHalfCut = 1, j.halfCut = 1; }, 0x04},
        {"cut at end absent, chain printing off: set", 0x08,
         [](JobContext& j, JobInfomation&) { j.hasChainPrinting = 1, j.chainPrinting = 0; }, 0x08},
        {"cut at end absent, chain printing on: clear", 0x08,
         [](JobContext& j, JobInfomation&) { j.hasChainPrinting = 1, j.chainPrinting = 1; }, 0x00},
        {"cut at end off decides, chain printing off ignored", 0x08,
         [](JobContext& j, JobInfomation&) {
             j.hasCutAtEnd = 1, j.cutAtEnd = 0;
             j.hasChainPrinting = 1, j.chainPrinting = 0;
         },
         0x00},
        {"cut at end on", 0x08,
         [](JobContext& j, JobInfomation&) { j.hasCutAtEnd = 1, j.cutAtEnd = 1; }, 0x08},
        {"neither cut at end nor chain printing: clear", 0x08, nullptr, 0x00},
        {"special tape on", 0x10,
         [](JobContext& j, JobInfomation&) { j.hasSpecialTapeNoCut = 1, j.specialTapeNoCut = 1; },
         0x10},
        {"double resolution", 0x40, [](JobContext&, JobInfomation& i) { i.resolutionMode = 2; },
         0x40},
        {"the mask keeps bits out", 0x00,
         [](JobContext& j, JobInfomation& i) {
             j.hasHalfCut = 1, j.halfCut = 1;
             j.hasCutAtEnd = 1, j.cutAtEnd = 1;
             i.resolutionMode = 2;
         },
         0x00},
    };
    for (const Case& c : cases) {
        const Sent s = run({"cmdExtMode"}, c.setup, pageStart, 0, c.mask);
        EXPECT_EQ(s.printer, bytesOf({0x1B, 0x69, 0x4B, c.expected})) << c.why;
    }
}

// The margin in dots is mm × dpi / 25.4 cut to a whole number, plus the feed margin scaled by
// resolution. At double resolution a feed margin of 10 counts as 20, while the 35 dots from 3 mm
// stay as they are, making 55. At half resolution 12 counts as 6. For the fixed-length types 8 and
// 11 the millimetre part is dropped and the feed margin alone remains.
TEST(PageSequences, MarginDots) {
    struct Case {
        const char* why;
        std::vector<std::string> commands;
        std::uint8_t mediaType;
        bool hasMargin;
        float margin;
        std::uint16_t feedMargin;
        std::uint32_t resolutionMode;
        std::uint16_t expected;
    };
    const std::vector<std::string> rv = {"cmdPrintInfoRV", "cmdSetMargin"};
    // The LX list matters for type 8: at double resolution that form changes the type to 9 before
    // the margin is worked out, so the paper no longer counts as a fixed-length label and 35 dots
    // are sent. This also depends on print information being handled ahead of the margin.
    const std::vector<std::string> lx = {"cmdPrintInfoLX", "cmdSetMargin"};
    const Case cases[] = {
        {"3 mm at 300 dpi: trunc(900 / 25.4) = 35", rv, 0x0A, true, 3.0f, 0, 1, 35},
        {"plus feed margin 10 at double resolution: 35 + 20", rv, 0x0A, true, 3.0f, 10, 2, 55},
        {"fixed-length label 8, feed margin 12 at half resolution: 6", rv, 8, true, 3.0f, 12, 3, 6},
        {"fixed-length label 11: no margin dots", rv, 11, true, 3.0f, 0, 1, 0},
        {"LX in double resolution: type 8 became 9, so the margin counts", lx, 8, true, 3.0f, 0, 2,
         35},
        {"margin absent: feed margin alone", rv, 0x0A, false, 0, 7, 1, 7},
        {"margin 0: nothing", rv, 0x0A, true, 0, 0, 1, 0},
        {"wide margin: both bytes", rv, 0x0A, true, 300.0f, 0, 1, 3543},
    };
    for (const Case& c : cases) {
        const Sent s = run(
            c.commands,
            [&](JobContext& j, JobInfomation& i) {
                setPaper(i, "DC03", c.mediaType, 0, 0, c.feedMargin);
                j.hasMargin = c.hasMargin ? 1 : 0;
                j.margin = c.margin;
                j.verticalReso = 300;
                i.resolutionMode = c.resolutionMode;
            },
            pageStart);
        // Stops the test here if too little was sent, since stepping back 5 bytes from the end of
        // a shorter output would be undefined.
        ASSERT_GE(s.printer.size(), 5u) << c.why;
        // The margin command is the last of the two listed, so the final 5 bytes are 1B 69 64 and
        // the dots, low byte first. For 300 mm that is 3543, hex DD7, sent as D7 0D.
        const Bytes marginCommand(s.printer.end() - 5, s.printer.end());
        EXPECT_EQ(marginCommand, bytesOf({0x1B, 0x69, 0x64, c.expected & 0xFF, c.expected >> 8}))
            << c.why;
    }
}

// The compression command is sent in both states, 4D 02 when on and 4D 00 when off, so a page
// states its mode explicitly. The print mode command that follows is the same either way.
TEST(PageSequences, CompressionAndPrintMode) {
    const std::vector<std::string> commands = {"cmdCompressionMode", "cmdPrintMode"};
    const Sent on = run(
        commands, [](JobContext&, JobInfomation& i) { i.isCompressionData = 1; }, pageStart);
    EXPECT_EQ(on.printer, bytesOf({0x4D, 0x02, 0x1B, 0x69, 0x4A, 0x01}));
    const Sent off = run(commands, nullptr, pageStart);
    EXPECT_EQ(off.printer, bytesOf({0x4D, 0x00, 0x1B, 0x69, 0x4A, 0x01}));
}

}  // namespace
