// The printer's state through the app: faults the emulated printer plays,
// as IPP clients, the status sub-command and the web page show them while
// they last and after, and what the job made of them; the loaded medium as
// media-ready, and a job for another medium.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_server.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using vltest::AppServer;

constexpr const char* kLabels = "om_62x29mm_62x28.93mm";
constexpr const char* kRoll = "om_62mm_62x89.96mm";

// Two pages of 62 x 29 mm labels as PWG raster, each with its own picture,
// so that the order they print in shows.
std::string twoLabels() {
    cups_page_header2_t header;
    cupsRasterInitPWGHeader(&header, pwgMediaForPWG(kLabels), "sgray_8", 300, 300, "one-sided",
                            nullptr);
    std::string out;
    cups_raster_t* r = cupsRasterOpenIO(
        [](void* ctx, unsigned char* data, size_t size) -> ssize_t {
            static_cast<std::string*>(ctx)->append(reinterpret_cast<char*>(data), size);
            return static_cast<ssize_t>(size);
        },
        &out, CUPS_RASTER_WRITE_PWG);
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (unsigned page = 1; page <= 2; ++page) {
        cupsRasterWriteHeader2(r, &header);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            for (unsigned x = 0; x < header.cupsWidth; ++x) {
                line[x] = ((x / (40 * page) + y / 30) % 2) != 0 ? 0 : 255;
            }
            cupsRasterWritePixels(r, line.data(), header.cupsBytesPerLine);
        }
    }
    cupsRasterClose(r);
    return out;
}

std::string webPage(const AppServer& app, const std::string& path) {
    return vltest::runProgram(
               {"/usr/bin/curl", "-s", "http://localhost:" + std::to_string(app.port()) + path})
        .out;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool has(const std::set<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts) {
        if (has(t, part)) {
            return true;
        }
    }
    return false;
}

std::string joined(const std::set<std::string>& texts) {
    std::string out;
    for (const std::string& t : texts) {
        out += "[" + t + "] ";
    }
    return out;
}

// The value ipptool shows of printer-state-reasons.
std::string shownReasons(const std::string& shown) {
    const size_t at = shown.find("printer-state-reasons (");
    const size_t eq = shown.find("= ", at);
    return at == std::string::npos || eq == std::string::npos
               ? shown
               : shown.substr(eq + 2, shown.find('\n', eq) - eq - 2);
}

// The list items of the status page.
std::string pageWords(const std::string& page) {
    std::string words;
    for (size_t at = page.find("<li>"); at != std::string::npos; at = page.find("<li>", at + 4)) {
        words += page.substr(at + 4, page.find("</li>", at) - at - 4) + "; ";
    }
    return words;
}

TEST(AppStatus, FaultsShowWhileTheyLastAndLeaveEveryLabelPrintedOnce) {
    // Each row: a printer with one fault, one job of two labels. While the
    // job runs, the reasons IPP clients see, the status sub-command and the
    // printer's status page are sampled; `during` must show among them (and
    // the page `words`, the texts vlstatus gives); after the job `after` is
    // all that stands of the fault's reasons.
    struct Row {
        const char* name;
        const char* fault;
        const char* during;  // an IPP reason, "" for none
        const char* words;   // on the status page while it lasts, "" for none
        const char* after;   // the fault's reason left after the job, "" for none
        const char* afterWords;
        const char* state;
        const char* message;  // part of the job's message ("" to skip)
        bool printed;         // both labels, once each and in order; else none
    };
    const Row rows[] = {
        {"clean", "", "", "", "", "errors: none", "completed", "", true},
        {"cover", "error+cover-open+at+page+1+printing+for+2", "cover-open", "cover open error", "",
         "errors: none", "completed", "", true},
        {"empty", "error+no-paper+at+page+1+printing+for+2", "media-empty",
         "no paper in cassette error", "", "errors: none", "completed", "", true},
        {"wrong", "error+wrong-media+at+page+1+printing+for+2", "media-needed", "paper size error",
         "", "errors: none", "completed", "", true},
        {"cooling", "cooling+at+page+1+printing+for+2", "other", "cooling start error", "",
         "errors: none", "completed", "", true},
        {"stall", "stall+at+page+1+receiving+for+2", "", "", "", "errors: none", "completed", "",
         true},
        // The filter tells a silent printer only at its end (an ERROR: line,
        // no state keyword); after the job the printer is asked again.
        {"silent", "silent+at+start", "", "", "offline",
         "the printer does not answer status requests", "aborted",
         "The printer does not answer status requests", false},
    };
    AppServer app;
    const fs::path file = app.dir() / "labels.pwg";
    vltest::writeFile(file, twoLabels());
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path out = app.addPrinter(row.name, "RV-316K",
                                            *row.fault ? std::string("fault=") + row.fault : "");
        // `submit` returns when the job has ended: the samples are taken
        // meanwhile.
        std::future<int> submitted = std::async(std::launch::async, [&] {
            return app.submit(row.name, file, {std::string("media=") + kLabels});
        });
        std::set<std::string> reasons, status, page;
        while (submitted.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            reasons.insert(shownReasons(vltest::stateReasons(app, row.name)));
            status.insert(app.cli({"status", "-d", row.name}).out);
            page.insert(pageWords(webPage(app, std::string("/") + row.name + "/status")));
        }
        const int job = submitted.get();
        ASSERT_GT(job, 0);
        const std::string state = app.waitJob(row.name, job);
        EXPECT_EQ(state, row.state) << app.log();
        if (*row.during) {
            EXPECT_TRUE(has(reasons, row.during)) << joined(reasons);
            EXPECT_TRUE(has(status, row.during)) << joined(status);
        }
        if (*row.words) {
            EXPECT_TRUE(has(page, row.words)) << joined(page);
        }
        const std::string after = vltest::stateReasons(app, row.name);
        for (const char* reason :
             {"cover-open", "media-empty", "media-needed", "other", "offline"}) {
            EXPECT_EQ(has(after, reason), std::string(row.after) == reason) << after;
        }
        const std::string afterPage =
            pageWords(webPage(app, std::string("/") + row.name + "/status"));
        EXPECT_TRUE(has(afterPage, row.afterWords)) << afterPage;
        if (*row.message) {
            const std::string message = vltest::jobMessage(app, row.name, job);
            EXPECT_TRUE(has(message, row.message)) << message;
        }
        const std::vector<std::string> labels = vltest::printedLabels(
            vltest::readFile(out / ("job-" + std::to_string(job) + ".report")));
        if (expected.empty()) {
            ASSERT_EQ(labels.size(), 2U);
            expected = labels;
        } else if (row.printed) {
            EXPECT_EQ(labels, expected);
        } else {
            EXPECT_TRUE(labels.empty());
        }
    }
}

// The medium the emulated printer holds, read from a fault script file at
// each of its runs (each status request and each job), so that the test
// changes it while the server runs as a person changes the roll.
void loadMedia(const fs::path& script, const std::string& media) {
    vltest::writeFile(script, "media " + media + " at start\n");
}

std::string mediaReady(const AppServer& app, const std::string& printer) {
    return vltest::printerAttributes(app, printer, "media-ready,printer-state-reasons");
}

TEST(AppStatus, MediaReadyFollowsTheRollAndAJobForOtherMediaFailsUnprinted) {
    AppServer app;
    const fs::path script = app.dir() / "loaded.faults";
    loadMedia(script, "11 62 29");
    const fs::path out = app.addPrinter("rv", "RV-316K", "faults=" + script.string());
    EXPECT_TRUE(vltest::eventually([&] { return has(mediaReady(app, "rv"), kLabels); }));

    // The roll goes in: within a few seconds clients are offered it.
    loadMedia(script, "10 62 0");
    const auto changed = std::chrono::steady_clock::now();
    std::string shown;
    while (!has(shown = mediaReady(app, "rv"), kRoll) &&
           std::chrono::steady_clock::now() - changed < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(has(shown, kRoll)) << shown;
    EXPECT_FALSE(has(shown, kLabels)) << shown;

    // A job for the labels fails before anything prints, and says why.
    const fs::path label = app.dir() / "label.png";
    ASSERT_TRUE(vltest::makeImage(label, "pnggray", 732, 341, 300));
    const int wrong = app.submit("rv", label, {std::string("media=") + kLabels});
    ASSERT_GT(wrong, 0);
    EXPECT_EQ(app.waitJob("rv", wrong), "aborted");
    const std::string message = vltest::jobMessage(app, "rv", wrong);
    EXPECT_TRUE(has(message, "media-needed")) << message;
    EXPECT_TRUE(has(message, "continuous roll, 62 mm wide")) << message;
    EXPECT_EQ(vltest::labelsPrinted(out, wrong), 0U);
    EXPECT_FALSE(has(mediaReady(app, "rv"), "media-needed"));

    // One for the roll prints.
    const int right = app.submit("rv", label, {std::string("media=") + kRoll});
    ASSERT_GT(right, 0);
    EXPECT_EQ(app.waitJob("rv", right), "completed") << app.log();
    EXPECT_EQ(vltest::labelsPrinted(out, right), 1U);
}

}  // namespace
