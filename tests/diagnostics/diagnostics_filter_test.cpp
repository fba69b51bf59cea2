// The built filter run as CUPS runs it, with diagnostics marker directories
// of the test's own (the filter of a sandboxed bundle): what reaches the
// printer, what the debug files hold, and the time log.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "diag_test_util.h"
#include "support/filter_run.h"
#include "support/support.h"
#include "support/test_model.h"

namespace fs = std::filesystem;

namespace {

// A one-way test model at 72 dpi with one continuous 16-dot tape, so that a
// 16-dot wide raster page prints as it is. Its bundle, with the filter that
// takes its diagnostics base beside it, is made in `bundleDir`.
struct Model {
    // Holds printerInfo.xml and test.ppd. The bundle goes to the constructor's bundleDir instead,
    // and runJob hands the PPD to each job by its path.
    vltest::TempDir dir;
    fs::path executable;
    fs::path ppd;

    explicit Model(const fs::path& bundleDir) {
        vltest::PrinterInfoXml info;
        info.strings("CommandList",
                     {"cmdInvalid", "cmdPrint", "cmdPrintFeeding", "cmdInitialize", "cmdChangeMode",
                      "cmdMode", "cmdCutLabel", "cmdSetMargin", "cmdCompressionMode",
                      "cmdRasterMonochrome", "cmdZeroRaster", "cmdPrintInfoRV"})
            .papers({vltest::paperT16()})
            .integer("NullDataSize", 4)
            .integer("ModeMask", 0xC0)
            .integer("PrinterStatusType", 1)
            .integer("PrinterTapeType", 1)
            .integer("RasterDataByte", 4);
        const fs::path infoPath = dir.path() / "printerInfo.xml";
        vltest::writeFile(infoPath, info.text());
        vltest::TestPpd testPpd;
        // The name T16 ties several places together: this size, the default below, the media=T16
        // option in runJob and the log texts the tests look for. Its 16 x 20 are also the width
        // and height of the pages from twoPageRaster, so change them together.
        testPpd.sizes = {{"T16", {16, 20}}};
        testPpd.defaultPageSize = "T16";
        testPpd.extra = {"*VlMinTapeLength: \"20\""};
        ppd = dir.path() / "test.ppd";
        vltest::writeFile(ppd, testPpd.text());
        executable =
            vltest::makeBundle(bundleDir, infoPath, vltest::FilterBuild::kSandboxedDiagnostics);
    }
};

// Two 16 x 20 pages of ink, told apart by their patterns.
std::string twoPageRaster(const vltest::TempDir& dir) {
    std::vector<diagtest::RasterPage> pages(2);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        pages[p].width = 16;
        pages[p].height = 20;
        pages[p].dpi = 72;
        for (unsigned y = 0; y < 20; ++y) {
            for (unsigned x = 0; x < 16; ++x) {
                // Diagonal stripes that shift by one dot from page to page: (0, 0) has sum 0 on
                // the first page and gets 255, full ink, but sum 1 on the second and gets 0. A
                // page printed twice or out of order therefore changes the data.
                pages[p].pixels.push_back((x + y + p) % 3 == 0 ? 255 : 0);
            }
        }
    }
    const fs::path path = dir.path() / "job.ras";
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns a string. The file stays in `dir` as job.ras, and tests
    // reuse it under that name as a file argument.
    EXPECT_TRUE(diagtest::writeRaster(path, pages));
    return vltest::readFile(path);
}

// Runs one job either way CUPS can deliver a raster. With `inputFile` set, `raster` is ignored and
// stdinData stays unset, so the filter has to read the file; otherwise the bytes go in through
// stdin.
vltest::FilterResult runJob(const Model& model, const std::string& raster,
                            const std::optional<fs::path>& inputFile = std::nullopt,
                            std::optional<std::uint64_t> fileSizeLimit = std::nullopt) {
    vltest::FilterJob job;
    job.fileSizeLimit = fileSizeLimit;
    job.executable = model.executable;
    job.ppd = model.ppd;
    job.options = "media=T16";
    if (inputFile) {
        job.inputFile = inputFile;
    } else {
        job.stdinData = raster;
    }
    return vltest::runFilter(job);
}

// The one file of the debug directory `dir` whose name matches `pattern`;
// empty when there is not exactly one.
std::string onlyFile(const fs::path& dir, const std::string& pattern) {
    const std::vector<std::string> names = diagtest::filesMatching(dir, pattern);
    // The empty string makes the callers' checks fail by themselves: it differs from a non-empty
    // stream, and find() in it gives npos. Two matching files therefore count as an error just as
    // a missing one does.
    return names.size() == 1 ? vltest::readFile(dir / names[0]) : std::string();
}

class DiagnosticsFilter : public diagtest::Sandbox {
  protected:
    // Built after the Sandbox base, so root() already exists. The bundle lies beside base() and
    // not in it, which is why fresh() can empty the marker directories between cases without
    // losing the filter.
    Model model{root()};
};

TEST_F(DiagnosticsFilter, JobDataCopyHoldsTheWholeStreamInEachMode) {
    vltest::TempDir tmp;
    const std::string raster = twoPageRaster(tmp);
    const fs::path rasterFile = tmp.path() / "job.ras";

    // The stream of the job without diagnostics: what the printer must get.
    const vltest::FilterResult off = runJob(model, raster);
    ASSERT_EQ(off.exitStatus, 0) << off.err;
    ASSERT_FALSE(off.out.empty());
    const std::string plain = off.out;
    EXPECT_TRUE(diagtest::allEntries(base()).empty()) << "off: nothing is written";

    struct Case {
        const char* why;
        const char* markerDir;
        bool inputFile;
        bool sent;  // stdout carries the stream
    };
    const Case cases[] = {
        {"debug: the copy equals what was sent", "DEBUG", false, true},
        {"debug, raster as a file argument", "DEBUG", true, true},
        {"no-send: nothing is sent, the copy holds the whole stream", "DEBUG_NOSEND", false, false},
    };
    for (const Case& c : cases) {
        // Drops the marker and the files of the case before. Otherwise DEBUG would still exist in
        // the no-send case, and onlyFile would find two copies and return nothing.
        fresh();
        ASSERT_TRUE(makeDir(fs::path("RV482X") / c.markerDir));
        const vltest::FilterResult result =
            c.inputFile ? runJob(model, raster, rasterFile) : runJob(model, raster);
        EXPECT_EQ(result.exitStatus, 0) << c.why << ": " << result.err;
        EXPECT_EQ(result.out, c.sent ? plain : std::string()) << c.why;

        const fs::path dir = base() / "RV482X" / c.markerDir;
        // Compared with the run that had no marker, so the test relies on the filter giving the
        // same bytes for the same raster in every run. This holds in no-send mode too, where
        // stdout stays empty.
        EXPECT_EQ(onlyFile(dir, R"(sendData_42_[0-9]+\.prn)"), plain) << c.why;
        EXPECT_EQ(onlyFile(dir, R"(rasDat_42_[0-9]+)"), raster)
            << c.why << ": the raster copy the job read";
        EXPECT_EQ(diagtest::filesMatching(dir, R"(rasterData_42_[0-9]+_p[12]\.png)").size(), 2u)
            << c.why;
        // The text is matched letter for letter, line ends included; a change to the wording of
        // the log has to be made here as well.
        EXPECT_NE(onlyFile(dir, R"(filterParam_42_[0-9]+\.log)")
                      .find("CUPS Opion KEY   : media\nCUPS Opion VALUE : T16\n"),
                  std::string::npos)
            << c.why;
        EXPECT_NE(onlyFile(dir, R"(ppdInfo_42_[0-9]+\.log)").find("size name = T16\n"),
                  std::string::npos)
            << c.why;
        // One time stamp names every file of the job.
        std::set<std::string> stamps;
        // Captures the digits after the job id: rasterData_42_1700_p1.png gives 1700. The set
        // keeps different stamps only, so its size is 1 when the names agree, and 0, also a
        // failure, when no name matches.
        const std::regex stamped(R"(.*_42_([0-9]+).*)");
        for (const std::string& name : diagtest::filesMatching(dir, R"(.*_42_.*)")) {
            std::smatch match;
            if (std::regex_match(name, match, stamped)) {
                stamps.insert(match[1]);
            }
        }
        EXPECT_EQ(stamps.size(), 1u) << c.why;
    }
}

// The raster copy becomes the job's input: one that cannot be written whole
// (a full file system) never prints a truncated job.
TEST_F(DiagnosticsFilter, ARasterCopyThatCannotBeWrittenWholeIsNeverPrinted) {
    vltest::TempDir tmp;
    const std::string raster = twoPageRaster(tmp);
    const fs::path rasterFile = tmp.path() / "job.ras";
    ASSERT_TRUE(vltest::writeFile(rasterFile, raster));
    const vltest::FilterResult off = runJob(model, raster);
    ASSERT_EQ(off.exitStatus, 0) << off.err;
    struct Case {
        const char* why;
        bool inputFile;
        int exitStatus;
        bool printed;
    };
    const Case cases[] = {
        {"a raster file is put back and printed as it is", true, 0, true},
        {"a piped raster is gone: the job fails", false, 1, false},
    };
    for (const Case& c : cases) {
        fresh();
        ASSERT_TRUE(makeDir("RV482X/DEBUG"));
        // A limit of half the raster's size cannot hold a full copy, whichever way the raster
        // arrives. Only the file case has a source that can be read again from its start.
        const vltest::FilterResult result =
            runJob(model, raster, c.inputFile ? std::optional(rasterFile) : std::nullopt,
                   raster.size() / 2);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.why << ": " << result.err;
        EXPECT_EQ(result.out, c.printed ? off.out : std::string()) << c.why;
        // Both sides are booleans: the message has to appear when the job fails and has to be
        // absent when the job still prints.
        EXPECT_EQ(result.err.find("ERROR: The diagnostics copy of the raster could not be written "
                                  "in full") != std::string::npos,
                  !c.printed)
            << c.why << ": " << result.err;
        EXPECT_TRUE(diagtest::filesMatching(debugDir(), R"(rasDat_.*)").empty())
            << c.why << ": the partial copy is removed";
    }
}

TEST_F(DiagnosticsFilter, TimeLogMarksTheJob) {
    vltest::TempDir tmp;
    const std::string raster = twoPageRaster(tmp);
    ASSERT_TRUE(makeDir("DEBUG_TIME"));
    const vltest::FilterResult result = runJob(model, raster);
    EXPECT_EQ(result.exitStatus, 0) << result.err;

    const std::string csv = vltest::readFile(base() / "DEBUG_TIME" / "debug_time.csv");
    std::vector<std::string> lines;
    // Splits at CR LF and counts only lines that end with it: "a\r\nb\r\n" gives a and b, while
    // "a\r\nb" gives just a. A last line without its line end thus shows up as a wrong count
    // below.
    for (std::size_t at = 0, end; (end = csv.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(csv.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 5u) << csv;
    EXPECT_EQ(lines[0], "jobid,title,name,message,system time[ms],time[ms]");
    const char* marks[] = {"start", "raster data output start", "raster data output end", "end"};
    for (std::size_t i = 0; i < 4; ++i) {
        // rfind with position 0 is a test for the start of the line. The two time columns after
        // the mark differ from run to run and are left unchecked; i + 1 steps over the heading.
        EXPECT_EQ(lines[i + 1].rfind(std::string("42,label,VUREVAVEZU,") + marks[i] + ",", 0), 0u)
            << lines[i + 1];
    }
    EXPECT_TRUE(diagtest::filesMatching(base(), "RV482X").empty())
        << "the time log alone writes no debug files";
}

}  // namespace
