// Re-sending a page after a printer error: the printer is re-initialised,
// the error waited out, and the page sent again as a starting page, preceded
// by the page before it when the printer had not started printing this one
// and had not confirmed printing that one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command/cmd_table.h"
#include "job/canceled.h"
#include "status/back_channel.h"
#include "status/state_reasons.h"
#include "status/status_module.h"
#include "support/descriptors.h"
#include "support/fake_clock.h"
#include "support/fake_printer.h"
#include "support/spool_file.h"
#include "support/stdout_capture.h"
#include "support/support.h"
#include "transmission/page_send.h"

namespace {

using Bytes = std::string;

// The status request brings the printer's answer and then the replies of
// what the printer does next.
vltest::FakePrinter* gPrinter = nullptr;
std::vector<DeviceStatus> gAfterRequest;
std::size_t gRequests = 0;

std::int64_t answerRequest(TargetList, ThreadObj*) {
    if (gPrinter != nullptr && gRequests == 0) {
        for (const DeviceStatus& status : gAfterRequest) {
            gPrinter->reply(status);
        }
    }
    ++gRequests;
    return 3;
}

// A spool file of one page: print information with the given page kind,
// one raster line, print.
Bytes spooledPage(char kind, char line) {
    return Bytes("\x1b\x69\x7a\x00\x0a\x3e\x00\x01\x00\x00\x00", 11) + kind + Bytes(1, '\0') + "G" +
           Bytes("\x01\x00", 2) + line + "\x0c";
}

// A bidirectional job on a scripted printer whose last status reported the
// cover open; the waits run on a virtual clock.
class ReSendPageData : public testing::Test {
  protected:
    void SetUp() override {
        {
            // Reasons raised by earlier tests of this process.
            vltest::CaptureFd silence(2);
            vl::removeRaisedReasons();
        }
        module = &job.withStatusModule();
        commands.cmdInvalid = cmdInvalid2;
        commands.cmdInitialize = cmdInitialize2;
        commands.cmdStatusRequest = answerRequest;
        commands.NullDataSize = 3;
        job.context()->cmdInfomation = &commands;
        gPrinter = &printer;
        gAfterRequest = {vltest::requestReply(10, 62)};
        gRequests = 0;
        printer.reply(vltest::errorReply(0, 0x10));
        ASSERT_EQ(readStatus(module, 5000), vl::kResultOk);
    }
    void TearDown() override {
        gPrinter = nullptr;
        job.context()->cmdInfomation = nullptr;
        gCanceled.store(0);
    }
    // After the error is gone, the printer prints one page: printing phase,
    // completed, editing phase.
    void printsAPage() {
        gAfterRequest.push_back(vltest::phaseReply(1));
        gAfterRequest.push_back(vltest::completedReply());
        gAfterRequest.push_back(vltest::phaseReply(0));
    }

    vltest::FakeClock clock;
    vltest::TestJob job;
    vltest::FakePrinter printer;
    StatusModule* module = nullptr;
    CmdInfomation commands;
};

const Bytes kJobStart = Bytes("\x00\x00\x00\x1b\x40", 5);
const char* const kCoverOpen = "STATE: com.velmora-cover-open-error\n";

// What goes again depends on what the printer did: the earlier page only
// when the printer had not begun the current one and never confirmed the
// earlier one printed.
TEST_F(ReSendPageData, TheEarlierPageGoesFirstOnlyWhenItsPrintingWasNotConfirmed) {
    struct Case {
        const char* why;
        Boolean printing;       // the printer had begun printing the current page
        Boolean prevConfirmed;  // the earlier page's printing was confirmed
        Bytes sent;             // after the job start
    };
    const Case cases[] = {
        {"not begun, earlier page not confirmed: the earlier page as the starting page, then "
         "the current one as it was",
         0, 0, spooledPage('\x00', 'A') + spooledPage('\x01', 'B')},
        {"not begun, earlier page confirmed: only the current page, as the starting page", 0, 1,
         spooledPage('\x00', 'B')},
        {"the current page printing already: it goes alone, as the starting page", 1, 0,
         spooledPage('\x00', 'B')},
    };
    for (const Case& c : cases) {
        vltest::SpoolFile earlier(spooledPage('\x01', 'A'));
        vltest::SpoolFile current(spooledPage('\x01', 'B'));
        JobInfomation& info = job.info();
        info.prevPageJobDatFd = earlier.fd();
        info.currentPageJobDatFd = current.fd();
        info.isPrintingPhase = c.printing;
        info.isPrevPagePrintConfirmed = c.prevConfirmed;
        info.isPagePrintConfirmed = 0;
        const bool both = c.sent.size() > spooledPage('\x00', 'B').size();
        gAfterRequest = {vltest::requestReply(10, 62)};
        gRequests = 0;
        printsAPage();
        if (both) {
            printsAPage();
        }
        printer.reply(vltest::errorReply(0, 0x10));
        ASSERT_EQ(readStatus(module, 5000), vl::kResultOk) << c.why;
        vltest::CaptureFd err(2);
        vltest::StdoutCapture out;
        const std::uint32_t result = reSendPageData(job.context());
        const Bytes sent = vltest::joined(out.stop());
        EXPECT_EQ(result, vl::kResultOk) << c.why;
        EXPECT_EQ(sent, kJobStart + c.sent) << c.why;
        EXPECT_EQ(err.text(),
                  std::string(kCoverOpen) + "STATE:\nSTATE: -com.velmora-cover-open-error\n")
            << c.why;
        EXPECT_FALSE(printer.hasUnread()) << c.why;
        EXPECT_EQ(gRequests, 1u) << c.why << ": one status request while waiting out the error";
        EXPECT_EQ(info.isPrintingPhase, 0) << c.why << ": the phase flags start over";
        EXPECT_EQ(info.isPagePrintConfirmed, 1) << c.why << ": the printer confirmed the page";
        // An earlier page sent again and printed is confirmed now, and so is
        // one the printer had finished before it began the current page.
        EXPECT_EQ(info.isPrevPagePrintConfirmed, both || c.prevConfirmed || c.printing ? 1 : 0)
            << c.why;
    }
}

TEST_F(ReSendPageData, NothingIsSentWithoutAnErrorOrOnceCanceled) {
    vltest::SpoolFile current(spooledPage('\x01', 'B'));
    job.info().currentPageJobDatFd = current.fd();
    vltest::StdoutCapture out;
    gCanceled.store(1);
    const std::uint32_t canceled = reSendPageData(job.context());
    gCanceled.store(0);
    clearStatus(module);
    const std::uint32_t noError = reSendPageData(job.context());
    const std::uint32_t noJob = reSendPageData(nullptr);
    jobCxtSetJobInfomation(job.context(), nullptr);
    const std::uint32_t noRecord = reSendPageData(job.context());
    jobCxtSetJobInfomation(job.context(), &job.info());
    const std::vector<std::string> writes = out.stop();
    EXPECT_EQ(canceled, vl::kResultCanceled);
    EXPECT_EQ(noError, vl::kResultOk) << "no error, nothing to do";
    EXPECT_EQ(noJob, vl::kResultMissingArgument);
    EXPECT_EQ(noRecord, vl::kResultFailed);
    EXPECT_TRUE(writes.empty());
}

}  // namespace
