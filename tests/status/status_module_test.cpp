/*
 * Follows a printer reply from descriptor 3 to what the job reports. readStatus takes a whole
 * 32-byte reply into the StatusModule and passes it to the status monitor, analyseStatus turns its
 * fields into a number, and reportingSTATE writes that number's keyword as a STATE: line on
 * descriptor 2. A read must therefore come before an analysis, and an analysis before a report.
 * Raised reasons are remembered for the whole process, so tests that compare exact removal lines
 * forget them first. The last group covers how initStatusModule and termStatusModule make and end
 * the record with its channel and FIFO.
 */
#include "status/status_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "status/back_channel.h"
#include "status/state_reasons.h"
#include "status/status_fifo.h"
#include "support/descriptors.h"
#include "support/fake_printer.h"
#include "support/filter_run.h"
#include "support/support.h"

namespace {

using vltest::completedReply;
using vltest::errorReply;
using vltest::notificationReply;
using vltest::phaseReply;
using vltest::requestReply;

// The job's status record on a printer that answers through descriptor 3.
class StatusTest : public ::testing::Test {
  protected:
    // The record is wired by hand and not through initStatusModule, so a test can change the
    // dialect, the paper or the channel directly. It borrows the job context and the channel from
    // the fixture's other members.
    void SetUp() override {
        vl::setStatusFifoDirForTesting(fifoDir.path().c_str());
        module.jobCxt = job.context();
        module.printerStatusType = vl::kStatusDialect1;
        module.replyLength = vl::kReplyLength;
        communication.kind = vl::kCommCups;
        module.communication = &communication;
    }
    void TearDown() override { vl::setStatusFifoDirForTesting(nullptr); }

    // Reads `reply` as the printer's next status and decodes it.
    std::uint32_t decode(const DeviceStatus& reply) {
        // The reply is already in the channel when readStatus runs, so a wait of 0 is enough. The
        // number starts at 0xDEAD so that an analysis that writes nothing can't pass for "no
        // error". hasError follows any number but 0, events included: a completed page gives 258
        // and sets it to 1.
        printer.reply(reply);
        EXPECT_EQ(readStatus(&module, 0), vl::kResultOk);
        std::uint32_t number = 0xDEAD;
        EXPECT_EQ(analyseStatus(&module, &number), vl::kResultOk);
        EXPECT_EQ(number, module.errorNumber);
        EXPECT_EQ(module.hasError, number != 0 ? 1 : 0);
        return number;
    }

    vltest::TempDir fifoDir;
    vltest::TestJob job;
    vltest::FakePrinter printer;
    Communication communication;
    // Declared last and so destroyed first, before the channel and the job it points to.
    StatusModule module;
};

TEST_F(StatusTest, ErrorRepliesFollowTheRulesInTheirOrder) {
    struct Case {
        const char* why;
        std::uint8_t e1, e2;
        std::uint32_t dialect;
        std::uint32_t expected;
    };
    // In the labels, 1/2 means bit 2 of the first error byte. A row with two bits set expects the
    // number of the higher-ranked one, and neighbouring rows mostly share a bit, which chains the
    // ranks together. For example 0x44 sets 1/2 and 1/6 and gives 4, then 0xC0 sets 1/6 and 1/7
    // and gives 13. Moving one rule in the decoder breaks the row where it meets its neighbour.
    const Case cases[] = {
        {"an error reply without bits is no error", 0x00, 0x00, 1, 0},
        {"error 2 bit 7 (unknown) comes before everything", 0x04, 0x80, 1, 26},
        {"cutter (1/2) beats AC adapter", 0x44, 0x00, 1, 4},
        {"AC adapter (1/6) beats 1/7", 0xC0, 0x00, 1, 13},
        {"1/7 has an empty keyword but still counts", 0x80, 0x02, 1, 14},
        {"buffer full (2/1) beats power low", 0x08, 0x02, 1, 3},
        {"power low (1/3) beats printer busy", 0x18, 0x00, 1, 9},
        {"printer busy (1/4) beats media size", 0x10, 0x01, 1, 27},
        {"media size (2/0) is a paper size error in dialect 1", 0x20, 0x01, 1, 6},
        {"media size (2/0) is a cassette size error in dialect 2", 0x20, 0x01, 2, 7},
        {"communication (1/5) beats cover open", 0x20, 0x10, 1, 15},
        {"cover open (2/4) wins over no media (1/0)", 0x01, 0x10, 1, 10},
        {"tape feed (2/6) beats paper end", 0x02, 0x40, 1, 12},
        {"paper end (1/1) beats no paper", 0x03, 0x00, 1, 2},
        {"no paper (1/0) beats 2/2", 0x01, 0x04, 1, 1},
        {"2/2 is a communication error, before head too hot", 0x00, 0x24, 1, 15},
        {"head too hot (2/5) beats 2/3", 0x00, 0x28, 1, 32},
        {"2/3 alone reports nothing", 0x00, 0x08, 1, 0},
    };
    for (const Case& c : cases) {
        // Set anew for each row, because the row for dialect 2 would otherwise change the meaning
        // of bit 2/0 for those after it.
        module.printerStatusType = c.dialect;
        EXPECT_EQ(decode(errorReply(c.e1, c.e2)), c.expected) << c.why;
    }
}

TEST_F(StatusTest, ErrorBitsMakeAnyReplyAnErrorReply) {
    // Without the error bit this reply would go to the media rules and give 0 for the job's own
    // roll. With 2/0 set the media bytes no longer matter, and the dialect alone chooses between 6
    // and 7.
    DeviceStatus reply = requestReply(10, 62);
    reply.errorInfo2 = 0x01;
    EXPECT_EQ(decode(reply), 6u) << "dialect 1";
    // The record holds type 2 although the reply was built as the answer to a status request: the
    // error bits decide the type, not the type byte.
    EXPECT_EQ(module.statusType, 2);
    module.printerStatusType = vl::kStatusDialect2;
    EXPECT_EQ(decode(reply), 7u) << "dialect 2";
    DeviceStatus phase = phaseReply(1);
    // A printing phase alone gives 256; bit 1/2 turns the same reply into error 4.
    phase.errorInfo1 = 0x04;
    EXPECT_EQ(decode(phase), 4u) << "a phase change with error bits is an error";
}

TEST_F(StatusTest, StatusTypesNotificationsAndPhases) {
    // These start from a completed reply, which gives 258 as it stands, so the 26 expected below
    // comes from the changed type byte alone.
    DeviceStatus unexpected3 = completedReply();
    unexpected3.statusType = 3;
    DeviceStatus unexpected4 = completedReply();
    unexpected4.statusType = 4;
    DeviceStatus unexpected7 = completedReply();
    unexpected7.statusType = 7;
    DeviceStatus unexpected255 = completedReply();
    unexpected255.statusType = 255;
    struct Case {
        const char* why;
        DeviceStatus reply;
        std::uint32_t expected;
    };
    // Numbers from 256 up are events and lie beyond the 32 entries of the keyword tables.
    // Notification bits are tested in order: 0x05 carries "started" (bit 0) and "finished" (bit 2)
    // and gives 29, 0x04 alone gives 0, and 0x08 has none of the known bits and gives 26.
    const Case cases[] = {
        {"printing phase", phaseReply(1), 256},
        {"printing completed", completedReply(), 258},
        {"editing phase", phaseReply(0), 257},
        {"another phase tells nothing", phaseReply(2), 0},
        {"cooling started (both bits)", notificationReply(0x03), 29},
        {"cooling started (bit 0)", notificationReply(0x01), 29},
        {"cooling started (bit 1)", notificationReply(0x02), 29},
        {"cooling started wins over finished", notificationReply(0x05), 29},
        {"cooling finished is nothing to report", notificationReply(0x04), 0},
        {"a notification without a known bit", notificationReply(0x08), 26},
        {"status type 3 is not expected", unexpected3, 26},
        {"status type 4 is not expected", unexpected4, 26},
        {"status type 7 is not expected", unexpected7, 26},
        {"status type 255 is not expected", unexpected255, 26},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.reply), c.expected) << c.why;
    }
}

TEST_F(StatusTest, StatusRequestRepliesCheckPrinterAndMediaInOrder) {
    DeviceStatus otherSeries = requestReply(255, 62);
    // Media type 255 would give 7 by itself, so 11 shows that the printer is checked before the
    // media.
    otherSeries.seriesCode = '5';
    DeviceStatus otherModel = requestReply(10, 62);
    otherModel.modelCode = 's';
    struct Case {
        const char* why;
        DeviceStatus reply;
        std::uint32_t expected;
    };
    // The rows walk down the order of the checks: printer, type 255, type 0, width 0, then the
    // job's paper. (255, 0) breaks two rules and gives 7, (0, 0) breaks two and gives 1. 0x85 and
    // 254 both have bit 7 set and skip the paper check, while 255 also has it but is caught
    // earlier.
    const Case cases[] = {
        {"another series is the wrong printer, before any media rule", otherSeries, 11},
        {"another model is the wrong printer", otherModel, 11},
        {"media type 255 is the wrong cassette, before no media", requestReply(255, 0), 7},
        {"media type 0 is no paper, before width 0", requestReply(0, 0), 1},
        {"width 0 is paper end", requestReply(10, 0), 2},
        {"media types with bit 7 are not checked", requestReply(0x85, 12), 0},
        {"media type 254 is not checked either", requestReply(254, 99), 0},
        {"the job's own roll", requestReply(10, 62), 0},
        {"a narrower roll is a paper size error", requestReply(10, 29), 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.reply), c.expected) << c.why;
    }
}

TEST_F(StatusTest, MediaCheckOfDialect1) {
    struct Case {
        const char* why;
        const char* paperName;
        std::uint8_t paperType, paperWidth, paperLength;
        std::uint8_t type, width, length;
        std::uint32_t expected;
    };
    // Type 10 is a continuous roll and 11 a die-cut label. The DC papers are listed here as
    // die-cut and 50 mm wide, yet some take a continuous roll of another width: DC08 with a 12 mm
    // roll matches in neither type nor width and passes by its name alone. "dc08" with the same
    // numbers gives 6. The 29 mm paper takes a narrower 12 mm roll but not a wider one of 38 mm.
    const Case cases[] = {
        {"continuous roll of the paper's width", "X62", 10, 62, 0, 10, 62, 0, 0},
        {"die-cut labels of the paper's size", "X29x90", 11, 29, 90, 11, 29, 90, 0},
        {"die-cut labels of another length", "X29x90", 11, 29, 90, 11, 29, 62, 6},
        {"DC08 accepts a 12 mm roll", "DC08", 11, 50, 0, 10, 12, 0, 0},
        {"DC08 accepts a 29 mm roll", "DC08", 11, 50, 0, 10, 29, 0, 0},
        {"DC08 refuses a 62 mm roll", "DC08", 11, 50, 0, 10, 62, 0, 6},
        {"DC03 wants a continuous roll", "DC03", 11, 50, 0, 11, 12, 0, 6},
        {"DC07 accepts a 62 mm roll", "DC07", 11, 50, 0, 10, 62, 0, 0},
        {"DC06 refuses a 12 mm roll", "DC06", 11, 50, 0, 10, 12, 0, 6},
        {"DC16 accepts a 102 mm roll", "DC16", 11, 50, 0, 10, 102, 0, 0},
        {"a 29 mm continuous paper accepts a 12 mm roll", "X29", 10, 29, 0, 10, 12, 0, 0},
        {"a 29 mm continuous paper refuses a 38 mm roll", "X29", 10, 29, 0, 10, 38, 0, 6},
        {"DC04 accepts a 38 mm roll", "DC04", 11, 50, 0, 10, 38, 0, 0},
        {"names are compared case-sensitively", "dc08", 11, 50, 0, 10, 12, 0, 6},
        {"names are compared whole", "DC08A", 11, 50, 0, 10, 12, 0, 6},
        {"anything else", "X50", 11, 50, 0, 10, 50, 0, 6},
    };
    for (const Case& c : cases) {
        // The job's own paper record is edited in place, so the check sees each row's values at
        // the next decode. Name, type, width and length are all rewritten, and nothing carries
        // over from the row before.
        PaperInfo& paper = job.info().paperInfo;
        std::strcpy(paper.paperName, c.paperName);
        paper.mediaType = c.paperType;
        paper.mediaWidthMm = c.paperWidth;
        paper.mediaLengthMm = c.paperLength;
        EXPECT_EQ(decode(requestReply(c.type, c.width, c.length)), c.expected) << c.why;
    }
}

TEST_F(StatusTest, MediaCheckOfDialect2) {
    struct Case {
        const char* why;
        std::uint8_t paperType, paperWidth;
        std::uint8_t type, width;
        std::uint32_t expected;
    };
    // This dialect answers a mismatch with 7, for kind and width alike, where dialect 1 gives 6. A
    // 9 mm paper pairs with a reported 4. Paper kinds 0 and 1 are wildcards with two exceptions:
    // reported kind 3 passes, 8 and 16 don't.
    const Case cases[] = {
        {"same kind and width", 5, 24, 5, 24, 0},
        {"another width", 5, 24, 5, 18, 7},
        {"another kind", 5, 24, 6, 24, 7},
        {"a 9 mm paper agrees with a reported width of 4", 5, 9, 5, 4, 0},
        {"a paper of kind 0 takes any kind but 8 and 16", 0, 24, 3, 24, 0},
        {"a paper of kind 1 takes any kind but 8 and 16", 1, 24, 3, 24, 0},
        {"kind 8 is not kind 0", 0, 24, 8, 24, 7},
        {"kind 16 is not kind 1", 1, 24, 16, 24, 7},
    };
    module.printerStatusType = vl::kStatusDialect2;
    for (const Case& c : cases) {
        PaperInfo& paper = job.info().paperInfo;
        std::strcpy(paper.paperName, "ANY");
        paper.mediaType = c.paperType;
        paper.mediaWidthMm = c.paperWidth;
        EXPECT_EQ(decode(requestReply(c.type, c.width)), c.expected) << c.why;
    }
}

TEST_F(StatusTest, MediaIsNotCheckedBeforeAPaperRecordExists) {
    // The context stays but has no job record any more. The 12 mm roll, a size error against the
    // usual paper, then gives 0, while media type 0 is judged without a paper and still gives 1.
    jobCxtSetJobInfomation(job.context(), nullptr);
    EXPECT_EQ(decode(requestReply(10, 12)), 0u);
    EXPECT_EQ(decode(requestReply(0, 12)), 1u) << "the printer-side rules still apply";
}

TEST_F(StatusTest, AnotherDialectLeavesTheFieldsEmpty) {
    // Framing doesn't depend on the dialect: the reply is read and marked valid, but with a
    // dialect that is neither 1 nor 2 its bytes are not copied into the decoded fields, which stay
    // 0 despite the error bits sent.
    module.printerStatusType = 3;
    printer.reply(errorReply(0x01, 0x10));
    ASSERT_EQ(readStatus(&module, 0), vl::kResultOk);
    EXPECT_EQ(module.isReplyValid, 1);
    EXPECT_EQ(module.errorInfo1, 0);
    EXPECT_EQ(module.errorInfo2, 0);
    EXPECT_EQ(module.statusType, 0);
}

TEST_F(StatusTest, OnlyWholeRepliesAreTaken) {
    // A good reply goes first so that the refused ones have something to overwrite. The fields and
    // the monitor's copy must still show this one at the end.
    ASSERT_EQ(decode(errorReply(0x00, 0x10)), 10u);
    const DeviceStatus before = module.replyBuffer;

    // A reply that any 32 bytes of noise would pass as, but for its first
    // two bytes.
    const auto withHead = [](std::uint8_t mark, std::uint8_t size) {
        // Its second error byte is 0x80 where the good reply has 0x10, so a wrongly accepted reply
        // shows up in errorInfo2.
        DeviceStatus reply = errorReply(0x04, 0x80);
        reply.head[0] = mark;
        reply.head[1] = size;
        return std::string(reinterpret_cast<const char*>(&reply), sizeof(reply));
    };
    struct Case {
        const char* why;
        std::string bytes;
    };
    const Case cases[] = {
        {"one byte", std::string(1, '\xFF')},
        {"31 bytes", std::string(31, '\xFF')},
        {"32 bytes of noise", std::string(32, '\xFF')},
        {"no reply mark in byte 0", withHead(0x00, 0x20)},
        {"another length in byte 1", withHead(0x80, 0x10)},
        {"the two header bytes swapped", withHead(0x20, 0x80)},
    };
    for (const Case& c : cases) {
        printer.send(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(readStatus(&module, 0), vl::kResultNoStatus) << c.why;
        EXPECT_EQ(module.errorInfo2, 0x10) << c.why << ": the fields keep the last reply";
        EXPECT_EQ(module.isReplyValid, 1) << c.why;
    }
    EXPECT_EQ(readStatus(&module, 0), vl::kResultNoStatus) << "nothing waiting";
    // A closed channel gives the same result as a silent one; isClosed is what tells them apart.
    // The last good reply survives the close, so the analysis below still finds cover open, 10.
    printer.hangUp();
    EXPECT_EQ(readStatus(&module, 0), vl::kResultNoStatus) << "the backend closed the channel";
    EXPECT_EQ(communication.isClosed, 1);
    std::uint32_t number = 0;
    analyseStatus(&module, &number);
    EXPECT_EQ(number, 10u);
    DeviceStatus monitor;
    getCurStatus(&monitor);
    EXPECT_EQ(std::memcmp(&monitor, &before, sizeof(monitor)), 0)
        << "the status monitor saw only the whole reply";
}

TEST_F(StatusTest, ClearingForgetsTheReply) {
    ASSERT_EQ(decode(errorReply(0x04, 0x00)), 4u);
    // Clearing wipes the raw buffer as well as the decoded fields. Analysing a cleared record is
    // not a failure: it succeeds with 0 and takes hasError back from 1.
    EXPECT_EQ(clearStatus(&module), vl::kResultOk);
    EXPECT_EQ(module.isReplyValid, 0);
    EXPECT_EQ(module.errorInfo1, 0);
    EXPECT_EQ(module.statusType, 0);
    EXPECT_EQ(module.replyBuffer.seriesCode, 0);
    std::uint32_t number = 0xDEAD;
    EXPECT_EQ(analyseStatus(&module, &number), vl::kResultOk);
    EXPECT_EQ(number, 0u);
    EXPECT_EQ(module.hasError, 0);
}

TEST_F(StatusTest, MissingRecordsAreRefused) {
    std::uint32_t number = 0xDEAD;
    EXPECT_EQ(analyseStatus(nullptr, &number), vl::kResultMissingArgument);
    // A refused call leaves the caller's number as it was, so the result has to be checked before
    // the number is used.
    EXPECT_EQ(number, 0xDEADu);
    EXPECT_EQ(readStatus(nullptr, 0), vl::kResultMissingArgument);
    EXPECT_EQ(clearStatus(nullptr), vl::kResultMissingArgument);
    EXPECT_EQ(reportingSTATE(nullptr), vl::kResultMissingArgument);
    EXPECT_EQ(termStatusModule(nullptr), vl::kResultMissingArgument);
    // A record without a channel is a normal state, not a missing argument: initStatusModule hands
    // out such records.
    module.communication = nullptr;
    EXPECT_EQ(readStatus(&module, 0), vl::kResultNoStatus) << "no back channel";
}

TEST_F(StatusTest, StateLinesForErrorsAndNothingForEvents) {
    struct Case {
        const char* why;
        DeviceStatus reply;
        std::uint32_t result;
        const char* line;
    };
    // Three outcomes are kept apart. An error with a keyword writes it; error 14 has an empty
    // keyword and still writes a line; number 0 writes nothing and succeeds. The events 256 to 258
    // write nothing and fail, so a caller can't take kResultFailed for a printer fault.
    const Case cases[] = {
        {"cover open", errorReply(0x00, 0x10), vl::kResultOk,
         "STATE: com.velmora-cover-open-error\n"},
        {"cooling", notificationReply(0x03), vl::kResultOk,
         "STATE: com.velmora-cooling-start-report\n"},
        {"error 14 has an empty keyword: the reasons are cleared", errorReply(0x80, 0x00),
         vl::kResultOk, "STATE: \n"},
        {"wrong printer", requestReply(255, 62), vl::kResultOk,
         "STATE: com.velmora-cassette-size-error\n"},
        {"nothing to report", errorReply(0x00, 0x08), vl::kResultOk, ""},
        {"printing phase", phaseReply(1), vl::kResultFailed, ""},
        {"printing completed", completedReply(), vl::kResultFailed, ""},
        {"editing phase", phaseReply(0), vl::kResultFailed, ""},
    };
    for (const Case& c : cases) {
        decode(c.reply);
        // Made after the decode and dropped at the end of each round, so the text holds the output
        // of this one report.
        vltest::CaptureFd err(2);
        EXPECT_EQ(reportingSTATE(&module), c.result) << c.why;
        EXPECT_EQ(err.text(), c.line) << c.why;
    }
}

// Forgets the reasons earlier tests of this process raised.
void forgetRaisedReasons() {
    // The removal lines go into the capture and not into the test's output. Without this call,
    // reasons left by earlier tests would add "STATE: -" lines to the exact texts compared later.
    vltest::CaptureFd err(2);
    vl::removeRaisedReasons();
}

TEST(StateReporting, TimeOutIsTheCommunicationError) {
    forgetRaisedReasons();
    vltest::CaptureFd err(2);
    // A time-out has no reply behind it, so this report takes no record. clearSTATE accepts null
    // too, unlike reportingSTATE, and still removes the raised reason because the list is not kept
    // in the record.
    EXPECT_EQ(reportingTimeout(), vl::kResultOk);
    EXPECT_EQ(clearSTATE(nullptr), vl::kResultOk);
    EXPECT_EQ(err.text(),
              "STATE: com.velmora-communication-error\nSTATE:\n"
              "STATE: -com.velmora-communication-error\n");
}

// cupsd leaves a reason standing on an empty STATE: line: every reason the
// job raised is removed by name when the printer reports no error, each
// once, and the job's exit removes what is still standing.
TEST_F(StatusTest, ReasonsTheJobRaisedAreRemovedByName) {
    forgetRaisedReasons();
    vltest::CaptureFd err(2);
    // Cover open is raised twice and cassette size once, while error 14 leaves nothing to
    // remember. The first clear writes a bare "STATE:" and then removes cover open and cassette
    // size, in the order they were first raised. The second clear finds the list empty and writes
    // the bare line alone.
    decode(errorReply(0x00, 0x10));
    reportingSTATE(&module);  // cover open
    decode(errorReply(0x80, 0x00));
    reportingSTATE(&module);  // error 14: an empty keyword, no reason to remove
    decode(requestReply(255, 62));
    reportingSTATE(&module);  // cassette size
    decode(errorReply(0x00, 0x10));
    reportingSTATE(&module);  // cover open again
    clearSTATE(&module);
    clearSTATE(&module);  // nothing left to remove
    decode(notificationReply(0x03));
    reportingSTATE(&module);  // cooling, still standing at exit
    // The removal at exit writes the minus line without a bare "STATE:" before it. The second call
    // adds nothing, as the first emptied the list.
    vl::removeRaisedReasons();
    vl::removeRaisedReasons();
    EXPECT_EQ(err.text(),
              "STATE: com.velmora-cover-open-error\n"
              "STATE: \n"
              "STATE: com.velmora-cassette-size-error\n"
              "STATE: com.velmora-cover-open-error\n"
              "STATE:\n"
              "STATE: -com.velmora-cover-open-error\n"
              "STATE: -com.velmora-cassette-size-error\n"
              "STATE:\n"
              "STATE: com.velmora-cooling-start-report\n"
              "STATE: -com.velmora-cooling-start-report\n");
}

// lpstat and the dialogs show a sentence for a reason only when the PPD has
// a text for it: every keyword the decoding can give has one in both
// shipped PPDs.
// Clients show a reason by the severity its suffix names: every keyword is
// an error (the margin error's keeps its three r's) but head cooling, which
// is information; and each has its text.
TEST_F(StatusTest, EveryKeywordHasASeverityAndATextInTheShippedPpds) {
    for (const char* model : {"LX-50", "RV-316K"}) {
        const std::string ppd = vltest::readFile(vltest::shippedPpd(model));
        // An unreadable PPD would otherwise fail once for each keyword and hide the real cause.
        ASSERT_FALSE(ppd.empty()) << "the build has no " << model << " PPD";
        for (std::uint32_t number = 1; number <= vl::kErrorCount; ++number) {
            const std::string keyword = MSGNAME[number - 1];
            if (keyword.empty()) {
                continue;
            }
            // Cooling start and cooling end are neighbours, 29 and 30, hence the + 1. The decoder
            // tests above only get 29, but both keywords sit in the table and both are checked.
            const bool cooling = number == vl::kErrorCooling || number == vl::kErrorCooling + 1;
            EXPECT_TRUE(cooling ? keyword.ends_with("-report")
                                : keyword.ends_with("-error") || keyword.ends_with("-errror"))
                << keyword;
            // The slash ends the keyword in the PPD line, so a longer keyword that begins the same
            // way doesn't count as a match.
            EXPECT_NE(ppd.find("*cupsIPPReason " + keyword + "/"), std::string::npos)
                << model << ": " << keyword;
        }
    }
}

TEST_F(StatusTest, EveryReasonTheFilterRaisesHasATextInTheShippedPpds) {
    std::set<std::string> raised;
    // Keeps what can become a reason: 0 and the events from 256 up would index outside the table,
    // and an empty keyword names no reason. The set holds keywords, so 5 and 6, which share one,
    // count once.
    auto note = [&](std::uint32_t number) {
        if (number >= 1 && number <= vl::kErrorCount && MSGNAME[number - 1][0] != '\0') {
            raised.insert(MSGNAME[number - 1]);
        }
    };
    for (const std::uint32_t dialect : {vl::kStatusDialect1, vl::kStatusDialect2}) {
        module.printerStatusType = dialect;
        // One bit at a time reaches each error-bit rule without a higher-ranked one hiding it:
        // sixteen replies for each dialect.
        for (int bit = 0; bit < 8; ++bit) {
            note(decode(errorReply(static_cast<std::uint8_t>(1 << bit), 0)));
            note(decode(errorReply(0, static_cast<std::uint8_t>(1 << bit))));
        }
        // Type 0 and type 255 trigger their own rules at either width. Types 10 and 11 give paper
        // end at width 0 and go on to the job's paper at width 50.
        for (const std::uint8_t mediaType : {0, 255, 10, 11}) {
            note(decode(requestReply(mediaType, 0)));
            note(decode(requestReply(mediaType, 50)));
        }
    }
    note(decode(notificationReply(0x03)));
    note(decode(notificationReply(0x08)));
    note(vl::kErrorCommunication);  // every status time-out
    // Guards the loops below, which would pass without checking anything if decoding had raised no
    // reason.
    ASSERT_GE(raised.size(), 10u);
    for (const char* model : {"LX-50", "RV-316K"}) {
        const std::string ppd = vltest::readFile(vltest::shippedPpd(model));
        ASSERT_FALSE(ppd.empty()) << "the build has no " << model << " PPD";
        for (const std::string& keyword : raised) {
            EXPECT_NE(ppd.find("*cupsIPPReason " + keyword + "/"), std::string::npos)
                << model << ": " << keyword;
        }
    }
}

TEST(StateReporting, TablesKeepTheirPlacesAndSpellings) {
    struct Case {
        const char* why;
        std::uint32_t error;
        const char* keyword;
        const char* name;
    };
    // Error n sits at index n - 1 in both tables. The empty entries hold their places: dropping 14
    // would shift each later error to its neighbour's text. The cooling entries differ between the
    // tables, "error" in one and "-report" in the other.
    const Case cases[] = {
        {"first entry", 1, "no paper in cassette error", "com.velmora-no-paper-error"},
        {"5 and 6 share text and keyword", 5, "paper size error", "com.velmora-paper-size-error"},
        {"5 and 6 share text and keyword", 6, "paper size error", "com.velmora-paper-size-error"},
        {"13 keeps its capitals", 13, "AC adapter error", "com.velmora-AC-adapter-error"},
        {"14 is empty", 14, "", ""},
        {"20 is empty", 20, "", ""},
        {"23 is empty", 23, "", ""},
        {"25 is spelled with three r's", 25, "margin errror", "com.velmora-margin-errror"},
        {"28 is empty", 28, "", ""},
        {"cooling is no fault: information", 29, "cooling start error",
         "com.velmora-cooling-start-report"},
        {"cooling is no fault: information", 30, "cooling end error",
         "com.velmora-cooling-end-report"},
        {"31", 31, "FQ tape error", "com.velmora-FQ-tape-error"},
        {"last entry", 32, "head too hot error", "com.velmora-head-too-hot-error"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(MSGKEYWORD[c.error - 1], c.keyword) << c.why;
        EXPECT_STREQ(MSGNAME[c.error - 1], c.name) << c.why;
    }
}

// The status record's life: the status-monitor FIFO and the back channel
// come and go with it.
class StatusModuleLife : public ::testing::Test {
  protected:
    void SetUp() override { vl::setStatusFifoDirForTesting(fifoDir.path().c_str()); }
    void TearDown() override { vl::setStatusFifoDirForTesting(nullptr); }

    std::filesystem::path fifoPath() const { return fifoDir.path() / "vlLabelixFifoFile-RV-316K"; }

    vltest::TempDir fifoDir;
    vltest::TestJob job;
};

TEST_F(StatusModuleLife, OpensTheCupsBackChannelAndTheStatusMonitor) {
    vltest::FakePrinter printer;
    // A value that is not the default, so finding it in the record shows that it was copied from
    // the context.
    job.context()->statusErr1Mask = 0x5A;
    StatusModulePtr module;
    ASSERT_EQ(initStatusModule(job.context(), &module), vl::kResultOk);
    ASSERT_TRUE(module);
    ASSERT_NE(module->communication, nullptr);
    EXPECT_EQ(module->communication->kind, vl::kCommCups);
    EXPECT_EQ(module->replyLength, 32);
    EXPECT_EQ(module->printerStatusType, 1u);
    EXPECT_EQ(module->statusErr1Mask, 0x5A);
    EXPECT_EQ(module->isReplyValid, 0);
    struct stat info {};
    ASSERT_EQ(stat(fifoPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    printer.reply(errorReply(0x00, 0x10));
    // The 1000 is an upper limit for the wait; the reply is already in the channel.
    EXPECT_EQ(readStatus(module.get(), 1000), vl::kResultOk);

    // Ending takes the owning pointer itself, so it can release the record and leave the caller's
    // pointer empty.
    EXPECT_EQ(termStatusModule(&module), vl::kResultOk);
    EXPECT_FALSE(module);
    EXPECT_FALSE(std::filesystem::exists(fifoPath()));
}

TEST_F(StatusModuleLife, WithoutABackChannelTheRecordIsStillHandedOut) {
    struct Case {
        const char* why;
        const char* uri;
        bool descriptor3;
    };
    const Case cases[] = {
        {"usb job whose descriptor 3 is closed", "usb://Velmora/RV-316K", false},
        {"a network printer", "ipp://printer.local/ipp/print", true},
        {"no device URI", nullptr, true},
    };
    for (const Case& c : cases) {
        vltest::Pipe channel;
        // The -1 leaves descriptor 3 closed for the first row. The other rows have an open pipe
        // there, so their refusal comes from the device URI. Being declared after the pipe, the
        // placement is undone before the pipe goes away.
        vltest::PlaceFd place(c.descriptor3 ? channel.readFd : -1, 3);
        job.context()->deviceURI = c.uri;
        StatusModulePtr module;
        // kResultNoStatus comes with a usable record, so the caller still has to end it. Reads on
        // it return at once in spite of the 5000 allowed, which keeps a job without a back channel
        // from waiting for each status.
        EXPECT_EQ(initStatusModule(job.context(), &module), vl::kResultNoStatus) << c.why;
        ASSERT_TRUE(module) << c.why;
        EXPECT_EQ(module->communication, nullptr) << c.why;
        EXPECT_EQ(readStatus(module.get(), 5000), vl::kResultNoStatus) << c.why << ": at once";
        EXPECT_EQ(termStatusModule(&module), vl::kResultOk) << c.why;
        EXPECT_FALSE(std::filesystem::exists(fifoPath())) << c.why;
    }
}

TEST_F(StatusModuleLife, NothingIsMadeForAOneWayJob) {
    // Unlike a missing back channel, a one-way job gets no record at all: the result is
    // kResultFailed and the pointer stays empty.
    job.context()->isBidiPrinting = 0;
    StatusModulePtr module;
    EXPECT_EQ(initStatusModule(job.context(), &module), vl::kResultFailed);
    EXPECT_FALSE(module);
    EXPECT_FALSE(std::filesystem::exists(fifoPath()));
    EXPECT_EQ(initStatusModule(nullptr, &module), vl::kResultMissingArgument);
    EXPECT_EQ(initStatusModule(job.context(), nullptr), vl::kResultMissingArgument);
}

TEST_F(StatusModuleLife, EndingIsSafeInAnyState) {
    StatusModulePtr module;
    // An empty owner is fine to end, which lets cleanup code call this whether or not the start
    // succeeded. Passing no owner at all is what gives kResultMissingArgument.
    EXPECT_EQ(termStatusModule(&module), vl::kResultOk) << "never started";
    vltest::FakePrinter printer;
    ASSERT_EQ(initStatusModule(job.context(), &module), vl::kResultOk);
    EXPECT_EQ(termStatusModule(&module), vl::kResultOk);
    EXPECT_EQ(termStatusModule(&module), vl::kResultOk) << "a second end";
    EXPECT_FALSE(module);
    EXPECT_FALSE(std::filesystem::exists(fifoPath()));
}

}  // namespace
