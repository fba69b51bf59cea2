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
        EXPECT_NE(cups_->errorLog().find("[Job " + std::to_string(job.id) + "] PAGE: 1\n"),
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
