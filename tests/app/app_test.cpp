// velmora-printer-app end to end: each test starts its own server with
// printers on the emulator device, prints through it and reads what the
// emulated printer received.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_server.h"
#include "support/filter_run.h"
#include "support/support.h"
#include "vldecode/stream_decoder.h"

namespace {

namespace fs = std::filesystem;
using vltest::AppServer;
using vltest::emuUri;
using vltest::eventually;
using vltest::filterAlone;
using vltest::jobAttributes;
using vltest::jobStream;
using vltest::labelsPrinted;
using vltest::printerAttributes;
using vltest::rasterOf;
using vltest::stateReasons;

vldecode::DecodedStream decode(const std::string& stream) {
    return vldecode::decodeStream(
        std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
}

std::vector<const vldecode::Page*> printedPages(const vldecode::DecodedStream& decoded) {
    std::vector<const vldecode::Page*> pages;
    for (const vldecode::Page& p : decoded.pages) {
        if (p.printed) {
            pages.push_back(&p);
        }
    }
    return pages;
}

TEST(App, BothModelsPassTheIppEverywhereConformanceTests) {
    AppServer app;
    app.addPrinter("rv", "RV-316K");
    app.addPrinter("lx", "LX-50");
    const fs::path png = app.dir() / "label.png";
    ASSERT_TRUE(vltest::makeImage(png, "pnggray", 600, 300, 300));
    // The tests want a printer-up-time above 0: a second after the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (const char* printer : {"rv", "lx"}) {
        // ipp-everywhere.test includes ipp-2.0.test; its print tests skip
        // without PWG's sample files.
        const vltest::ProgramResult r = vltest::runProgram(
            {"/usr/bin/ipptool", "-t", "-f", png.string(), app.printerUri(printer),
             "/usr/share/cups/ipptool/ipp-everywhere.test"});
        EXPECT_EQ(r.exitStatus, 0) << printer << "\n" << r.out << r.err;
    }
}

TEST(App, PwgRasterJobSendsWhatTheFilterAloneSends) {
    struct Case {
        const char* why;
        const char* model;
        const char* pwgMedia;  // as the app names the PPD size
        const char* ppdMedia;
        int dpi;
        const char* content;   // print-content-optimize
        const char* halftone;  // the PPD choice it stands for
        bool compress;
        int copies;
    };
    const Case cases[] = {
        {"die-cut labels, text halftoning", "RV-316K", "om_62x29mm_62x28.93mm", "62x29mm", 300,
         "text", "VlBinary", true, 1},
        {"roll, photo halftoning, uncompressed, two copies", "RV-316K", "om_62mm_62x89.96mm",
         "62mm", 300, "photo", "VlErrorDiffusion", false, 2},
        {"tape, graphics halftoning", "LX-50", "om_12mm_12x99.84mm", "12mm", 180, "graphic",
         "VlDither", true, 1},
        {"a tape length, default halftoning, uncompressed", "LX-50", "om_c-24mm-50mm_24x49.74mm",
         "C_24mm_50mm", 180, "auto", "VlErrorDiffusion", false, 1},
    };
    AppServer app;
    const fs::path rvOut = app.addPrinter("rv", "RV-316K");
    const fs::path lxOut = app.addPrinter("lx", "LX-50");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const bool rv = std::string(c.model) == "RV-316K";
        const fs::path file = app.dir() / "job.pwg";
        vltest::writeFile(file, rasterOf(c.pwgMedia, c.dpi, c.dpi, true));
        const std::string printer = rv ? "rv" : "lx";
        const int job = app.submit(
            printer, file,
            {std::string("media=") + c.pwgMedia, std::string("print-content-optimize=") + c.content,
             std::string("velmora-compress=") + (c.compress ? "true" : "false"),
             "velmora-bidi=false", "copies=" + std::to_string(c.copies)});
        ASSERT_GT(job, 0);
        ASSERT_EQ(app.waitJob(printer, job), "completed") << app.log();
        const std::string options =
            std::string("media=") + c.ppdMedia + " VlHalftonePattern=" + c.halftone +
            " VlCompress=" + (c.compress ? "ON" : "OFF") + " VlBiDiPrint=OFF";
        const std::string alone =
            filterAlone(app.dir(), c.model, rasterOf(c.pwgMedia, c.dpi, c.dpi, false), options,
                        std::to_string(c.copies), emuUri(c.model, rv ? rvOut : lxOut));
        const std::string viaApp = jobStream(rv ? rvOut : lxOut, job);
        EXPECT_FALSE(alone.empty());
        EXPECT_TRUE(viaApp == alone)
            << "app " << viaApp.size() << " bytes, filter alone " << alone.size() << " bytes";
    }
}

// Rows of a printed page that are nearly all ink, and nearly all paper.
struct Ink {
    std::size_t full = 0;
    std::size_t blank = 0;
};

Ink inkOf(const vldecode::Page& page) {
    Ink ink;
    for (std::size_t y = 0; y < page.lines(); ++y) {
        std::size_t dots = 0;
        for (std::uint8_t b : page.row(y)) {
            dots += static_cast<std::size_t>(__builtin_popcount(b));
        }
        ink.full += dots > 600 ? 1 : 0;  // the 696 dots the 62 mm paper prints
        ink.blank += dots == 0 ? 1 : 0;
    }
    return ink;
}

TEST(App, PicturesAndPdfPrintTheirLabel) {
    AppServer app;
    const fs::path out = app.addPrinter("rv", "RV-316K");
    // Each picture is a 62 x 29 mm label whose top half is ink: half the
    // label's lines print across the paper, the other half stay blank.
    struct Case {
        const char* file;
        const char* format;
        int copies;  // PAPPL repeats picture pages; a PDF's copies are the filter's
    };
    const Case cases[] = {
        {"label.png", "png", 1}, {"label.jpg", "jpeg", 2}, {"label.pdf", "pdf", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = app.dir() / c.file;
        const std::string format = c.format;
        ASSERT_TRUE(format == "pdf"   ? vltest::makePdf(file, 175.75, 82)
                    : format == "png" ? vltest::makeImage(file, "pnggray", 732, 341, 300)
                                      : vltest::makeImage(file, "jpeggray", 732, 341, 300));
        const int job = app.submit(
            "rv", file, {"media=om_62x29mm_62x28.93mm", "copies=" + std::to_string(c.copies)});
        ASSERT_GT(job, 0);
        ASSERT_EQ(app.waitJob("rv", job), "completed") << app.log();
        const vldecode::DecodedStream decoded = decode(jobStream(out, job));
        const std::vector<const vldecode::Page*> pages = printedPages(decoded);
        EXPECT_EQ(labelsPrinted(out, job), static_cast<std::size_t>(c.copies));
        // One impression a label, whoever made the copies.
        EXPECT_NE(jobAttributes(app, "rv", job, "job-impressions-completed")
                      .find("job-impressions-completed (integer) = " + std::to_string(c.copies)),
                  std::string::npos);
        ASSERT_FALSE(pages.empty());
        for (const vldecode::Page* page : pages) {
            const Ink ink = inkOf(*page);
            const std::size_t half = page->lines() / 2;
            EXPECT_GT(ink.full, half - 10) << page->lines() << " lines";
            EXPECT_GT(ink.blank, half - 10) << page->lines() << " lines";
        }
    }
}

TEST(App, QueuedJobsEachPrintTheirOwnLabelsOnce) {
    // Jobs that wait for one another share the printer's device, which PAPPL
    // keeps open from one to the next, while clients ask for the printer's
    // state: each job's labels reach the printer once, in a stream of its
    // own.
    AppServer app;
    const fs::path out = app.addPrinter("rv", "RV-316K");
    const fs::path file = app.dir() / "label.jpg";
    ASSERT_TRUE(vltest::makeImage(file, "jpeggray", 732, 341, 300));
    std::vector<int> jobs;
    for (int i = 0; i < 3; ++i) {
        jobs.push_back(app.submit("rv", file, {"media=om_62x29mm_62x28.93mm", "copies=2"}));
        ASSERT_GT(jobs.back(), 0);
    }
    for (int i = 0; i < 1200 && app.jobState("rv", jobs.back()) == "pending"; ++i) {
        stateReasons(app, "rv");
    }
    for (const int job : jobs) {
        SCOPED_TRACE("job " + std::to_string(job));
        stateReasons(app, "rv");
        ASSERT_EQ(app.waitJob("rv", job), "completed") << app.log();
        EXPECT_EQ(labelsPrinted(out, job), 2U);
        EXPECT_TRUE(decode(jobStream(out, job)).ok);
    }
}

// Submits a 62 x 29 mm label (a PNG) to an RV-316K printer; the job's
// number, 0 on failure.
int submitLabel(AppServer& app, const std::string& printer) {
    const fs::path png = app.dir() / "label.png";
    if (!vltest::makeImage(png, "pnggray", 732, 341, 300)) {
        return 0;
    }
    return app.submit(printer, png, {"media=om_62x29mm_62x28.93mm"});
}

TEST(App, CoverOpenIsAPrinterStateReasonUntilTheCoverCloses) {
    AppServer app;
    const fs::path out =
        app.addPrinter("rv", "RV-316K", "fault=error+cover-open+at+page+1+printing+for+4");
    const int job = submitLabel(app, "rv");
    ASSERT_GT(job, 0);
    // Seen by IPP clients and by the status sub-command alike.
    EXPECT_TRUE(eventually([&] {
        return stateReasons(app, "rv").find("cover-open") != std::string::npos &&
               app.cli({"status", "-d", "rv"}).out.find("cover-open") != std::string::npos;
    }));
    ASSERT_EQ(app.waitJob("rv", job), "completed") << app.log();
    EXPECT_EQ(stateReasons(app, "rv").find("cover-open"), std::string::npos);
    // The label lost to the open cover is printed again, once.
    EXPECT_EQ(labelsPrinted(out, job), 1u);
}

TEST(App, AFilterThatFailsFailsTheJobWithItsReason) {
    AppServer app;
    // Noise instead of status replies: the filter gives up on the printer.
    app.addPrinter("rv", "RV-316K", "fault=garbage+1000+at+start");
    const int job = submitLabel(app, "rv");
    ASSERT_GT(job, 0);
    EXPECT_EQ(app.waitJob("rv", job), "aborted");
    const std::string message = vltest::jobMessage(app, "rv", job);
    EXPECT_NE(message.find("The printer does not answer status requests"), std::string::npos)
        << message;
}

TEST(App, CancelEndsAJobThePrinterHasStoppedReading) {
    AppServer app;
    app.addPrinter("rv", "RV-316K", "fault=stall+at+page+1+receiving+for+120");
    const int job = submitLabel(app, "rv");
    ASSERT_GT(job, 0);
    ASSERT_TRUE(eventually([&] { return app.jobState("rv", job) == "processing"; }));
    app.cli({"cancel", "-d", "rv", "-j", std::to_string(job)});
    // Long before the printer reads again.
    EXPECT_EQ(app.waitJob("rv", job), "canceled");
}

// One record from a status FIFO, read as a status monitor reads it: the
// FIFO appears while the job runs; "" when none came.
std::string monitorRecord(std::string fifo) {
    int fd = -1;
    eventually([&] { return (fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK)) >= 0; });
    std::string record;
    char buffer[32];
    eventually([&] {
        const ssize_t n = read(fd, buffer, sizeof buffer - record.size());
        if (n > 0) {
            record.append(buffer, static_cast<size_t>(n));
        }
        return record.size() == sizeof buffer;
    });
    if (fd >= 0) {
        close(fd);
    }
    return record;
}

TEST(App, PrintersPrintAtOnceEachItsOwnLabels) {
    // Two printers of one model and one of the other, each job on its own
    // paper, all printing at the same time with the status monitor on:
    // each printer gets just its own job, as the filter alone makes it.
    struct Case {
        const char* printer;
        const char* model;
        const char* pwgMedia;
        const char* ppdMedia;
        int dpi;
        fs::path out;
        int job;
    };
    Case cases[] = {
        {"rv1", "RV-316K", "om_62x29mm_62x28.93mm", "62x29mm", 300, {}, 0},
        {"rv2", "RV-316K", "om_62mm_62x89.96mm", "62mm", 300, {}, 0},
        {"lx", "LX-50", "om_12mm_12x99.84mm", "12mm", 180, {}, 0},
    };
    AppServer app;
    const char* slow = "print-time=2000";
    for (Case& c : cases) {
        c.out = app.addPrinter(c.printer, c.model, slow);
    }
    // A status monitor of each printer of one model, waiting before the jobs
    // start, reads its own printer's replies: its job's medium, die-cut
    // labels or roll.
    std::future<std::string> monitors[2];
    for (int id : {1, 2}) {
        monitors[id - 1] = std::async(std::launch::async, monitorRecord,
                                      "/var/tmp/vlLabelixFifoFile-RV-316K-" +
                                          std::to_string(app.port()) + "-" + std::to_string(id));
    }
    for (Case& c : cases) {
        const fs::path file = app.dir() / (std::string(c.printer) + ".pwg");
        vltest::writeFile(file, rasterOf(c.pwgMedia, c.dpi, c.dpi, true));
        c.job = app.submit(c.printer, file, {std::string("media=") + c.pwgMedia});
        ASSERT_GT(c.job, 0);
    }
    for (int id : {1, 2}) {
        SCOPED_TRACE(cases[id - 1].printer);
        const std::string record = monitors[id - 1].get();
        ASSERT_EQ(record.size(), 32U);
        EXPECT_EQ(static_cast<unsigned char>(record[11]), id == 1 ? 11 : 10);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        ASSERT_EQ(app.waitJob(c.printer, c.job), "completed") << app.log();
        const std::string alone = filterAlone(
            app.dir(), c.model, rasterOf(c.pwgMedia, c.dpi, c.dpi, false),
            std::string("media=") + c.ppdMedia, "1", emuUri(c.model, c.out) + "&" + slow);
        EXPECT_FALSE(alone.empty());
        const std::string viaApp = jobStream(c.out, c.job);
        EXPECT_TRUE(viaApp == alone)
            << "app " << viaApp.size() << " bytes, filter alone " << alone.size() << " bytes";
        EXPECT_EQ(labelsPrinted(c.out, c.job), 1U);
    }
}

TEST(App, IdlePrinterShowsItsStateAndLoadedMedia) {
    // Asked with no job, the printer answers with its errors and medium.
    struct Case {
        const char* printer;
        const char* model;
        const char* settings;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    };
    const Case cases[] = {
        {"labels",
         "RV-316K",
         "media=11,62,29",
         {"om_62x29mm_62x28.93mm", "media-tracking=gap"},
         {"cover-open", "media-empty", "continuous"}},
        {"roll",
         "RV-316K",
         "media=10,62,0",
         {"om_62mm_62x89.96mm", "media-tracking=continuous"},
         {"media-empty", "gap"}},
        {"tape",
         "LX-50",
         "media=1,12,0",
         {"om_12mm_12x99.84mm", "media-tracking=continuous"},
         {"media-empty", "media-needed"}},
        {"cover", "RV-316K", "media=11,62,29&fault=error+cover-open+at+start", {"cover-open"}, {}},
        {"empty", "RV-316K", "media=0,0,0", {"media-empty"}, {"om_"}},
        {"wrong", "RV-316K", "media=255,0,0", {"media-needed"}, {"om_"}},
    };
    AppServer app;
    for (const Case& c : cases) {
        app.addPrinter(c.printer, c.model, c.settings);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        std::string shown;
        EXPECT_TRUE(eventually([&] {
            shown = printerAttributes(app, c.printer,
                                      "printer-state-reasons,media-ready,media-col-ready");
            for (const std::string& s : c.shown) {
                if (shown.find(s) == std::string::npos) {
                    return false;
                }
            }
            return true;
        })) << shown;
        for (const std::string& s : c.notShown) {
            EXPECT_EQ(shown.find(s), std::string::npos) << s << " in " << shown;
        }
    }
}

TEST(App, WebPagesAnswer) {
    AppServer app;
    app.addPrinter("rv", "RV-316K");
    // Each page answers and shows what it is for: the printer, its label
    // sizes, its label options.
    struct Case {
        const char* path;
        const char* shows;
    };
    for (const Case& c :
         {Case{"/", "rv"}, Case{"/rv", "RV-316K"}, Case{"/rv/media", "om_62x29mm_62x28.93mm"},
          Case{"/rv/printing", "velmora-margin"}}) {
        const vltest::ProgramResult r =
            vltest::runProgram({"/usr/bin/curl", "-s", "-w", "\n%{http_code}",
                                "http://localhost:" + std::to_string(app.port()) + c.path});
        EXPECT_EQ(r.out.substr(r.out.rfind('\n') + 1), "200") << c.path;
        EXPECT_NE(r.out.find(c.shows), std::string::npos) << c.path;
    }
}

TEST(App, DefaultsSetThroughIppReachTheNextJobAfterARestart) {
    AppServer app;
    const fs::path out = app.addPrinter("rv", "RV-316K");
    const vltest::ProgramResult set =
        app.ipptool("rv",
                    "{ OPERATION Set-Printer-Attributes\n"
                    "  GROUP operation-attributes-tag\n"
                    "  ATTR charset attributes-charset utf-8\n"
                    "  ATTR naturalLanguage attributes-natural-language en\n"
                    "  ATTR uri printer-uri $uri\n"
                    "  GROUP printer-attributes-tag\n"
                    "  ATTR boolean velmora-bidi-default false\n"
                    "  ATTR boolean velmora-compress-default false\n"
                    "  ATTR boolean velmora-mirror-default true\n"
                    "  STATUS successful-ok\n}\n");
    ASSERT_EQ(set.exitStatus, 0) << set.out << set.err;
    // Kept in the state file, not just in the running server.
    app.restart();
    const fs::path file = app.dir() / "job.pwg";
    const char* media = "om_62x29mm_62x28.93mm";
    vltest::writeFile(file, rasterOf(media, 300, 300, true));
    const int job = app.submit("rv", file, {std::string("media=") + media});
    ASSERT_EQ(app.waitJob("rv", job), "completed") << app.log();
    EXPECT_TRUE(jobStream(out, job) ==
                filterAlone(app.dir(), "RV-316K", rasterOf(media, 300, 300, false),
                            "media=62x29mm VlBiDiPrint=OFF VlCompress=OFF VlMirror=ON", "1",
                            emuUri("RV-316K", out)));
}

}  // namespace
