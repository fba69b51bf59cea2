// The printer's state through the app: faults the emulated printer plays,
// as IPP clients, the status sub-command and the web page show them while
// they last and after, and what the job made of them; the loaded medium as
// media-ready, and a job for another medium.
#include <cups/raster.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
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

// The list items of the status page.
std::string pageWords(const std::string& page) {
    std::string words;
    for (size_t at = page.find("<li>"); at != std::string::npos; at = page.find("<li>", at + 4)) {
        words += page.substr(at + 4, page.find("</li>", at) - at - 4) + "; ";
    }
    return words;
}

// What IPP clients see of a printer and its jobs at one moment: its
// printer-state-reasons and its jobs' job-state and job-state-message, as
// ipptool shows them.
std::string clientView(const AppServer& app, const std::string& printer) {
    const std::string request =
        "  GROUP operation-attributes-tag\n"
        "  ATTR charset attributes-charset utf-8\n"
        "  ATTR naturalLanguage attributes-natural-language en\n"
        "  ATTR uri printer-uri $uri\n";
    return app
        .ipptool(printer, "{ OPERATION Get-Printer-Attributes\n" + request +
                              "  ATTR keyword requested-attributes printer-state-reasons\n"
                              "  STATUS successful-ok\n  DISPLAY printer-state-reasons\n}\n"
                              "{ OPERATION Get-Jobs\n" +
                              request +
                              "  ATTR keyword which-jobs all\n"
                              "  ATTR keyword requested-attributes job-state,job-state-message\n"
                              "  STATUS successful-ok\n  DISPLAY job-state\n"
                              "  DISPLAY job-state-message\n}\n")
        .out;
}

// The fault table samples the printer with short programs while a submit
// of the same test process waits for its job. A program started from one
// thread must not inherit the pipes another thread's program is fed or read
// through: held open, they leave that program's reader waiting for the end
// of a stream until the other one ends (the samples stopped while the job
// ran, and its faults went unseen).
TEST(AppStatus, ProgramsRunSideBySideHoldNoneOfEachOthersPipes) {
    vltest::TempDir dir;
    const fs::path started = dir.path() / "started", listed = dir.path() / "listed";
    auto pipesHeld = [](const std::string& listing) {
        std::set<std::string> pipes;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("pipe:")) {
                pipes.insert(line);
            }
        }
        return pipes;
    };
    const std::string listFds = "for f in /proc/$$/fd/*; do readlink $f; done";
    // Pipes the test process holds already (its runner's) are every child's.
    const std::set<std::string> before =
        pipesHeld(vltest::runProgram({"/bin/sh", "-c", listFds}).out);
    // A program that is still being fed: its feeder holds the writing end of
    // its input until it reads, which it does once the other has looked.
    auto fed = std::async(std::launch::async, [&] {
        return vltest::runProgram({"/bin/sh", "-c",
                                   "touch " + started.string() + "; while [ ! -e " +
                                       listed.string() + " ]; do sleep 0.01; done; cat >/dev/null"},
                                  std::string(1 << 20, 'x'));
    });
    ASSERT_TRUE(vltest::eventually([&] { return fs::exists(started); }));
    const std::set<std::string> held = pipesHeld(
        vltest::runProgram({"/bin/sh", "-c", listFds + "; touch " + listed.string()}).out);
    EXPECT_EQ(fed.get().exitStatus, 0);
    std::set<std::string> inherited;
    std::set_difference(held.begin(), held.end(), before.begin(), before.end(),
                        std::inserter(inherited, inherited.end()));
    // Its own standard input, output and error are three pipes; any other
    // is the fed program's.
    EXPECT_EQ(inherited.size(), 3U) << joined(inherited);
}

TEST(AppStatus, FaultsShowWhileTheyLastAndLeaveEveryLabelPrintedOnce) {
    // Each row: a printer with one fault, one job of two labels. While the
    // job runs, what IPP clients see (the printer's reasons, the job's
    // message), the status sub-command and the printer's status page are
    // sampled: `during` must show in the first two, and `words` (the texts
    // vlstatus gives) in the job's message and on the page. After the job
    // `after` is all that stands of the reasons, the page says `afterWords`
    // and the job's message `message` (no waiting any more).
    struct Row {
        const char* name;
        const char* fault;
        const char* during;  // an IPP reason, "" for none
        const char* words;   // "" for none
        const char* after;   // the fault's reason left after the job, "" for none
        const char* afterWords;
        const char* state;
        const char* message;  // part of the job's last message, "" for none
        bool printed;         // both labels, once each and in order; else none
    };
    const Row rows[] = {
        {"clean", "", "", "", "", "errors: none", "completed", "", true},
        {"cover", "error+cover-open+at+page+1+printing+for+4", "cover-open", "cover open error", "",
         "errors: none", "completed", "", true},
        {"empty", "error+no-paper+at+page+1+printing+for+4", "media-empty",
         "no paper in cassette error", "", "errors: none", "completed", "", true},
        {"wrong", "error+wrong-media+at+page+1+printing+for+4", "media-needed", "paper size error",
         "", "errors: none", "completed", "", true},
        {"cooling", "cooling+at+page+1+printing+for+4", "other", "cooling", "", "errors: none",
         "completed", "", true},
        {"stall", "stall+at+page+1+receiving+for+2", "", "", "", "errors: none", "completed", "",
         true},
        // The filter tells of a silent printer only at its end, in an ERROR:
        // line (no state keyword); after the job the printer is asked again.
        {"silent", "silent+at+start", "", "", "offline",
         "the printer does not answer status requests", "aborted",
         "The printer does not answer status requests", false},
    };
    AppServer app;
    const fs::path file = app.dir() / "labels.pwg";
    vltest::writeFile(file, twoLabels());
    auto submit = [&](const Row& row) {
        return std::async(std::launch::async, [&] {
            return app.submit(row.name, file, {std::string("media=") + kLabels});
        });
    };
    // Rows with nothing to see while they last (the silent printer's job
    // takes the filter's time-outs) run beside the others; `submit` returns
    // when the job has ended.
    std::vector<fs::path> outs;
    std::vector<std::future<int>> submitted;
    for (const Row& row : rows) {
        outs.push_back(app.addPrinter(row.name, "RV-316K",
                                      *row.fault ? std::string("fault=") + row.fault : ""));
        const bool watched = *row.during || *row.words;
        submitted.push_back(watched ? std::future<int>() : submit(row));
    }
    std::vector<int> jobs;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        std::set<std::string> seen, status, page;
        if (!submitted[i].valid()) {
            submitted[i] = submit(row);
            while (submitted[i].wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                seen.insert(clientView(app, row.name));
                status.insert(app.cli({"status", "-d", row.name}).out);
                page.insert(pageWords(webPage(app, std::string("/") + row.name + "/status")));
            }
            EXPECT_TRUE(has(seen, std::string("printer-state-reasons (keyword) = ") + row.during))
                << joined(seen);
            EXPECT_TRUE(has(seen, row.words)) << joined(seen);
            EXPECT_TRUE(has(status, row.during)) << joined(status);
            EXPECT_TRUE(has(page, row.words)) << joined(page);
        }
        jobs.push_back(submitted[i].get());
    }
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        ASSERT_GT(jobs[i], 0);
        EXPECT_EQ(app.waitJob(row.name, jobs[i]), row.state) << app.log();
        const std::string after = clientView(app, row.name);
        for (const char* reason :
             {"cover-open", "media-empty", "media-needed", "other", "offline"}) {
            EXPECT_EQ(has(after, reason), std::string(row.after) == reason) << after;
        }
        EXPECT_FALSE(has(after, "Waiting")) << after;
        const std::string message = after.substr(after.find("job-state-message"));
        EXPECT_TRUE(*row.message ? has(message, row.message) : !has(message, "error")) << message;
        const std::string afterPage =
            pageWords(webPage(app, std::string("/") + row.name + "/status"));
        EXPECT_TRUE(has(afterPage, row.afterWords)) << afterPage;
        const std::vector<std::string> labels = vltest::printedLabels(
            vltest::readFile(outs[i] / ("job-" + std::to_string(jobs[i]) + ".report")));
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

std::string mediaReady(const AppServer& app, const std::string& printer) {
    return vltest::printerAttributes(app, printer, "media-ready,printer-state-reasons");
}

// The emulated printer reads its fault script file at each of its runs
// (each status request and each job): the test changes what it holds while
// the server runs, as a person changes the roll.
TEST(AppStatus, MediaReadyFollowsTheRollAndAJobForOtherMediaFailsUnprinted) {
    AppServer app;
    const fs::path script = app.dir() / "loaded.faults";
    vltest::writeFile(script, "silent at start\n");
    const fs::path out = app.addPrinter("rv", "RV-316K", "faults=" + script.string());
    EXPECT_TRUE(vltest::eventually([&] { return has(mediaReady(app, "rv"), "offline"); }));
    // The printer's page links the page with its state in words.
    EXPECT_TRUE(has(webPage(app, "/rv"), "href=\"/rv/status\""));

    // The printer answers again, with labels loaded; a job for them prints.
    vltest::writeFile(script, "media 11 62 29 at start\n");
    const fs::path label = app.dir() / "label.png";
    ASSERT_TRUE(vltest::makeImage(label, "pnggray", 732, 341, 300));
    const int first = app.submit("rv", label, {std::string("media=") + kLabels});
    ASSERT_GT(first, 0);
    EXPECT_EQ(app.waitJob("rv", first), "completed") << app.log();
    EXPECT_EQ(vltest::labelsPrinted(out, first), 1U);
    EXPECT_TRUE(vltest::eventually([&] { return has(mediaReady(app, "rv"), kLabels); }));

    // The roll goes in: within a few seconds clients are offered it.
    vltest::writeFile(script, "media 10 62 0 at start\n");
    const auto changed = std::chrono::steady_clock::now();
    std::string shown;
    while (!has(shown = mediaReady(app, "rv"), kRoll) &&
           std::chrono::steady_clock::now() - changed < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(has(shown, kRoll)) << shown;
    EXPECT_FALSE(has(shown, kLabels)) << shown;

    // A job for the labels fails before anything prints, and says why.
    const int wrong = app.submit("rv", label, {std::string("media=") + kLabels});
    ASSERT_GT(wrong, 0);
    EXPECT_EQ(app.waitJob("rv", wrong), "aborted");
    const std::string message = vltest::jobMessage(app, "rv", wrong);
    EXPECT_TRUE(has(message, "media-needed")) << message;
    EXPECT_TRUE(has(message, "continuous roll, 62 mm wide")) << message;
    EXPECT_EQ(vltest::labelsPrinted(out, wrong), 0U);
    EXPECT_FALSE(has(mediaReady(app, "rv"), "media-needed"));

    // Jobs whose paper needs the roll print: its own, and the banner that
    // prints as 62 mm strips on it.
    for (const char* media : {kRoll, "om_124mm_124x99.84mm"}) {
        SCOPED_TRACE(media);
        const int job = app.submit("rv", label, {std::string("media=") + media});
        ASSERT_GT(job, 0);
        EXPECT_EQ(app.waitJob("rv", job), "completed") << vltest::jobMessage(app, "rv", job);
        EXPECT_GT(vltest::labelsPrinted(out, job), 0U);
    }
}

}  // namespace
