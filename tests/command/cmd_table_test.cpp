/*
 * Checks the command builders and the per-job table that points to them. The builder tests call
 * each function with a list of descriptors and compare the exact bytes that reach a spool file or
 * a recorder standing in for standard output, together with the returned count. The table tests
 * build a printer description as a plist, run initCmd on a job made from it, and read the slots
 * and constants it stored until termCmd removes them. Each table test starts from a job of its
 * own, so one row's table cannot satisfy the next row's checks.
 */
#include "command/cmd_table.h"

#include <gtest/gtest.h>

#include <functional>

#include "command/job_fixture.h"
#include "command/output_capture.h"
#include "command/output_writer.h"
#include "command/raster_line.h"
#include "support/paper_record.h"

namespace {

using vltest::Bytes;
using vltest::bytesOf;

// Every builder's bytes, sent to a spool file alone (result 0) and to the
// printer alone (result: the bytes written).
TEST(CommandBuilders, LayOutTheirExactBytes) {
    // The lambda binds a builder's other arguments and leaves only the target list open, so the
    // loop can run one row against two different targets.
    struct Case {
        const char* why;
        std::function<std::int64_t(TargetList)> build;
        Bytes bytes;
    };
    // Multi-byte numbers go out low byte first: 1000 is 0x03E8 and appears as E8 03, 576 is 0x0240
    // and appears as 40 02. In the two RV rows the byte after the line count is 00 when the page
    // argument is 1 and 01 when it is 0, and the closing byte stays 00 whether the last argument
    // is 77 or 0.
    const Case cases[] = {
        {"invalidate: count zero bytes", [](TargetList t) { return cmdInvalid(t, 5); },
         Bytes(5, 0x00)},
        {"print", [](TargetList t) { return cmdPrint(t); }, bytesOf({0x0C})},
        {"print with feeding", [](TargetList t) { return cmdPrintFeeding(t); }, bytesOf({0x1A})},
        {"initialize", [](TargetList t) { return cmdInitialize(t); }, bytesOf({0x1B, 0x40})},
        {"status request", [](TargetList t) { return cmdStatusRequest(t); },
         bytesOf({0x1B, 0x69, 0x53})},
        {"mode byte as given", [](TargetList t) { return cmdMode(t, 0xC0); },
         bytesOf({0x1B, 0x69, 0x4D, 0xC0})},
        {"cut label count", [](TargetList t) { return cmdCutLabel(t, 3); },
         bytesOf({0x1B, 0x69, 0x41, 0x03})},
        {"margin little-endian", [](TargetList t) { return cmdSetMargin(t, 0x1234); },
         bytesOf({0x1B, 0x69, 0x64, 0x34, 0x12})},
        {"extended mode flags", [](TargetList t) { return cmdExtMode(t, 0x19); },
         bytesOf({0x1B, 0x69, 0x4B, 0x19})},
        {"print mode on is 01 whatever the byte", [](TargetList t) { return cmdPrintMode(t, 5); },
         bytesOf({0x1B, 0x69, 0x4A, 0x01})},
        {"print mode off", [](TargetList t) { return cmdPrintMode(t, 0); },
         bytesOf({0x1B, 0x69, 0x4A, 0x00})},
        {"change mode selector 1", [](TargetList t) { return cmdChangeMode(t, 1); },
         bytesOf({0x1B, 0x69, 0x61, 0x00})},
        {"change mode selector 2 is 01", [](TargetList t) { return cmdChangeMode(t, 2); },
         bytesOf({0x1B, 0x69, 0x61, 0x01})},
        {"change mode selector 3", [](TargetList t) { return cmdChangeMode(t, 3); },
         bytesOf({0x1B, 0x69, 0x61, 0x03})},
        {"change mode other selector is 01", [](TargetList t) { return cmdChangeMode(t, 9); },
         bytesOf({0x1B, 0x69, 0x61, 0x01})},
        {"bps selector 1: 96", [](TargetList t) { return cmdSetBps(t, 1); },
         bytesOf({0x1B, 0x69, 0x42, 0x60, 0x00})},
        {"bps selector 2: 576", [](TargetList t) { return cmdSetBps(t, 2); },
         bytesOf({0x1B, 0x69, 0x42, 0x40, 0x02})},
        {"bps selector 0: 1152", [](TargetList t) { return cmdSetBps(t, 0); },
         bytesOf({0x1B, 0x69, 0x42, 0x80, 0x04})},
        {"compression on", [](TargetList t) { return cmdCompressionMode(t, -3); },
         bytesOf({0x4D, 0x02})},
        {"compression off", [](TargetList t) { return cmdCompressionMode(t, 0); },
         bytesOf({0x4D, 0x00})},
        {"RV print information, 1000 lines, first page",
         [](TargetList t) { return cmdPrintInfoRV(t, 0xCE, 0x0A, 0x3E, 0x00, 1000, 1, 77); },
         bytesOf({0x1B, 0x69, 0x7A, 0xCE, 0x0A, 0x3E, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x00, 0x00})},
        {"RV print information, later page, 32-bit line count",
         [](TargetList t) { return cmdPrintInfoRV(t, 0x8E, 0x0B, 0x1D, 0x5A, 0x01020304, 0, 0); },
         bytesOf({0x1B, 0x69, 0x7A, 0x8E, 0x0B, 0x1D, 0x5A, 0x04, 0x03, 0x02, 0x01, 0x01, 0x00})},
        {"LX print information",
         [](TargetList t) { return cmdPrintInfoLX(t, 0x8E, 0x09, 0x0C, 0x00, 0x01); },
         bytesOf({0x1B, 0x69, 0x63, 0x8E, 0x09, 0x0C, 0x00, 0x01})},
        {"zero raster", [](TargetList t) { return cmdZeroRaster(t); }, bytesOf({0x5A})},
    };
    // Both receivers are shared by all rows, so the file is emptied before each build, and the
    // recorder has to hand over just the writes of the current row.
    vltest::SpoolFile spool;
    vltest::WriteRecorder printer;
    for (const Case& c : cases) {
        spool.clear();
        const int spoolOnly[] = {spool.fd()};
        // The result counts only what went to descriptor 1. With a spool file alone it is
        // therefore 0 even though bytes were written, and 0 must not be read as a failure here.
        EXPECT_EQ(c.build(spoolOnly), 0) << c.why << ": no descriptor 1, result 0";
        EXPECT_EQ(spool.bytes(), c.bytes) << c.why;

        std::int64_t result;
        {
            // Descriptor 1 leads to the recorder only inside this block. The checks come after it,
            // so that the messages gtest prints to standard output do not mix with the recorded
            // commands.
            vltest::StdoutRedirect to(printer.writeEnd());
            result = c.build(vl::kPrinterOnly);
        }
        EXPECT_EQ(result, static_cast<std::int64_t>(c.bytes.size())) << c.why;
        // Comparing with a list of one element also demands that a command arrives in a single
        // write; the right bytes split over two writes would fail.
        EXPECT_EQ(printer.takeWrites(), std::vector<Bytes>{c.bytes}) << c.why;
    }
}

// With two targets the result is still 4, the length of the command as the printer got it, and not
// 8 for both copies. Each target must receive the whole command.
TEST(CommandBuilders, SendToThePrinterFirstThenTheSpoolFile) {
    vltest::SpoolFile spool;
    vltest::WriteRecorder printer;
    const int both[] = {1, spool.fd()};
    std::int64_t result;
    {
        vltest::StdoutRedirect to(printer.writeEnd());
        result = cmdMode(both, 0x40);
    }
    EXPECT_EQ(result, 4);
    EXPECT_EQ(printer.takeWrites(), std::vector<Bytes>{bytesOf({0x1B, 0x69, 0x4D, 0x40})});
    EXPECT_EQ(spool.bytes(), bytesOf({0x1B, 0x69, 0x4D, 0x40}));
}

// Between initSendData and termSendData, printer output is gathered instead of written. The print
// command is issued first, yet 1B 69 53 is recorded ahead of 0C, because a status request passes
// by whatever is waiting.
TEST(CommandBuilders, StatusRequestNeverWaitsInTheSendBuffer) {
    vltest::WriteRecorder printer;
    JobContextPtr jobCxt = makeJobContext();
    {
        vltest::StdoutRedirect to(printer.writeEnd());
        initSendData(jobCxt.get());
        cmdPrint(vl::kPrinterOnly);          // gathered
        cmdStatusRequest(vl::kPrinterOnly);  // written at once
        // This has to run while the redirect still stands: the gathered 0C is among the recorded
        // writes only if it leaves before standard output is restored.
        termSendData(nullptr);
    }
    EXPECT_EQ(printer.takeWrites(),
              (std::vector<Bytes>{bytesOf({0x1B, 0x69, 0x53}), bytesOf({0x0C})}));
}

// The table above asks for just 5 zero bytes; this run is long enough that a builder working in
// pieces would show a lost or repeated piece in the total length.
TEST(CommandBuilders, LongInvalidateRunsArriveWhole) {
    vltest::SpoolFile spool;
    const int spoolOnly[] = {spool.fd()};
    cmdInvalid(spoolOnly, 200000);
    EXPECT_EQ(spool.bytes(), Bytes(200000, 0x00));
    // Without emptying the file, the 200000 bytes from before would hide whether a count of 0
    // writes nothing.
    spool.clear();
    cmdInvalid(spoolOnly, 0);
    EXPECT_TRUE(spool.bytes().empty());
}

// Which slots a CommandList fills.
TEST(CommandTable, FillsOnlyTheSlotsOfExactlyListedNames) {
    // The three flags say which slots must be non-null after initCmd. No row lists cmdMode, so its
    // slot serves as a control that has to stay null throughout.
    struct Case {
        const char* why;
        std::vector<std::string> list;
        bool print, initialize, zeroRaster;
    };
    const Case cases[] = {
        {"listed names fill their slots", {"cmdPrint", "cmdInitialize"}, true, true, false},
        {"letter case differs: no slot", {"cmdprint", "CmdInitialize"}, false, false, false},
        {"trailing blank: no slot", {"cmdPrint ", "cmdZeroRaster\t"}, false, false, false},
        {"unknown names are ignored", {"cmdFly", "cmdZeroRaster"}, false, false, true},
        {"a name listed twice fills its slot once", {"cmdPrint", "cmdPrint"}, true, false, false},
        {"empty list: every slot empty", {}, false, false, false},
    };
    for (const Case& c : cases) {
        vltest::TestJob job(vltest::makePrinterInfo(c.list));
        // Names that match no slot, and even an empty list, are not errors: initCmd succeeds and
        // leaves the slots null, so code using the table must test a slot before calling through
        // it.
        ASSERT_EQ(initCmd(job.cxt()), vl::kResultOk) << c.why;
        const CmdInfomation* table = job.table();
        ASSERT_NE(table, nullptr) << c.why;
        EXPECT_EQ(table->cmdPrint != nullptr, c.print) << c.why;
        EXPECT_EQ(table->cmdInitialize != nullptr, c.initialize) << c.why;
        EXPECT_EQ(table->cmdZeroRaster != nullptr, c.zeroRaster) << c.why;
        EXPECT_EQ(table->cmdMode, nullptr) << c.why;
    }
}

// Comparing addresses, rather than testing for non-null, catches two names wired to each other's
// slots. The slots hold the functions whose names end in 2, not the ones the byte tests above call
// directly.
TEST(CommandTable, EveryNameFillsItsOwnSlotWithItsBuilder) {
    vltest::TestJob job(vltest::makePrinterInfo(vltest::kAllCommands));
    ASSERT_EQ(initCmd(job.cxt()), vl::kResultOk);
    const CmdInfomation* t = job.table();
    EXPECT_EQ(t->cmdInvalid, &cmdInvalid2);
    EXPECT_EQ(t->cmdPrint, &cmdPrint2);
    EXPECT_EQ(t->cmdPrintFeeding, &cmdPrintFeeding2);
    EXPECT_EQ(t->cmdInitialize, &cmdInitialize2);
    EXPECT_EQ(t->cmdStatusRequest, &cmdStatusRequest2);
    EXPECT_EQ(t->cmdMode, &cmdMode2);
    EXPECT_EQ(t->cmdCutLabel, &cmdCutLabel2);
    EXPECT_EQ(t->cmdSetMargin, &cmdSetMargin2);
    EXPECT_EQ(t->cmdExtMode, &cmdExtMode2);
    EXPECT_EQ(t->cmdPrintInfoRV, &cmdPrintInfoRV2);
    EXPECT_EQ(t->cmdPrintInfoLX, &cmdPrintInfoLX2);
    EXPECT_EQ(t->cmdPrintMode, &cmdPrintMode2);
    EXPECT_EQ(t->cmdRasterDCL, &cmdRasterDCL2);
    EXPECT_EQ(t->cmdRasterMonochrome, &cmdRasterMonochrome2);
    EXPECT_EQ(t->cmdSetBps, &cmdSetBps2);
    EXPECT_EQ(t->cmdChangeMode, &cmdChangeMode2);
    EXPECT_EQ(t->cmdCompressionMode, &cmdCompressionMode2);
    EXPECT_EQ(t->cmdZeroRaster, &cmdZeroRaster2);
}

// A "Papers" array whose records have these line lengths.
plist_t papersWithLineBytes(const std::vector<std::uint16_t>& lineBytes) {
    // The caller owns the returned array until it puts it into a dictionary. Appending passes each
    // data node to the array, so the nodes are not freed here.
    plist_t papers = plist_new_array();
    for (std::uint16_t length : lineBytes) {
        PaperInfo paper;
        paper.lineBytes = length;
        // The encoded bytes need a named variable, since the pointer given to plist_new_data must
        // stay valid during the call; libplist copies them, so the record may go out of scope
        // afterwards.
        const auto record = encodePaperInfo(paper);
        plist_array_append_item(
            papers, plist_new_data(reinterpret_cast<const char*>(record.data()), record.size()));
    }
    return papers;
}

// Without the key, the expected size is (longest line / 25, rounded down, + 1) × 50. For 162 bytes
// that is 6 + 1 = 7, hence 350; 24 and 25 lie on either side of a step and give 50 and 100. The
// longest record counts wherever it stands, as in the row where 162 is in the middle.
TEST(CommandTable, NullDataSizeFallsBackToTheWidestPaper) {
    struct Case {
        const char* why;
        bool hasKey;
        std::uint64_t key;
        bool hasPapers;
        std::vector<std::uint16_t> lineBytes;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"the key wins", true, 123, true, {162}, 123},
        {"largest line 162 bytes: (6 + 1) × 50", false, 0, true, {90, 162, 24}, 350},
        {"largest line 90 bytes: (3 + 1) × 50", false, 0, true, {90}, 200},
        {"largest line 24 bytes: 50", false, 0, true, {24}, 50},
        {"largest line 25 bytes: 100", false, 0, true, {25}, 100},
        {"empty paper table: 50", false, 0, true, {}, 50},
        {"no paper table: 350", false, 0, false, {}, 350},
    };
    for (const Case& c : cases) {
        plist_t info = vltest::makePrinterInfo({"cmdInvalid"});
        // Presence is a flag of its own, so a row without the key really leaves it out instead of
        // storing a zero.
        if (c.hasKey) {
            vltest::setUInt(info, "NullDataSize", c.key);
        }
        if (c.hasPapers) {
            // An empty array and a missing one are different cases: the first counts as a longest
            // line of 0 and gives 50, the second gives 350. The dictionary takes over the array.
            plist_dict_set_item(info, "Papers", papersWithLineBytes(c.lineBytes));
        }
        vltest::TestJob job(info);
        ASSERT_EQ(initCmd(job.cxt()), vl::kResultOk) << c.why;
        EXPECT_EQ(job.table()->NullDataSize, c.expected) << c.why;
    }
}

TEST(CommandTable, ModelConstantsComeFromTheResource) {
    plist_t info = vltest::makePrinterInfo({});
    vltest::setUInt(info, "ModeMask", 0x40);
    vltest::setUInt(info, "ExtModeMask", 0x10F);  // 8-bit value: the low byte
    vltest::setUInt(info, "PinCount", 720);
    vltest::TestJob job(info);
    ASSERT_EQ(initCmd(job.cxt()), vl::kResultOk);
    EXPECT_EQ(job.table()->ModeMask, 0x40);
    EXPECT_EQ(job.table()->ExtModeMask, 0x0F);
    EXPECT_EQ(job.table()->PinCount, 720u);

    // Constants absent from the resource read as 0 and do not make initCmd fail.
    vltest::TestJob bare(vltest::makePrinterInfo({}));
    ASSERT_EQ(initCmd(bare.cxt()), vl::kResultOk);
    EXPECT_EQ(bare.table()->ModeMask, 0);
    EXPECT_EQ(bare.table()->ExtModeMask, 0);
    EXPECT_EQ(bare.table()->PinCount, 0u);
}

// A null job and a job with unusable data give different result codes. After each failure the job
// must hold no table, so that a half-filled one is never left for later code to use.
TEST(CommandTable, RefusesAJobWithoutCommandList) {
    EXPECT_EQ(initCmd(nullptr), vl::kResultMissingArgument);
    EXPECT_EQ(termCmd(nullptr), vl::kResultMissingArgument);

    vltest::TestJob noInfo(nullptr);
    EXPECT_EQ(initCmd(noInfo.cxt()), vl::kResultFailed);
    EXPECT_EQ(noInfo.table(), nullptr);

    vltest::TestJob noList(plist_new_dict());
    EXPECT_EQ(initCmd(noList.cxt()), vl::kResultFailed);
    EXPECT_EQ(noList.table(), nullptr);

    // A plain string is refused although its text is a valid command name; it is not taken as a
    // list of one.
    plist_t wrongKind = plist_new_dict();
    plist_dict_set_item(wrongKind, "CommandList", plist_new_string("cmdPrint"));
    vltest::TestJob notAnArray(wrongKind);
    EXPECT_EQ(initCmd(notAnArray.cxt()), vl::kResultFailed);
    EXPECT_EQ(notAnArray.table(), nullptr);
}

// Freeing must also reset the job's pointer to null. The second termCmd depends on that: a stale
// pointer would make it free the same table twice.
TEST(CommandTable, TermCmdFreesTheTable) {
    vltest::TestJob job(vltest::makePrinterInfo({"cmdPrint"}));
    ASSERT_EQ(initCmd(job.cxt()), vl::kResultOk);
    ASSERT_NE(job.table(), nullptr);
    EXPECT_EQ(termCmd(job.cxt()), vl::kResultOk);
    EXPECT_EQ(job.table(), nullptr);
    EXPECT_EQ(termCmd(job.cxt()), vl::kResultOk) << "nothing stored: still fine";
}

}  // namespace
