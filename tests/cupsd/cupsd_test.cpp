// The installed driver behind a real cupsd (private_cups.h): queues of both
// shipped models on both back channels of the emulator backend, documents
// printed with lp, a printer error while a label prints, a cancel in the
// middle of a page, and what stays behind. Each test starts its own cupsd.
//
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cupsd/private_cups.h"
#include "support/support.h"
#include "vldecode/stream_decoder.h"
#include "vlprinter-emu/printer.h"

namespace fs = std::filesystem;

namespace {

const fs::path kPdf = fs::path(VL_SOURCE_DIR) / "samples/label.pdf";
const fs::path kPng = fs::path(VL_SOURCE_DIR) / "samples/label.png";
constexpr const char* kCoverOpen = "com.velmora-cover-open-error";
// How much of cupsd's log a failed test shows.
constexpr std::size_t kLogTail = 20000;

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// A field of a report line ("lines=342" gives "342").
std::string field(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + name.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
}

// What the emulator made of a job: its report's page lines and stream line.
struct Emulated {
    std::vector<std::string> pages;
    std::string stream;
};

// Waits until the emulator has finished the job (its report ends with the
// stream line): cupsd marks a canceled job at once, before its filter and
// backend have ended.
bool waitForEmulator(const vlcups::PrivateCups& cups, int job) {
    const fs::path report = cups.outDir() / ("job-" + std::to_string(job) + ".report");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (vltest::readFile(report).find("\nstream ") == std::string::npos &&
           !vltest::readFile(report).starts_with("stream ")) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

Emulated emulated(const vlcups::PrivateCups& cups, int job) {
    Emulated out;
    std::istringstream lines(
        vltest::readFile(cups.outDir() / ("job-" + std::to_string(job) + ".report")));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("page ")) {
            out.pages.push_back(line);
        } else if (line.starts_with("stream ")) {
            out.stream = line;
        }
    }
    return out;
}

// Width and height of a PNG file from its header; {0, 0} when it is none.
std::pair<unsigned, unsigned> pngSize(const fs::path& path) {
    const std::string png = vltest::readFile(path);
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        return {0, 0};
    }
    const auto u32 = [&](std::size_t at) {
        return unsigned(static_cast<unsigned char>(png[at])) << 24 |
               unsigned(static_cast<unsigned char>(png[at + 1])) << 16 |
               unsigned(static_cast<unsigned char>(png[at + 2])) << 8 |
               unsigned(static_cast<unsigned char>(png[at + 3]));
    };
    return {u32(16), u32(20)};
}

// The files below `dir` that hold `word`, in their name or contents. The
// test's queues and jobs live in its own cupsd: a file of the system's CUPS
// naming this run's unique models means something reached the system's
// cupsd. Everything else there belongs to other users of the machine and may
// change while the test runs.
std::vector<std::string> filesMentioning(const fs::path& dir, const std::string& word) {
    constexpr std::uintmax_t kLargest = 16u << 20;  // PPDs and job files are far smaller
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::end(it); it.increment(ec)) {
        const std::string name = it->path().string();
        std::error_code sizeError;
        if (name.find(word) != std::string::npos) {
            found.push_back(name);
        } else if (it->is_regular_file(sizeError) && it->file_size(sizeError) <= kLargest &&
                   !sizeError && vltest::readFile(it->path()).find(word) != std::string::npos) {
            found.push_back(name);
        }
    }
    return found;
}

class Cupsd : public testing::Test {
  protected:
    void SetUp() override {
        cups_.emplace();
        ASSERT_EQ(cups_->failure(), "");
        if (!cups_->unavailable().empty()) {
            GTEST_SKIP() << "cupsd cannot start here: " << cups_->unavailable();
        }
    }

    // Stops cupsd, then checks that nothing of the run stays outside its
    // root: no FIFO of its models, nothing of its models in the system's
    // CUPS.
    void TearDown() override {
        if (!cups_ || !cups_->unavailable().empty()) {
            return;
        }
        const std::vector<std::string> fifos = {
            "/var/tmp/vlLabelixFifoFile-" + cups_->runModel("LX-50"),
            "/var/tmp/vlLabelixFifoFile-" + cups_->runModel("RV-316K")};
        if (HasFailure()) {
            const std::string log = cups_->errorLog();
            const std::size_t tail = log.size() > kLogTail ? log.size() - kLogTail : 0;
            std::cerr << "the end of cupsd's log:\n" << log.substr(tail);
        }
        const std::string tag = cups_->tag();
        cups_.reset();
        for (const std::string& fifo : fifos) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(fifo))) << fifo;
        }
        for (const char* systemDir : {"/etc/cups", "/var/spool/cups"}) {
            EXPECT_EQ(filesMentioning(systemDir, tag), std::vector<std::string>{}) << systemDir;
        }
    }

    // The page the filter makes of a document one-way, outside cupsd:
    // cupsfilter makes the raster with the same PPD and CUPS filters, the
    // installed filter the stream. The hash of its first page.
    std::string oneWayHash(const std::string& model, const fs::path& file,
                           const std::vector<std::string>& options) {
        std::vector<std::string> args = {"cupsfilter", "-p", cups_->ppd(model).string(), "-m",
                                         "application/vnd.cups-raster"};
        std::string joined;
        for (const std::string& o : options) {
            args.insert(args.end(), {"-o", o});
            joined += (joined.empty() ? "" : " ") + o;
        }
        args.push_back(file.string());
        const vltest::ProgramResult raster = cups_->client(args);
        EXPECT_EQ(raster.exitStatus, 0) << raster.err;
        const fs::path rasterFile = cups_->root() / "reference.ras";
        vltest::writeFile(rasterFile, raster.out);
        const vltest::ProgramResult stream = vltest::runProgram(
            {"/usr/bin/env", "PPD=" + cups_->ppd(model).string(),
             (cups_->root() / "usr/lib/velmora" / model / "rastertovelmora").string(), "1",
             "tester", "label", "1", joined, rasterFile.string()});
        EXPECT_EQ(stream.exitStatus, 0) << stream.err;
        const auto decoded = vldecode::decodeStream(bytesOf(stream.out));
        EXPECT_TRUE(decoded.ok);
        return decoded.pages.empty() ? "" : vlemu::hashText(vlemu::pageHash(decoded.pages[0]));
    }

    // Waits until a printer reason is present; false after the limit.
    bool waitForReason(const std::string& queue, const std::string& reason,
                       std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& r : cups_->printerReasons(queue)) {
                if (r == reason) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::optional<vlcups::PrivateCups> cups_;
};

TEST_F(Cupsd, ListsTheInstalledModels) {
    const vltest::ProgramResult models = cups_->client({"lpinfo", "-m"});
    ASSERT_EQ(models.exitStatus, 0) << models.err;
    // The PPD files, and the driver source compiled on demand.
    for (const char* line : {"velmora/velmora-lx-50.ppd Velmora LX-50, 1.0",
                             "velmora/velmora-rv-316k.ppd Velmora RV-316K, 1.0",
                             "drv:///velmora.drv/velmora-lx-50.ppd Velmora LX-50, 1.0",
                             "drv:///velmora.drv/velmora-rv-316k.ppd Velmora RV-316K, 1.0"}) {
        EXPECT_NE(models.out.find(std::string(line) + "\n"), std::string::npos) << line << " in:\n"
                                                                                << models.out;
    }
}

TEST_F(Cupsd, PrintsPdfAndPngOnBothModelsAndBothBackChannels) {
    struct Queue {
        const char* name;
        const char* model;
        bool fifo;
        std::vector<std::string> options;
        const char* lines;  // of the printed page
        const char* lineBytes;
    };
    const Queue queues[] = {
        {"rv-cups", "RV-316K", false, {"media=62x29mm", "VlHalftonePattern=VlBinary"}, "341", "90"},
        {"rv-fifo", "RV-316K", true, {"media=62x29mm", "VlBrightness=3"}, "341", "90"},
        {"lx-cups", "LX-50", false, {"media=C_24mm_50mm", "VlHalftonePattern=VlDither"}, "", "16"},
        {"lx-fifo", "LX-50", true, {"media=C_24mm_50mm", "VlMargin=3"}, "", "16"},
    };
    struct Job {
        const Queue* queue;
        fs::path file;
        int id;
    };
    std::vector<Job> jobs;
    for (const Queue& q : queues) {
        ASSERT_EQ(cups_->addQueue(q.name, q.model, q.fifo), "");
    }
    for (const Queue& q : queues) {
        for (const fs::path& file : {kPdf, kPng}) {
            jobs.push_back({&q, file, cups_->print(q.name, file, q.options)});
            ASSERT_NE(jobs.back().id, 0) << q.name << " " << file;
        }
    }
    for (const Job& job : jobs) {
        const std::string what = std::string(job.queue->name) + " " + job.file.filename().string();
        EXPECT_EQ(cups_->waitForJob(job.id), vlcups::kJobCompleted) << what;
        const Emulated e = emulated(*cups_, job.id);
        ASSERT_EQ(e.pages.size(), 1u) << what;
        EXPECT_EQ(field(e.stream, "valid"), "yes") << what << ": " << e.stream;
        const std::string& page = e.pages[0];
        EXPECT_EQ(field(page, "received"), "1") << what << ": " << page;
        EXPECT_EQ(field(page, "line-bytes"), job.queue->lineBytes) << what << ": " << page;
        if (job.queue->lines[0] != '\0') {
            EXPECT_EQ(field(page, "lines"), job.queue->lines) << what << ": " << page;
        }
        // The label is the one the filter makes of the document outside
        // cupsd, with the same options.
        EXPECT_EQ(field(page, "hash"), oneWayHash(job.queue->model, job.file, job.queue->options))
            << what;
        const auto [width, height] =
            pngSize(cups_->outDir() / ("job-" + std::to_string(job.id) + "-page-0001.png"));
        EXPECT_EQ(std::to_string(width / 8), field(page, "line-bytes")) << what;
        EXPECT_EQ(std::to_string(height), field(page, "lines")) << what;
        // The job log holds the filter's messages.
        EXPECT_NE(cups_->errorLog().find("[Job " + std::to_string(job.id) + "] PAGE: 1 1\n"),
                  std::string::npos)
            << what;
    }
}

TEST_F(Cupsd, EveryAdvertisedMediaNamePrints) {
    // What IPP clients and print dialogs send: the PWG names cupsd gives the
    // PPD's sizes in media-supported. Each prints one label, and the name of
    // the 62 x 29 mm labels prints exactly what the PPD's own name prints.
    ASSERT_EQ(cups_->addQueue("rv", "RV-316K", false, "print-time=0"), "");
    const std::vector<std::string> media = cups_->printerAttribute("rv", "media-supported");
    ASSERT_FALSE(media.empty());
    bool sawLabel = false;
    for (const std::string& name : media) {
        const int job = cups_->print("rv", kPng, {"media=" + name});
        ASSERT_NE(job, 0) << name;
        EXPECT_EQ(cups_->waitForJob(job), vlcups::kJobCompleted) << name;
        const Emulated e = emulated(*cups_, job);
        // The 124 mm paper prints in two strips, each a printer page.
        ASSERT_FALSE(e.pages.empty()) << name << ": " << e.stream;
        if (name.rfind("custom_62x28.93mm_", 0) == 0) {
            sawLabel = true;
            EXPECT_EQ(field(e.pages[0], "lines"), "341") << e.pages[0];
            EXPECT_EQ(field(e.pages[0], "hash"), oneWayHash("RV-316K", kPng, {"media=62x29mm"}));
        }
    }
    EXPECT_TRUE(sawLabel) << "the 62 x 29 mm labels are advertised";
}

// A cover opened while the label prints: the printer loses it, the filter
// reports the error, waits until the cover is shut and sends the label again.
// Meanwhile the installed vlstatus tells the error from the filter's
// status-monitor FIFO.
TEST_F(Cupsd, CoverOpenWhilePrintingTheLabelIsSentAgain) {
    const std::string fault = "fault=error+cover-open+at+page+1+printing+for+6";
    for (bool fifo : {false, true}) {
        const std::string queue = fifo ? "rv-fifo" : "rv-cups";
        ASSERT_EQ(cups_->addQueue(queue, "RV-316K", fifo, fault), "");
        const int job = cups_->print(queue, kPng, {"media=62x29mm"});
        ASSERT_NE(job, 0);
        EXPECT_TRUE(waitForReason(queue, kCoverOpen, std::chrono::seconds(30))) << queue;
        const vltest::ProgramResult status = vltest::runProgram(
            {(cups_->root() / "usr/bin/vlstatus").string(), cups_->runModel("RV-316K")});
        EXPECT_EQ(status.exitStatus, 0) << queue << ": " << status.err;
        EXPECT_NE(status.out.find("\n  error: cover open error\n"), std::string::npos)
            << queue << ": " << status.out;
        EXPECT_EQ(cups_->waitForJob(job), vlcups::kJobCompleted) << queue;
        const Emulated e = emulated(*cups_, job);
        ASSERT_EQ(e.pages.size(), 1u) << queue << ": the lost label is not counted";
        EXPECT_EQ(field(e.pages[0], "received"), "2") << queue << ": " << e.pages[0];
        EXPECT_EQ(field(e.pages[0], "start"), "first") << queue << ": " << e.pages[0];
        EXPECT_EQ(field(e.pages[0], "hash"), oneWayHash("RV-316K", kPng, {"media=62x29mm"}))
            << queue;
        EXPECT_NE(
            cups_->errorLog().find("[Job " + std::to_string(job) + "] STATE: " + kCoverOpen + "\n"),
            std::string::npos)
            << queue << ": the job log holds the filter's STATE: line";
    }
}

TEST_F(Cupsd, CoverOpenReasonIsClearedAfterTheJob) {
    ASSERT_EQ(
        cups_->addQueue("rv", "RV-316K", false, "fault=error+cover-open+at+page+1+printing+for+3"),
        "");
    const int job = cups_->print("rv", kPng, {"media=62x29mm"});
    ASSERT_NE(job, 0);
    ASSERT_TRUE(waitForReason("rv", kCoverOpen, std::chrono::seconds(30)));
    EXPECT_EQ(cups_->waitForJob(job), vlcups::kJobCompleted);
    for (const std::string& reason : cups_->printerReasons("rv")) {
        EXPECT_NE(reason, kCoverOpen) << "the cover is shut again";
    }
}

// Canceled while the printer stalls in the middle of a long label: the
// filter ends the job at once, nothing is printed, and its spool files, its
// back-channel FIFO and its status-monitor FIFO are gone.
TEST_F(Cupsd, CancelInTheMiddleOfAPageEndsTheJobAtOnce) {
    // A long gray label sent uncompressed, far more than a pipe holds.
    const fs::path ramp = cups_->root() / "ramp.pgm";
    std::string pgm = "P5\n700 3000\n255\n";
    for (int y = 0; y < 3000; ++y) {
        for (int x = 0; x < 700; ++x) {
            pgm += static_cast<char>(x * 255 / 699);
        }
    }
    vltest::writeFile(ramp, pgm);
    const std::string stall = "fault=stall+at+page+1+receiving+%2B4096+for+4";
    std::vector<std::pair<std::string, int>> jobs;
    for (bool fifo : {false, true}) {
        const std::string queue = fifo ? "rv-fifo" : "rv-cups";
        ASSERT_EQ(cups_->addQueue(queue, "RV-316K", fifo, stall), "");
        jobs.emplace_back(queue,
                          cups_->print(queue, ramp, {"media=C_62mm_300mm", "VlCompress=OFF"}));
        ASSERT_NE(jobs.back().second, 0);
    }
    for (const auto& [queue, job] : jobs) {
        // Cancel once the printer has stopped reading inside the page.
        const fs::path log = cups_->outDir() / ("job-" + std::to_string(job) + ".log");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (vltest::readFile(log).find("fault (line 1): stall") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const vltest::ProgramResult canceled =
            cups_->client({"cancel", queue + "-" + std::to_string(job)});
        EXPECT_EQ(canceled.exitStatus, 0) << canceled.err;
    }
    for (const auto& [queue, job] : jobs) {
        EXPECT_EQ(cups_->waitForJob(job), vlcups::kJobCanceled) << queue;
        ASSERT_TRUE(waitForEmulator(*cups_, job)) << queue;
        // The printer still stalls when the cancel comes, longer than the
        // filter goes on writing after a cancel (a quarter second, so that a
        // canceled job always ends within a second): the stream it got ends
        // inside the page. Whatever did arrive is valid up to there, and a
        // stream that ends on a command boundary ends with the cancel
        // sequence (null bytes and initialize).
        const std::string stream =
            vltest::readFile(cups_->outDir() / ("job-" + std::to_string(job) + ".prn"));
        std::vector<vldecode::CommandKind> kinds;
        const auto decoded = vldecode::decodeStream(
            bytesOf(stream), {},
            [&](const vldecode::Command& c, const vldecode::Page*) { kinds.push_back(c.kind); });
        if (decoded.ok) {
            ASSERT_GE(kinds.size(), 2u) << queue;
            EXPECT_EQ(kinds[kinds.size() - 2], vldecode::CommandKind::Invalid) << queue;
            EXPECT_EQ(kinds.back(), vldecode::CommandKind::Initialize) << queue;
        } else {
            EXPECT_NE(decoded.error.message.find("stream ends inside"), std::string::npos)
                << queue << ": " << decoded.error.message;
        }
        EXPECT_TRUE(emulated(*cups_, job).pages.empty()) << queue << ": nothing was printed";
    }
    // Nothing of the filter stays in cupsd's temporary directory (spool
    // files, the backend FIFO) or in /var/tmp (checked at the end).
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(cups_->tempDir())) {
        left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace

namespace {

// The print stream without its status requests: how often the filter asks
// depends on timing, everything else it sends on the job alone.
std::string withoutStatusRequests(const std::string& stream) {
    std::string out;
    std::uint64_t from = 0;
    vldecode::decodeStream(bytesOf(stream), {},
                           [&](const vldecode::Command& c, const vldecode::Page*) {
                               if (c.kind == vldecode::CommandKind::StatusRequest) {
                                   out += stream.substr(from, c.offset - from);
                                   from = c.offset + c.size;
                               }
                           });
    return out + stream.substr(from);
}

// A value of the queue's `lpoptions -l` line for an option: its choices,
// the default without its asterisk.
std::vector<std::string> choicesOf(const vlcups::PrivateCups& cups, const std::string& queue,
                                   const std::string& option) {
    const vltest::ProgramResult r = cups.client({"lpoptions", "-p", queue, "-l"});
    std::istringstream lines(r.out);
    std::string line;
    std::vector<std::string> out;
    while (std::getline(lines, line)) {
        if (line.starts_with(option + "/")) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::string word;
            while (words >> word) {
                out.push_back(word[0] == '*' ? word.substr(1) : word);
            }
        }
    }
    return out;
}

// Queue settings behind one cupsd for the whole suite: many jobs, each on
// a queue of its own, so that they print at once (a job on a back-channel
// queue mostly waits for the printer's replies).
class CupsdQueues : public testing::Test {
  protected:
    using Carrier = vlcups::PrivateCups::Carrier;

    static void SetUpTestSuite() { cups_ = new vlcups::PrivateCups(); }
    static void TearDownTestSuite() {
        delete cups_;
        cups_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(cups_->failure(), "");
        if (!cups_->unavailable().empty()) {
            GTEST_SKIP() << "cupsd cannot start here: " << cups_->unavailable();
        }
    }
    void TearDown() override {
        if (HasFailure()) {
            const std::string log = cups_->errorLog();
            const std::size_t tail = log.size() > kLogTail ? log.size() - kLogTail : 0;
            std::cerr << "the end of cupsd's log:\n" << log.substr(tail);
        }
    }

    // A new queue of the model whose printer prints at once; empty when it
    // cannot be added (the test has failed).
    static std::string newQueue(const std::string& model, Carrier carrier,
                                const std::vector<std::string>& defaults = {}) {
        const std::string name = "q" + std::to_string(++queues_);
        const std::string added = cups_->addQueue(name, model, carrier, "print-time=0");
        const std::string set = added.empty() ? cups_->setDefaults(name, defaults) : "";
        EXPECT_EQ(added + set, "");
        return added.empty() && set.empty() ? name : "";
    }
    // Prints the sample PNG on a new queue; the job id, or 0.
    static int printOnNewQueue(const std::string& model, Carrier carrier,
                               const std::vector<std::string>& options,
                               const std::vector<std::string>& defaults = {}) {
        const std::string q = newQueue(model, carrier, defaults);
        return q.empty() ? 0 : cups_->print(q, kPng, options);
    }
    // The job's lines in cupsd's log that begin with `prefix`, of the log
    // level `level` ('W' for the filter's WARNING: lines, which cupsd logs
    // without the prefix), or of any.
    static std::vector<std::string> jobLines(int job, const std::string& prefix,
                                             char level = '\0') {
        std::vector<std::string> out;
        std::istringstream lines(cups_->errorLog());
        std::string line;
        const std::string mark = "[Job " + std::to_string(job) + "] " + prefix;
        while (std::getline(lines, line)) {
            const std::size_t at = line.find(mark);
            if (at != std::string::npos && (level == '\0' || line[0] == level)) {
                out.push_back(line.substr(at + mark.size() - prefix.size()));
            }
        }
        return out;
    }

    static vlcups::PrivateCups* cups_;
    static int queues_;
};

vlcups::PrivateCups* CupsdQueues::cups_ = nullptr;
int CupsdQueues::queues_ = 0;

// A queue default set with lpadmin -o (which rewrites the queue PPD's
// *Default line; the job carries no option) prints exactly what the same
// option given with the job prints, and not what the stock queue prints.
TEST_F(CupsdQueues, QueueDefaultsActAsTheJobsOptions) {
    struct Row {
        const char* model;
        std::vector<std::string> options;
        const char* why;
    };
    const Row rows[] = {
        {"RV-316K", {"VlMargin=3"}, "a feed margin"},
        {"RV-316K", {"VlTapeLength=50", "VlMargin=1"}, "a roll page cut to a length"},
        {"RV-316K", {"VlCompress=OFF"}, "lines streamed as they are made"},
        {"RV-316K", {"VlBiDiPrint=OFF"}, "pages not watched"},
        {"RV-316K", {"VlResolution=VlQuality300x600dpi"}, "fine: twice the lines"},
        {"RV-316K", {"VlMirror=ON", "VlAutoTapeCut=OFF"}, "choices the filter always read"},
        {"RV-316K", {"PageSize=62x29mm"}, "die-cut labels"},
        {"LX-50", {"Resolution=180x360dpi"}, "fine: rendered and sent at 360 dpi"},
        {"LX-50", {"Resolution=180x90dpi"}, "draft: rendered and sent at 90 dpi"},
        {"LX-50", {"VlMargin=3"}, "a tape margin"},
        {"LX-50", {"VlTapeLength=50", "VlMargin=2"}, "a tape cut to a length"},
        {"LX-50", {"VlCompress=OFF"}, "lines streamed as they are made"},
        {"LX-50", {"PageSize=12mm"}, "another tape"},
    };
    struct Jobs {
        const Row* row;
        int byDefault;
        int byOption;
    };
    std::vector<Jobs> jobs;
    const int stockRv = printOnNewQueue("RV-316K", Carrier::kBackChannel, {});
    const int stockLx = printOnNewQueue("LX-50", Carrier::kBackChannel, {});
    for (const Row& row : rows) {
        jobs.push_back({&row, printOnNewQueue(row.model, Carrier::kBackChannel, {}, row.options),
                        printOnNewQueue(row.model, Carrier::kBackChannel, row.options)});
    }
    ASSERT_NE(stockRv, 0);
    ASSERT_NE(stockLx, 0);
    ASSERT_EQ(cups_->waitForJob(stockRv), vlcups::kJobCompleted);
    ASSERT_EQ(cups_->waitForJob(stockLx), vlcups::kJobCompleted);
    for (const Jobs& j : jobs) {
        std::string what = j.row->model;
        for (const std::string& o : j.row->options) {
            what += " " + o;
        }
        what += std::string(" (") + j.row->why + ")";
        ASSERT_NE(j.byDefault, 0) << what;
        ASSERT_NE(j.byOption, 0) << what;
        EXPECT_EQ(cups_->waitForJob(j.byDefault), vlcups::kJobCompleted) << what;
        EXPECT_EQ(cups_->waitForJob(j.byOption), vlcups::kJobCompleted) << what;
        const std::string byDefault = withoutStatusRequests(cups_->stream(j.byDefault));
        EXPECT_FALSE(byDefault.empty()) << what;
        EXPECT_TRUE(byDefault == withoutStatusRequests(cups_->stream(j.byOption)))
            << what << ": the queue default prints otherwise than the job's option";
        const int stock = j.row->model[0] == 'R' ? stockRv : stockLx;
        EXPECT_FALSE(byDefault == withoutStatusRequests(cups_->stream(stock)))
            << what << ": the option changes nothing";
    }
}

// `-o PageSize=` (what `lpoptions -l` offers) chooses the paper, for every
// size of both models: the emulated printer holds the paper of the job's
// PageSize, and a filter that chose another would wait on a media error.
TEST_F(CupsdQueues, EveryPageSizeChoosesItsPaper) {
    std::vector<std::pair<std::string, int>> jobs;
    for (const char* model : {"RV-316K", "LX-50"}) {
        const std::vector<std::string> sizes =
            choicesOf(*cups_, newQueue(model, Carrier::kOneWay), "PageSize");
        ASSERT_GE(sizes.size(), 5u) << model;
        // A queue each, of both back channels in turn.
        for (const std::string& size : sizes) {
            jobs.emplace_back(
                std::string(model) + " " + size,
                printOnNewQueue(model,
                                jobs.size() % 2 == 0 ? Carrier::kBackChannel : Carrier::kFifo,
                                {"PageSize=" + size}));
        }
    }
    for (const auto& [what, job] : jobs) {
        ASSERT_NE(job, 0) << what;
        EXPECT_EQ(cups_->waitForJob(job, std::chrono::seconds(30)), vlcups::kJobCompleted) << what;
        EXPECT_FALSE(emulated(*cups_, job).pages.empty()) << what;
        EXPECT_EQ(jobLines(job, "STATE: com.velmora"), std::vector<std::string>{}) << what;
        EXPECT_EQ(jobLines(job, "", 'W'), std::vector<std::string>{}) << what;
    }
}

// The LX-50's fine and draft resolutions on both back channels: the printer
// reports the tape it holds, which is the paper's own type, not the one the
// print information announces for the resolution.
TEST_F(CupsdQueues, LxFineAndDraftPrintOnBackChannelQueues) {
    struct Job {
        std::string what;
        std::string queue;
        int id;
    };
    std::vector<Job> jobs;
    for (const Carrier carrier : {Carrier::kBackChannel, Carrier::kFifo}) {
        for (const char* resolution : {"180x360dpi", "180x90dpi", "180x180dpi"}) {
            const std::string q = newQueue("LX-50", carrier);
            jobs.push_back({std::string(carrier == Carrier::kFifo ? "fifo " : "cups ") + resolution,
                            q, cups_->print(q, kPng, {"Resolution=" + std::string(resolution)})});
        }
    }
    for (const Job& job : jobs) {
        ASSERT_NE(job.id, 0) << job.what;
        EXPECT_EQ(cups_->waitForJob(job.id, std::chrono::seconds(60)), vlcups::kJobCompleted)
            << job.what;
        EXPECT_EQ(emulated(*cups_, job.id).pages.size(), 1u) << job.what;
        EXPECT_EQ(jobLines(job.id, "STATE: com.velmora"), std::vector<std::string>{}) << job.what;
        // A wait for the tape printer's buffer is no longer on the status
        // line once the job is done.
        const std::vector<std::string> message =
            cups_->printerAttribute(job.queue, "printer-state-message");
        EXPECT_TRUE(message.empty() || message[0].find("Waiting") == std::string::npos)
            << job.what << ": " << message[0];
    }
}

// A page size the model does not offer prints on the raster's own page
// size, and a WARNING: line says which was asked for and which is used.
TEST_F(CupsdQueues, UnknownMediaNamesSayWhatPrintsInstead) {
    const std::pair<const char*, const char*> rows[] = {
        {"A4", "The page size A4 (210 x 297 mm) is not one of the RV-316K-"},
        {"100x50mm", "The page size 100x50mm (100 x 50 mm) is not one of the RV-316K-"},
        {"Custom.100x50mm", "The page size Custom.100x50mm (100 x 50 mm) is not one of the "},
    };
    std::vector<std::pair<const char*, int>> jobs;
    for (const auto& [media, message] : rows) {
        jobs.emplace_back(
            message, printOnNewQueue("RV-316K", Carrier::kOneWay, {"media=" + std::string(media)}));
        ASSERT_NE(jobs.back().second, 0) << media;
    }
    for (const auto& [message, job] : jobs) {
        EXPECT_EQ(cups_->waitForJob(job), vlcups::kJobCompleted) << message;
        const std::vector<std::string> warnings = jobLines(job, "", 'W');
        ASSERT_EQ(warnings.size(), 1u) << message;
        EXPECT_NE(warnings[0].find(message), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find("printing on 62mm (62 x 90 mm)"), std::string::npos)
            << warnings[0];
    }
}

// One label counts as one impression, whatever the document's format and
// the queue's back channel.
TEST_F(CupsdQueues, EachLabelCountsAsOneImpression) {
    std::vector<std::pair<std::string, int>> jobs;
    const std::tuple<const char*, const char*, Carrier> queues[] = {
        {"RV-316K", "back channel", Carrier::kBackChannel},
        {"RV-316K", "one-way", Carrier::kOneWay},
        {"LX-50", "FIFO", Carrier::kFifo}};
    for (const auto& [model, carrier, kind] : queues) {
        for (const fs::path& file : {kPdf, kPng}) {
            const std::string q = newQueue(model, kind);
            jobs.emplace_back(std::string(model) + " " + carrier + " " + file.filename().string(),
                              cups_->print(q, file, {}));
        }
    }
    for (const auto& [what, job] : jobs) {
        ASSERT_NE(job, 0) << what;
        EXPECT_EQ(cups_->waitForJob(job), vlcups::kJobCompleted) << what;
        EXPECT_EQ(emulated(*cups_, job).pages.size(), 1u) << what;
        EXPECT_EQ(cups_->jobInteger(job, "job-impressions-completed"), 1) << what;
    }
}

// Head cooling shows as information (-report), not as an error, while it
// lasts, and is gone when the job has ended.
TEST_F(CupsdQueues, CoolingIsReportedAsInformationAndCleared) {
    ASSERT_EQ(
        cups_->addQueue("rv-cooling", "RV-316K", false, "fault=cooling+at+page+1+printing+for+4"),
        "");
    const int job = cups_->print("rv-cooling", kPng, {"media=62x29mm"});
    ASSERT_NE(job, 0);
    const std::string reason = "com.velmora-cooling-start-report";
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& r : cups_->printerReasons("rv-cooling")) {
            seen = seen || r == reason;
            EXPECT_FALSE(r.ends_with("-error")) << r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(seen) << reason;
    EXPECT_EQ(cups_->waitForJob(job), vlcups::kJobCompleted);
    for (const std::string& r : cups_->printerReasons("rv-cooling")) {
        EXPECT_NE(r, reason);
    }
    // The status line told of the wait, and no longer does.
    const std::vector<std::string> message =
        cups_->printerAttribute("rv-cooling", "printer-state-message");
    EXPECT_TRUE(message.empty() || message[0].find("cool") == std::string::npos) << message[0];
}

}  // namespace
