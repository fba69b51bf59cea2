// Bidirectional jobs of the built filter against the printer emulator, on
// the CUPS back channel and on the maker's backend FIFO: clean jobs, printer
// errors while a page prints and while it is received, noise in place of
// replies, head cooling during a blocked write, wrong media, a printer that
// never answers, SIGTERM, buffer-full printing and the status-monitor FIFO.
//
// The models are the shipped ones with short time-outs, under a model name of
// this run's own, so that the status-monitor FIFO (one path per model name
// for the whole machine) is never shared with another job. What each page
// must print comes from a one-way run of the same raster, decoded with
// vldecode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "e2e_bidi/bidi_support.h"
#include "support/filter_run.h"
#include "vldecode/stream_decoder.h"

namespace {

namespace fs = std::filesystem;
using bidi::EmuJob;
using bidi::EmuRun;
using vldecode::CommandKind;

// Time-outs of the test bundles: longer than any fault below lasts, short
// enough that a hung wait shows.
constexpr std::uint32_t kConnectionMs = 30000;
constexpr std::uint32_t kPageEndMs = 20000;
// Small pages go through the pipe at once; large ones (more than the
// filter's 65536-byte send buffer) block the filter's writes as soon as the
// printer stops reading its 4096-byte pipe.
constexpr std::uint32_t kSmallPage = 240;
constexpr std::uint32_t kLargePage = 1000;
constexpr std::uint32_t kSmallPipe = 4096;
// The exit status of a canceled job (384) as the parent sees it.
constexpr int kCanceledExit = 384 & 0xFF;

const std::string kRvOptions = "media=62mm VlHalftonePattern=VlBinary";
const std::string kStreaming = " VlCompress=OFF";

class BidiJob : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        tmp_ = dir_.path() / "tmp";
        fs::create_directories(tmp_);
    }

    // The model's PPD under the run's own model name.
    fs::path ppd(const std::string& model) { return bidi::runModelPpd(dir_.path(), model); }
    // The status-monitor FIFO of the model's jobs.
    static fs::path monitorFifo(const std::string& model) {
        return bidi::statusFifo(bidi::runModelName(model));
    }

    const fs::path& rvFilter() {
        if (rvFilter_.empty()) {
            rvFilter_ = bidi::shortTimeOutBundle(dir_.path(), "RV-316K", kConnectionMs, kPageEndMs);
        }
        return rvFilter_;
    }

    // A job of `height`-line noise pages on the RV-316K, and what its pages
    // must print.
    EmuJob rvJob(std::uint32_t height, const std::string& options,
                 std::vector<std::uint64_t>& expected) {
        EmuJob job;
        job.filter = rvFilter();
        job.ppd = ppd("RV-316K");
        job.raster = dir_.path() / ("rv-" + std::to_string(height) + ".ras");
        if (!fs::exists(job.raster)) {
            bidi::writeRaster(job.raster, bidi::rvPages(height));
        }
        job.carrier = GetParam();
        job.options = options;
        job.tmpdir = tmp_;
        expected = bidi::oneWayHashes(job.filter, job.ppd, job.raster, options);
        EXPECT_EQ(expected.size(), 3u);
        return job;
    }

    // A job of `height`-line noise pages on the LX-50, which prints as its
    // 4096-byte buffer fills; every write arrives whole.
    EmuJob lxJob(std::uint32_t height, std::uint32_t pages) {
        EmuJob job;
        job.filter = bidi::shortTimeOutBundle(dir_.path(), "LX-50", kConnectionMs, kPageEndMs);
        job.ppd = ppd("LX-50");
        job.raster = dir_.path() / "lx.ras";
        bidi::writeRaster(job.raster, bidi::lxPages(height, pages));
        job.carrier = GetParam();
        job.options = "media=18mm VlHalftonePattern=VlBinary";
        job.tmpdir = tmp_;
        job.packetStream = true;
        return job;
    }

    EmuRun run(const EmuJob& job) {
        EmuRun result = bidi::runEmu(job, dir_.path() / ("run-" + std::to_string(++runs_)));
        EXPECT_TRUE(result.emuErr.empty()) << result.emuErr;
        EXPECT_TRUE(result.streamValid) << result.report;
        return result;
    }

    // Neither spool files nor the backend FIFO stay in the filter's
    // temporary directory, and the status-monitor FIFO is gone.
    void expectNothingLeft(const std::string& model) {
        EXPECT_EQ(bidi::leftIn(tmp_), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(fs::symlink_status(monitorFifo(model))));
    }

    vltest::TempDir dir_;
    fs::path tmp_;
    fs::path rvFilter_;
    int runs_ = 0;
};

std::string context(const EmuRun& run) {
    return "report:\n" + run.report + "filter stderr:\n" + run.filterErr + "log:\n" + run.logText();
}

// The STATE: lines that raise a reason (not the empty ones, not removals).
std::vector<std::string> keywordStates(const std::string& err) {
    std::vector<std::string> out;
    for (const std::string& s : bidi::stateLines(err)) {
        if (s != "STATE:" && !s.starts_with("STATE: -")) {
            out.push_back(s);
        }
    }
    return out;
}

// The reasons cupsd still shows for the printer after the job's STATE:
// lines: "STATE: x" sets the reasons to x, "STATE: -x" removes x, and an
// empty list leaves them as they are.
std::set<std::string> reasonsLeft(const std::string& err) {
    std::set<std::string> reasons;
    for (const std::string& s : bidi::stateLines(err)) {
        const std::string value = s.size() > 7 ? s.substr(7) : "";
        if (value.empty()) {
            continue;
        }
        if (value[0] == '-') {
            reasons.erase(value.substr(1));
        } else {
            reasons = {value};
        }
    }
    return reasons;
}

// The log lines at `a`, `b`, ... all exist and come in this order.
void expectInOrder(const EmuRun& run, std::initializer_list<std::optional<std::size_t>> at,
                   const char* what) {
    std::optional<std::size_t> last;
    for (const auto& i : at) {
        ASSERT_TRUE(i.has_value()) << what << "\n" << context(run);
        if (last) {
            EXPECT_LT(*last, *i) << what << "\n" << context(run);
        }
        last = i;
    }
}

TEST_P(BidiJob, CleanJobPrintsEachPageOnceInOrder) {
    std::vector<std::uint64_t> expected;
    const EmuJob job = rvJob(kSmallPage, kRvOptions, expected);
    const EmuRun run = this->run(job);
    EXPECT_EQ(run.exitStatus, 0) << context(run);
    EXPECT_EQ(run.hashes(), expected) << context(run);
    EXPECT_EQ(run.starts(), (std::vector<std::string>{"first", "next", "next"}));
    // Nothing to report: every STATE: line is an empty one.
    EXPECT_EQ(keywordStates(run.filterErr), std::vector<std::string>{});
    EXPECT_FALSE(bidi::stateLines(run.filterErr).empty());
    expectNothingLeft("RV-316K");
}

// Every resolution mode of both models: the printer reports the medium it
// holds (its own media type), while the print information announces the
// changed type to a tape printer at fine and draft resolution; the job
// prints without waiting on a media error.
TEST_P(BidiJob, EveryResolutionModePrintsWithoutAMediaError) {
    struct Row {
        const char* model;
        const char* option;
        std::uint32_t verticalDpi;
    };
    const Row rows[] = {
        {"LX-50", "Resolution=180x180dpi", 180},
        {"LX-50", "Resolution=180x360dpi", 360},
        {"LX-50", "Resolution=180x90dpi", 90},
        {"RV-316K", "VlResolution=VlSpeed300x300dpi", 300},
        {"RV-316K", "VlResolution=VlQuality300x600dpi", 600},
    };
    for (const Row& row : rows) {
        const bool lx = row.model[0] == 'L';
        EmuJob job = lx ? lxJob(80, 1) : EmuJob{};
        if (!lx) {
            job.filter = rvFilter();
            job.ppd = ppd("RV-316K");
            job.carrier = GetParam();
            job.tmpdir = tmp_;
        }
        bidi::RasterSpec pages = lx ? bidi::lxPages(80, 1) : bidi::rvPages(120, 1);
        pages.verticalDpi = row.verticalDpi;
        job.raster = dir_.path() / (std::string("res-") + std::to_string(row.verticalDpi) + ".ras");
        bidi::writeRaster(job.raster, pages);
        job.options = std::string(lx ? "media=18mm" : "media=62mm") +
                      " VlHalftonePattern=VlBinary " + row.option;
        job.printTimeMs = 0;
        const std::vector<std::uint64_t> expected =
            bidi::oneWayHashes(job.filter, job.ppd, job.raster, job.options);
        ASSERT_EQ(expected.size(), 1u) << row.option;
        const EmuRun run = this->run(job);
        EXPECT_EQ(run.exitStatus, 0) << row.model << " " << row.option << "\n" << context(run);
        EXPECT_EQ(run.hashes(), expected) << row.model << " " << row.option;
        EXPECT_EQ(keywordStates(run.filterErr), std::vector<std::string>{})
            << row.model << " " << row.option;
    }
    expectNothingLeft("LX-50");
}

TEST_P(BidiJob, CoverOpenWhilePageTwoPrintsSendsItAgainAsAStartingPage) {
    std::vector<std::uint64_t> expected;
    EmuJob job = rvJob(kSmallPage, kRvOptions, expected);
    job.faults = {"error cover-open at page 2 printing for 3"};
    const EmuRun run = this->run(job);
    EXPECT_EQ(run.exitStatus, 0) << context(run);
    // Page 2 was lost in the printer; it comes again after a job start.
    EXPECT_EQ(run.hashes(), expected) << context(run);
    EXPECT_EQ(run.starts(), (std::vector<std::string>{"first", "first", "next"}));
    ASSERT_EQ(run.pages.size(), 3u);
    EXPECT_EQ(run.pages[1].received, 3u);

    const auto reported = run.find("filter: STATE: com.velmora-cover-open-error");
    const auto jobStart = reported ? run.findExact("initialize", *reported) : std::nullopt;
    const auto cleared = jobStart ? run.findExact("filter: STATE:", *jobStart) : std::nullopt;
    const auto resent = cleared ? run.find("receiving page 3", *cleared) : std::nullopt;
    expectInOrder(run, {reported, jobStart, cleared, resent},
                  "cover open reported, job start, report cleared, page sent again");
    for (const std::string& s : keywordStates(run.filterErr)) {
        EXPECT_EQ(s, "STATE: com.velmora-cover-open-error");
    }
    EXPECT_EQ(reasonsLeft(run.filterErr), std::set<std::string>{}) << run.filterErr;
    expectNothingLeft("RV-316K");
}

// Noise on the back channel in place of the printer's answers while it
// waits out an error: 32 bytes that are no reply are no status either (no
// other error is reported for them, nothing more is sent again), and the
// filter asks again until a true answer comes.
TEST_P(BidiJob, NoiseInPlaceOfRepliesIsNoPrinterError) {
    std::vector<std::uint64_t> expected;
    EmuJob job = rvJob(kSmallPage, kRvOptions, expected);
    job.faults = {"error cover-open at page 2 printing for 3", "garbage 2 at page 2 printing"};
    const EmuRun run = this->run(job);
    EXPECT_EQ(run.exitStatus, 0) << context(run);
    EXPECT_EQ(run.hashes(), expected) << context(run);
    ASSERT_TRUE(run.find("garbage instead of")) << context(run);
    for (const std::string& s : keywordStates(run.filterErr)) {
        EXPECT_EQ(s, "STATE: com.velmora-cover-open-error") << context(run);
    }
    expectNothingLeft("RV-316K");
}

// The back channel is a byte stream: replies split across writes, the rest
// of one joined to the next. Each whole reply counts once, no splice is
// taken as a status: every label prints once, in order, and no error is
// reported.
TEST_P(BidiJob, RepliesSplitAndJoinedOnTheWireAreFramed) {
    std::vector<std::uint64_t> expected;
    EmuJob job = rvJob(kSmallPage, kRvOptions, expected);
    job.faults = {"split 4 at page 1 printing", "split 3 at page 2 receiving",
                  "split 5 at page 3 printing"};
    const EmuRun run = this->run(job);
    EXPECT_EQ(run.exitStatus, 0) << context(run);
    EXPECT_EQ(run.hashes(), expected) << context(run);
    EXPECT_EQ(run.starts(), (std::vector<std::string>{"first", "next", "next"})) << context(run);
    ASSERT_TRUE(run.find("split after byte")) << context(run);
    EXPECT_EQ(keywordStates(run.filterErr), std::vector<std::string>{}) << context(run);
    expectNothingLeft("RV-316K");
}

// Cover open while page 2 is still arriving: the printer stops reading, so
// the filter's write blocks and its sender thread finds the error. Page 2
// never started printing, but the printer had confirmed page 1 printed, so
// only page 2 is sent again, as a starting page: the printer prints 1, 2, 3,
// no label lost and none twice.
void coverOpenWhileReceiving(const EmuRun& run, const std::vector<std::uint64_t>& expected) {
    EXPECT_EQ(run.exitStatus, 0) << context(run);
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(run.hashes(), expected) << context(run);
    EXPECT_EQ(run.starts(), (std::vector<std::string>{"first", "first", "next"}));

    // Reported while the write still blocked, that is before the printer
    // took data again.
    const auto reported = run.find("filter: STATE: com.velmora-cover-open-error");
    const auto over = run.find("fault over");
    expectInOrder(run, {reported, over}, "cover open reported during the blocked write");
    const auto jobStart = over ? run.findExact("initialize", *over) : std::nullopt;
    const auto cleared = jobStart ? run.findExact("filter: STATE:", *jobStart) : std::nullopt;
    const auto resent = cleared ? run.find("receiving page", *cleared) : std::nullopt;
    expectInOrder(run, {jobStart, cleared, resent}, "job start, report cleared, page 2 again");
    EXPECT_EQ(bidi::stateLines(run.filterErr).back(), "STATE:");
}

TEST_P(BidiJob, CoverOpenWhilePageTwoIsReceivedBuffering) {
    std::vector<std::uint64_t> expected;
    EmuJob job = rvJob(kLargePage, kRvOptions, expected);
    job.pipeSize = kSmallPipe;
    job.faults = {"error cover-open block at page 2 receiving for 7"};
    coverOpenWhileReceiving(run(job), expected);
    expectNothingLeft("RV-316K");
}

TEST_P(BidiJob, CoverOpenWhilePageTwoIsReceivedStreaming) {
    std::vector<std::uint64_t> expected;
    EmuJob job = rvJob(kLargePage, kRvOptions + kStreaming, expected);
    job.pipeSize = kSmallPipe;
    job.faults = {"error cover-open block at page 2 receiving for 7"};
    coverOpenWhileReceiving(run(job), expected);
    expectNothingLeft("RV-316K");
}

// The cover opens again while page 2 goes out the second time: the printer
// loses it once more, and the filter recovers again instead of giving the
// page up. The LX-50 prints as its buffer fills, so the sender thread sees
// each error while the page is still being sent. Every label is printed
// once, in order.
TEST_P(BidiJob, CoverOpenAgainWhilePageTwoIsSentAgain) {
    EmuJob job = lxJob(600, 3);
    // Pages count in arrival order: the third to arrive is page 2 again.
    job.faults = {"error cover-open at page 2 receiving for 2",
                  "error cover-open at page 3 receiving for 2"};
    const std::vector<std::uint64_t> expected =
        bidi::oneWayHashes(job.filter, job.ppd, job.raster, job.options);
    ASSERT_EQ(expected.size(), 3u);
    const EmuRun run = this->run(job);
    EXPECT_EQ(run.exitStatus, 0) << context(run);
    EXPECT_EQ(run.hashes(), expected) << context(run);
    EXPECT_EQ(reasonsLeft(run.filterErr), std::set<std::string>{}) << run.filterErr;
    expectNothingLeft("LX-50");
}

// Uncollated copies are sent one after another, each watched to its end:
// the first copy of the job is its starting page, and a copy the printer
// loses goes again as a starting page.
TEST_P(BidiJob, UncollatedCopiesAreWatchedOneByOne) {
    EmuJob job;
    job.filter = rvFilter();
    job.ppd = ppd("RV-316K");
    job.raster = dir_.path() / "copies.ras";
    bidi::RasterSpec layout = bidi::rvPages(kSmallPage, 2);
    layout.copies = 2;
    bidi::writeRaster(job.raster, layout);
    job.carrier = GetParam();
    job.options = kRvOptions;
    job.tmpdir = tmp_;
    job.faults = {"error cover-open at page 3 printing for 2"};
    const std::vector<std::uint64_t> expected =
        bidi::oneWayHashes(job.filter, job.ppd, job.raster, job.options);
    ASSERT_EQ(expected.size(), 4u);
    const EmuRun run = this->run(job);
    EXPECT_EQ(run.exitStatus, 0) << context(run);
    EXPECT_EQ(run.hashes(), expected) << context(run);
    EXPECT_EQ(run.starts(), (std::vector<std::string>{"first", "next", "first", "next"}));
    expectNothingLeft("RV-316K");
}

TEST_P(BidiJob, CoolingDuringABlockedWriteIsReportedThenCleared) {
    std::vector<std::uint64_t> expected;
    EmuJob job = rvJob(kLargePage, kRvOptions, expected);
    job.pipeSize = kSmallPipe;
    job.faults = {"cooling at page 2 receiving for 7"};
    const EmuRun run = this->run(job);
    EXPECT_EQ(run.exitStatus, 0) << context(run);
    EXPECT_EQ(run.hashes(), expected) << context(run);

    // Reported while the write still blocked, before the printer read again;
    // cleared once the printer said the cooling was over.
    const auto reported = run.find("filter: STATE: com.velmora-cooling-start-report");
    const auto over = run.find("cooling finished");
    const auto cleared = over ? run.findExact("filter: STATE:", *over) : std::nullopt;
    expectInOrder(run, {reported, over, cleared}, "cooling reported, then cleared");
    EXPECT_EQ(run.pages.size(), 3u);
    for (const std::string& s : keywordStates(run.filterErr)) {
        EXPECT_EQ(s, "STATE: com.velmora-cooling-start-report");
    }
    EXPECT_EQ(reasonsLeft(run.filterErr), std::set<std::string>{}) << run.filterErr;
    expectNothingLeft("RV-316K");
}

TEST_P(BidiJob, WrongMediaAtTheFirstRequestWaitsUntilItIsRight) {
    std::vector<std::uint64_t> expected;
    EmuJob job = rvJob(kSmallPage, kRvOptions, expected);
    // 62 x 29 mm labels loaded for a job on the 62 mm roll.
    job.faults = {"media 11 62 29 at first-request for 4"};
    const EmuRun run = this->run(job);
    EXPECT_EQ(run.exitStatus, 0) << context(run);
    EXPECT_EQ(run.hashes(), expected) << context(run);

    const auto reported = run.find("filter: STATE: com.velmora-paper-size-error");
    const auto cleared = reported ? run.findExact("filter: STATE:", *reported) : std::nullopt;
    const auto page1 = run.find("receiving page 1");
    expectInOrder(run, {reported, cleared, page1}, "paper size reported and cleared first");
    // The filter kept asking until the medium was right.
    const auto again = reported ? run.findExact("status request", *reported) : std::nullopt;
    expectInOrder(run, {reported, again, cleared}, "status asked again while waiting");
    EXPECT_EQ(reasonsLeft(run.filterErr), std::set<std::string>{}) << run.filterErr;
    expectNothingLeft("RV-316K");
}

TEST_P(BidiJob, PrinterThatNeverAnswersCancelsTheJob) {
    std::vector<std::uint64_t> expected;
    EmuJob job = rvJob(kSmallPage, kRvOptions, expected);
    job.faults = {"silent at start"};
    const EmuRun run = this->run(job);
    EXPECT_EQ(run.exitStatus, kCanceledExit) << context(run);
    EXPECT_TRUE(run.pages.empty());
    EXPECT_FALSE(run.find("receiving page")) << context(run);

    // Job start, the unanswered status request, then the cancel sequence.
    std::vector<CommandKind> kinds = bidi::commandKinds(run.stream);
    if (!kinds.empty() && kinds.front() == CommandKind::Announcement) {
        kinds.erase(kinds.begin());
    }
    EXPECT_EQ(kinds, (std::vector<CommandKind>{CommandKind::Invalid, CommandKind::Initialize,
                                               CommandKind::StatusRequest, CommandKind::Invalid,
                                               CommandKind::Initialize}));
    expectNothingLeft("RV-316K");
}

TEST_P(BidiJob, SigtermDuringABidirectionalPageEndsWithTheCancelSequence) {
    std::vector<std::uint64_t> expected;
    EmuJob job = rvJob(kLargePage, kRvOptions, expected);
    job.pipeSize = kSmallPipe;
    job.faults = {"sigterm at page 2 receiving"};
    const EmuRun run = this->run(job);
    EXPECT_EQ(run.exitStatus, kCanceledExit) << context(run);
    const std::vector<CommandKind> kinds = bidi::commandKinds(run.stream);
    ASSERT_GE(kinds.size(), 2u);
    EXPECT_EQ(kinds[kinds.size() - 2], CommandKind::Invalid);
    EXPECT_EQ(kinds.back(), CommandKind::Initialize);
    // A canceled job ends within a second: the sender thread's status reads
    // and the status-monitor thread must not hold its end.
    ASSERT_TRUE(run.msAfterSigterm.has_value()) << context(run);
    EXPECT_LT(*run.msAfterSigterm, 1000u) << context(run);
    expectNothingLeft("RV-316K");
}

TEST_P(BidiJob, BufferFullPrintingSendsChunksThePrinterCanHold) {
    EmuJob job = lxJob(500, 1);
    const std::vector<std::uint64_t> expected =
        bidi::oneWayHashes(job.filter, job.ppd, job.raster, job.options);
    ASSERT_EQ(expected.size(), 1u);
    const EmuRun run = this->run(job);
    EXPECT_EQ(run.exitStatus, 0) << context(run);
    EXPECT_EQ(run.hashes(), expected) << context(run);

    // Where a full chunk must end: a page's raster data (monochrome data
    // bytes; 2 for a zero line) reaches the printer's 4096-byte buffer.
    constexpr std::uint64_t kBuffer = 4096;
    std::vector<std::uint64_t> chunkEnds;
    std::uint32_t pageNumber = 0;
    std::uint64_t raster = 0;
    const std::vector<std::uint8_t> bytes(run.stream.begin(), run.stream.end());
    vldecode::decodeStream(bytes, {},
                           [&](const vldecode::Command& cmd, const vldecode::Page* page) {
                               if (page == nullptr) {
                                   return;
                               }
                               if (page->number != pageNumber) {
                                   pageNumber = page->number;
                                   raster = 0;
                               }
                               if (cmd.kind == CommandKind::ZeroRaster) {
                                   raster += 2;
                               } else if (cmd.kind == CommandKind::RasterMonochrome ||
                                          cmd.kind == CommandKind::RasterDCL) {
                                   raster += cmd.data.size();
                               }
                               if (raster >= kBuffer) {
                                   chunkEnds.push_back(cmd.offset + cmd.size);
                                   raster = 0;
                               }
                           });
    // Every write of the filter, from the packet stream.
    std::set<std::uint64_t> writeEnds;
    for (const bidi::LogLine& line : run.log) {
        unsigned long long size = 0;
        unsigned long long at = 0;
        if (std::sscanf(line.text.c_str(), "write of %llu bytes at byte %llu", &size, &at) == 2) {
            writeEnds.insert(at + size);
        }
    }
    ASSERT_GE(chunkEnds.size(), 2u) << "500 lines of about 17 bytes fill the buffer twice";
    for (std::uint64_t end : chunkEnds) {
        EXPECT_TRUE(writeEnds.count(end)) << "no write ends at byte " << end << "\n"
                                          << context(run);
    }
    // The printer printed a full buffer each time, and nothing came while it
    // did: the filter waited for its editing phase.
    std::size_t fulls = 0;
    for (const bidi::LogLine& line : run.log) {
        fulls += line.text.starts_with("buffer full") ? 1 : 0;
    }
    EXPECT_EQ(fulls, chunkEnds.size());
    EXPECT_FALSE(run.find("early-write")) << context(run);
    EXPECT_FALSE(run.find("overflow")) << context(run);
    // Each wait for the buffer said so, and emptied the status line after.
    const std::string waiting = "INFO: Waiting for the printer to print its buffer\n";
    const std::size_t told = run.filterErr.rfind(waiting);
    ASSERT_NE(told, std::string::npos) << run.filterErr;
    EXPECT_NE(run.filterErr.find("INFO: \n", told), std::string::npos) << run.filterErr;
    expectNothingLeft("LX-50");
}

// Reads the status-monitor FIFO while a job runs: waits for it to appear,
// notes its mode, and collects what arrives until the writer closes it.
class MonitorReader {
  public:
    explicit MonitorReader(fs::path path) : path_(std::move(path)) {
        thread_ = std::thread([this] { read(); });
    }
    ~MonitorReader() { finish(); }
    void finish() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // The 32-byte records, as hex.
    std::vector<std::string> records() const {
        std::vector<std::string> out;
        for (std::size_t at = 0; at + 32 <= bytes_.size(); at += 32) {
            std::string hex;
            for (std::size_t i = 0; i < 32; ++i) {
                char pair[3];
                std::snprintf(pair, sizeof pair, "%02X",
                              static_cast<unsigned char>(bytes_[at + i]));
                hex += pair;
            }
            out.push_back(hex);
        }
        return out;
    }
    std::size_t byteCount() const { return bytes_.size(); }
    mode_t mode() const { return mode_; }

  private:
    void read() {
        struct stat st {};
        while (!stop_) {
            if (lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
                mode_ = st.st_mode & 07777;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const int fd = stop_ ? -1 : open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, 100);
            if (ready > 0 && (p.revents & POLLIN) != 0) {
                char buffer[512];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    bytes_.append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
            }
            // The writer closed it, or the job is over.
            if ((ready > 0 && (p.revents & POLLHUP) != 0) || (ready == 0 && stop_)) {
                break;
            }
        }
        close(fd);
    }

    fs::path path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::string bytes_;
    mode_t mode_ = 0;
};

TEST_P(BidiJob, StatusMonitorFifoCarriesTheRepliesWhileTheJobRuns) {
    std::vector<std::uint64_t> expected;
    EmuJob job = rvJob(kSmallPage, kRvOptions, expected);
    // Slow printing keeps the job running for several of the monitor's
    // once-a-second records, also in the slower sanitizer builds.
    job.printTimeMs = 1500;
    MonitorReader reader(monitorFifo("RV-316K"));
    const EmuRun run = this->run(job);
    reader.finish();
    EXPECT_EQ(run.exitStatus, 0) << context(run);
    EXPECT_EQ(run.hashes(), expected);

    EXPECT_EQ(reader.mode(), 0666u);
    EXPECT_EQ(reader.byteCount() % 32, 0u);
    const std::vector<std::string> records = reader.records();
    ASSERT_FALSE(records.empty()) << context(run);
    // The replies the printer sent, in order ("status reply: <hex>", ...).
    std::vector<std::string> replies;
    for (const bidi::LogLine& line : run.log) {
        const std::size_t colon = line.text.rfind(": ");
        if (colon != std::string::npos && line.text.size() == colon + 2 + 64 &&
            line.text.find("filter:") == std::string::npos) {
            replies.push_back(line.text.substr(colon + 2));
        }
    }
    // Each record is a reply the printer sent, never one older than the
    // record before it.
    std::size_t from = 0;
    for (const std::string& record : records) {
        std::size_t i = from;
        while (i < replies.size() && replies[i] != record) {
            ++i;
        }
        ASSERT_LT(i, replies.size()) << "record " << record << " is no reply sent after the one "
                                     << "before it\n"
                                     << context(run);
        from = i;
    }
    expectNothingLeft("RV-316K");
}

INSTANTIATE_TEST_SUITE_P(Carriers, BidiJob, testing::Values("cups", "fifo"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param == "cups" ? std::string("CupsBackChannel")
                                                         : std::string("BackendFifo");
                         });

}  // namespace

namespace {

// Random fault schedules on the test printer: one per carrier and run, a job
// (compressed, streamed, or buffer-full printing) with one to three faults
// (cover open or head cooling while a page prints or arrives, noise, replies
// split and joined, a stall). Every label prints once and in order and the
// job ends well; where noise took a reply's place, the job may instead fail
// with its reason, never printing a label twice. The seed is printed;
// VL_FAULT_SCHEDULE_SEED replays it.
class FaultSchedule : public BidiJob {};

std::string pick(std::mt19937& random, std::initializer_list<const char*> items) {
    return *(items.begin() + random() % items.size());
}

TEST_P(FaultSchedule, EveryLabelPrintsOnceInOrder) {
    constexpr int kSchedules = 1;
    const char* fixed = std::getenv("VL_FAULT_SCHEDULE_SEED");
    const unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10))
                                           : std::random_device{}();
    std::cout << "VL_FAULT_SCHEDULE_SEED=" << seed << "\n";
    SCOPED_TRACE("VL_FAULT_SCHEDULE_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    for (int schedule = 0; schedule < kSchedules; ++schedule) {
        const int kind = static_cast<int>(random() % 3);
        std::vector<std::uint64_t> expected;
        EmuJob job;
        std::uint32_t pages = 3;
        if (kind == 2) {
            job = lxJob(500, 2);
            expected = bidi::oneWayHashes(job.filter, job.ppd, job.raster, job.options);
            pages = 2;
        } else {
            job = rvJob(kSmallPage, kRvOptions + (kind == 1 ? kStreaming : ""), expected);
        }
        const int faults = 1 + static_cast<int>(random() % 3);
        for (int f = 0; f < faults; ++f) {
            const std::string page = std::to_string(1 + random() % pages);
            const std::string seconds = std::to_string(1 + random() % 2);
            const std::string count = std::to_string(1 + random() % 3);
            const std::string when = pick(random, {"printing", "receiving"});
            switch (random() % 5) {
                case 0:
                    job.faults.push_back("error cover-open at page " + page + " " + when + " for " +
                                         seconds);
                    break;
                case 1:
                    job.faults.push_back("cooling at page " + page + " printing for " + seconds);
                    break;
                case 2:
                    job.faults.push_back("garbage " + count + " at page " + page + " " + when);
                    break;
                case 3:
                    job.faults.push_back("split " + count + " at page " + page + " " + when);
                    break;
                default:
                    job.faults.push_back("stall at page " + page + " receiving for " + seconds);
                    break;
            }
        }
        std::string described;
        bool lossy = false;
        for (const std::string& fault : job.faults) {
            described += "\n  " + fault;
            lossy = lossy || fault.starts_with("garbage");
        }
        SCOPED_TRACE("job kind " + std::to_string(kind) + ", faults:" + described);
        const EmuRun run = this->run(job);
        const std::vector<std::uint64_t> printed = run.hashes();
        // Noise in place of a reply loses it: when that was a page's phase
        // the page-end wait gives up, and the job ends with its reason.
        if (lossy && run.exitStatus == kCanceledExit) {
            EXPECT_NE(run.filterErr.find("ERROR: The printer"), std::string::npos) << context(run);
            ASSERT_LE(printed.size(), expected.size()) << context(run);
            EXPECT_TRUE(std::equal(printed.begin(), printed.end(), expected.begin()))
                << "no label twice, none out of order\n"
                << context(run);
            continue;
        }
        EXPECT_EQ(run.exitStatus, 0) << context(run);
        EXPECT_EQ(printed, expected) << context(run);
    }
}

INSTANTIATE_TEST_SUITE_P(Carriers, FaultSchedule, testing::Values("cups", "fifo"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return std::string(info.param == "cups" ? "CupsBackChannel"
                                                                     : "BackendFifo");
                         });

}  // namespace
