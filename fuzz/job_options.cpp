// Fuzz target: the job's settings from its title and options, the label
// editor's print-settings ticket included, then a small job on them.
//
// Input: a set-up byte (bits 0-1 the model, bit 2 the job names the label
// editor as its application, bit 3 the ticket bytes are added as the editor's
// print-settings ticket, bit 4 a one-page job runs on the settings), the
// title up to a 00 byte, the options up to a 00 byte, then the ticket as
// property-list bytes (the target writes them in hexadecimal as the editor
// does).
#include <cups/ppd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/page_setup.h"
#include "job/page_header_check.h"
#include "settings/init_context.h"
#include "settings/job_context.h"
#include "support/harness.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

std::string hexOf(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool isPageSizeChoice(ppd_file_t* ppd, const char* name) {
    const ppd_option_t* pageSize = ppd == nullptr ? nullptr : ppdFindOption(ppd, "PageSize");
    for (int i = 0; pageSize != nullptr && i < pageSize->num_choices; ++i) {
        if (std::strcmp(pageSize->choices[i].choice, name) == 0) {
            return true;
        }
    }
    return false;
}

// What every settings record must hold, whatever the options said.
void checkSettings(const JobContext& cxt) {
    if (strnlen(cxt.printerName, kPrinterNameSize) == kPrinterNameSize ||
        strnlen(cxt.lxPaperName, kLxPaperNameSize) == kLxPaperNameSize) {
        vlfuzz::fail("a name of the settings record is not terminated");
    }
    if (cxt.lxPaperName[0] != '\0' && !isPageSizeChoice(cxt.ppdInfo, cxt.lxPaperName)) {
        vlfuzz::fail(std::string("the editor's paper is no page size of the PPD: ") +
                     cxt.lxPaperName);
    }
    // Whatever tape length, margins and resolution say, a page has lines
    // within the filter's limits.
    for (const std::uint32_t height : {1u, 100u, vl::kMaxPageHeight}) {
        vl::DestLinesInput lines;
        lines.mediaType = 10;
        lines.resolutionMode = vl::resolutionModeFor(cxt.defVerticalReso, cxt.verticalReso);
        lines.hasTapeLength = cxt.hasTapeLength != 0;
        lines.tapeLength = cxt.tapeLength;
        lines.hasMargin = cxt.hasMargin != 0;
        lines.margin = cxt.margin;
        lines.verticalReso = cxt.verticalReso;
        lines.cupsHeight = height;
        const std::uint32_t count = vl::destLinesFor(lines);
        if (count < 1 || count > vl::kMaxPageHeight) {
            vlfuzz::fail("a page of " + std::to_string(count) + " lines");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vlfuzz::ByteReader in({data, size});
    const std::uint8_t setup = in.byte();
    std::string title(in.until(0));
    std::string options(in.until(0));
    const std::span<const std::uint8_t> ticket = in.rest();
    if ((setup & 4) != 0) {
        options += " com.apple.print.JobInfo.PMApplicationName='Labelix Editor'";
    }
    if ((setup & 8) != 0) {
        options += " com.apple.print.PrintSettingsTicket.LxE5..D.=" + hexOf(ticket);
    }

    // Pages sized for each model's default paper.
    static const std::array<std::vector<std::uint8_t>, 4> kRasters = {
        vlfuzz::makeRaster({"-r", "300", "--pixels", "720,40", "-p", "text"}),
        vlfuzz::makeRaster({"-r", "180", "--pixels", "128,40", "-p", "text"}),
        vlfuzz::makeRaster({"-r", "72", "--pixels", "16,20", "-p", "checker", "--cell", "3"}),
        vlfuzz::makeRaster({"-r", "72", "--pixels", "16,20", "-p", "checker", "--cell", "3"})};
    const vlfuzz::Model* models[] = {&vlfuzz::shippedRv316k(), &vlfuzz::shippedLx50(),
                                     &vlfuzz::madeUpRv(), &vlfuzz::madeUpLx()};
    const vlfuzz::Model& model = *models[setup & 3];

    setenv("PPD", model.ppd.c_str(), 1);
    char program[] = "rastertovelmora";
    char jobId[] = "1";
    char user[] = "fuzz";
    char copies[] = "1";
    char* argv[] = {program, jobId, user, title.data(), copies, options.data(), nullptr};
    JobContext* jobCxt = nullptr;
    // Settings that fail leave jobCxt null: nothing more to check.
    static_cast<void>(vl::initContextDataFrom(6, argv, -1, &jobCxt, model.printerInfo));
    if (jobCxt != nullptr) {
        checkSettings(*jobCxt);
        TermContextData(&jobCxt);
    }
    vl::releaseJobOptionLists();

    if ((setup & 16) != 0) {
        vlfuzz::JobInput job;
        job.model = &model;
        job.title = title;
        job.options = options;
        job.raster = kRasters[setup & 3];
        vlfuzz::runJobInProcess(job);
    }
    return 0;
}
