// velmora-printer-app: what IPP names itself (finishings for the cutter,
// print-darkness for the brightness) reaching the filter, the test page and
// Identify-Printer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>

#include "app/app_server.h"
#include "support/support.h"

namespace {

namespace fs = std::filesystem;
using vltest::AppServer;

// Prints a PWG raster file with Print-Job and further job attributes
// (ipptool ATTR lines): PAPPL's submit sub-command sends no finishings.
int printJob(AppServer& app, const std::string& printer, const fs::path& file,
             const std::string& attrs) {
    const vltest::ProgramResult r = app.ipptool(
        printer,
        "{ OPERATION Print-Job\n"
        "  GROUP operation-attributes-tag\n"
        "  ATTR charset attributes-charset utf-8\n"
        "  ATTR naturalLanguage attributes-natural-language en\n"
        "  ATTR uri printer-uri $uri\n"
        "  ATTR name requesting-user-name test\n"
        "  ATTR mimeMediaType document-format image/pwg-raster\n"
        "  GROUP job-attributes-tag\n" +
            attrs + "  FILE " + file.string() + "\n  STATUS successful-ok\n  DISPLAY job-id\n}\n");
    const size_t at = r.out.find("job-id (integer) = ");
    return at == std::string::npos ? 0 : std::atoi(r.out.c_str() + at + 19);
}

TEST(AppOptions, FinishingsAndDarknessReachTheFilterAsItsCutAndBrightness) {
    struct Case {
        const char* why;
        const char* printer;
        const char* pwgMedia;
        const char* ppdMedia;
        const char* attrs;    // the job's, besides its media (ipptool names no
                              // finishings: 3 none, 11 trim, 63 trim-after-job)
        const char* options;  // what the filter alone is given, besides its media
    };
    const Case cases[] = {
        {"finishings none, as CUPS sends it when cutting is left alone: the printer's cut "
         "settings stay",
         "rv", "om_62x29mm_62x28.93mm", "62x29mm", "ATTR enum finishings 3\n", ""},
        {"trim after the job: only the last label is cut", "lx", "om_12mm_12x99.84mm", "12mm",
         "ATTR enum finishings 63\n", "VlAutoTapeCut=OFF VlCutAtEnd=ON"},
        {"trim outranks the job's own cut attributes", "rv", "om_62mm_62x89.96mm", "62mm",
         "ATTR enum finishings 11\nATTR boolean velmora-auto-cut false\n"
         "ATTR boolean velmora-cut-at-end false\n",
         "VlAutoTapeCut=ON VlCutAtEnd=ON"},
        {"darkest", "lx", "om_12mm_12x99.84mm", "12mm", "ATTR integer print-darkness 100\n",
         "VlBrightness=-5"},
        {"lighter by four of the ten steps", "rv", "om_62x29mm_62x28.93mm", "62x29mm",
         "ATTR integer print-darkness -40\n", "VlBrightness=4"},
        {"the printer's configured darkness (70) and the job's add up", "dark",
         "om_62x29mm_62x28.93mm", "62x29mm", "ATTR integer print-darkness -10\n",
         "VlBrightness=-1"},
    };
    AppServer app;
    const fs::path rvOut = app.addPrinter("rv", "RV-316K");
    const fs::path lxOut = app.addPrinter("lx", "LX-50");
    const fs::path darkOut = app.addPrinter("dark", "RV-316K");
    // What clients build their cutting choice from.
    EXPECT_NE(printerAttributes(app, "rv", "finishings-supported").find("trim"), std::string::npos);
    const vltest::ProgramResult set =
        app.ipptool("dark",
                    "{ OPERATION Set-Printer-Attributes\n"
                    "  GROUP operation-attributes-tag\n"
                    "  ATTR charset attributes-charset utf-8\n"
                    "  ATTR naturalLanguage attributes-natural-language en\n"
                    "  ATTR uri printer-uri $uri\n"
                    "  GROUP printer-attributes-tag\n"
                    "  ATTR integer printer-darkness-configured 70\n"
                    "  STATUS successful-ok\n}\n");
    ASSERT_EQ(set.exitStatus, 0) << set.out << set.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string printer = c.printer;
        const bool lx = printer == "lx";
        const std::string model = lx ? "LX-50" : "RV-316K";
        const int dpi = lx ? 180 : 300;
        const fs::path out = lx ? lxOut : printer == "rv" ? rvOut : darkOut;
        const fs::path file = app.dir() / "job.pwg";
        vltest::writeFile(file, vltest::rasterOf(c.pwgMedia, dpi, dpi, true));
        // The status monitor off: a page sent again under load would change
        // the stream.
        const int job = printJob(app, printer, file,
                                 std::string("ATTR keyword media ") + c.pwgMedia +
                                     "\nATTR boolean velmora-bidi false\n" + c.attrs);
        ASSERT_GT(job, 0);
        ASSERT_EQ(app.waitJob(printer, job), "completed") << app.log();
        const std::string alone = vltest::filterAlone(
            app.dir(), model, vltest::rasterOf(c.pwgMedia, dpi, dpi, false),
            std::string("media=") + c.ppdMedia + " VlBiDiPrint=OFF " + c.options, "1",
            vltest::emuUri(model, out));
        const std::string viaApp = vltest::jobStream(out, job);
        EXPECT_FALSE(viaApp.empty());
        EXPECT_TRUE(viaApp == alone)
            << "app " << viaApp.size() << " bytes, filter alone " << alone.size() << " bytes";
    }
}

// A number after `key` in `text` (-1 when absent).
long numberAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size());
}

TEST(AppOptions, TestPageIsALabelOfTheLoadedMediaAndIdentifyPrintsNothing) {
    AppServer app;
    // 62 x 29 mm labels loaded; the printer's default medium is the roll.
    const fs::path out = app.addPrinter("rv", "RV-316K", "media=11,62,29");
    ASSERT_TRUE(vltest::eventually([&] {
        return printerAttributes(app, "rv", "media-ready").find("om_62x29mm") != std::string::npos;
    }));
    // The printer page's "Print Test Page" button, with the form's session.
    const std::string page = "http://localhost:" + std::to_string(app.port()) + "/rv/";
    const std::string form = vltest::runProgram({"/usr/bin/curl", "-s", page}).out;
    const std::string key = "name=\"session\" value=\"";
    const size_t at = form.find(key);
    ASSERT_NE(at, std::string::npos) << form;
    const std::string session =
        form.substr(at + key.size(), form.find('"', at + key.size()) - at - key.size());
    const std::string answer =
        vltest::runProgram(
            {"/usr/bin/curl", "-s", "-d", "session=" + session + "&action=print-test-page", page})
            .out;
    EXPECT_NE(answer.find("Test page printed."), std::string::npos) << answer;
    ASSERT_EQ(app.waitJob("rv", 1), "completed") << app.log();
    // One label of the loaded size (341 lines at 300 dpi; the roll's default
    // length would be 1062), with the text's ink.
    EXPECT_EQ(vltest::labelsPrinted(out, 1), 1U);
    const std::string report = vltest::readFile(out / "job-1.report");
    EXPECT_EQ(numberAfter(report, " lines="), 341) << report;
    EXPECT_GT(numberAfter(report, " dots="), 2000) << report;

    const vltest::ProgramResult identify =
        app.ipptool("rv",
                    "{ OPERATION Identify-Printer\n"
                    "  GROUP operation-attributes-tag\n"
                    "  ATTR charset attributes-charset utf-8\n"
                    "  ATTR naturalLanguage attributes-natural-language en\n"
                    "  ATTR uri printer-uri $uri\n"
                    "  ATTR keyword identify-actions display\n"
                    "  ATTR text message \"Where are you?\"\n"
                    "  STATUS successful-ok\n}\n");
    EXPECT_EQ(identify.exitStatus, 0) << identify.out << identify.err;
    EXPECT_NE(app.log().find("no light, sound or display; nothing was sent to it. Message: Where "
                             "are you?"),
              std::string::npos);
    // Nothing went to the printer: no stream beyond the test page's.
    EXPECT_FALSE(fs::exists(out / "job-2.prn"));
}

}  // namespace
