// The built filter under hostile conditions, one row each: the condition,
// the exit status and message the filter must give, and that it leaves
// nothing behind in its temporary directory or in /var/tmp. A row is a few
// lines: what it changes in the job (input, options, model, output,
// temporary directory) and what it does to the running filter (SIGTERM).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Output = vltest::FilterJob::Output;

// The exit status of a canceled job (384) as the parent sees it.
constexpr int kCanceledExit = 384 & 0xFF;
// A canceled job ends within this long of the SIGTERM.
constexpr auto kCancelBound = std::chrono::milliseconds(1000);

// A page of the test model's 16-dot tape with ink at random.
e2e::Image noisePage(std::uint32_t height) {
    e2e::Image image(16, height);
    std::uint32_t state = 12345;
    for (std::uint8_t& ink : image.ink) {
        state = state * 1103515245u + 12345u;
        ink = (state >> 16) & 1 ? 255 : 0;
    }
    return image;
}

// What a row starts from and may change: the test model, a job of one
// small page read from a file, buffered and compressed, and a temporary
// directory of its own (TMPDIR; a row may point it elsewhere, or take its
// rights away).
struct Scene {
    vltest::TempDir dir;
    e2e::ModelOptions model;
    vltest::FilterJob job;
    std::vector<e2e::RasterPage> pages = {{noisePage(8)}};
    // Raster bytes written to the filter's standard input, in a loop, until
    // the filter stops reading: a page that never ends. Replaces `pages`.
    std::string endlessInputHeader;
    // rasterwrite arguments for the raster; replace `pages` when given.
    std::vector<std::string> rasterArgs;
    fs::path tmpdir = dir.path() / "tmp";

    Scene() {
        job.options = "media=T16 VlHalftonePattern=VlBinary VlCompress=ON";
        fs::create_directories(tmpdir);
    }
};

struct Condition {
    const char* why;
    std::function<void(Scene&)> arrange;
    int exitStatus;
    std::string message;  // a line standard error must hold; empty: no "ERROR:" with a reason
    // Acts on the running filter; gives the moment it sent SIGTERM, if it did.
    std::function<std::optional<Clock::time_point>(vltest::FilterProcess&)> during = {};
    // A job whose output this one's must equal (the same scene, changed).
    std::function<void(Scene&)> sameOutputAs = {};
};

// Sends SIGTERM once standard error holds `text` and a little more of the
// job has run.
auto sigtermAfter(std::string text) {
    return [text](vltest::FilterProcess& filter) -> std::optional<Clock::time_point> {
        EXPECT_TRUE(filter.waitForStderr(text));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const Clock::time_point sent = Clock::now();
        filter.signal(SIGTERM);
        return sent;
    };
}

// Sends SIGTERM once the filter's write is blocked on a full output.
std::optional<Clock::time_point> sigtermWhenBlocked(vltest::FilterProcess& filter) {
    EXPECT_TRUE(filter.waitForFullOutput());
    const Clock::time_point sent = Clock::now();
    filter.signal(SIGTERM);
    return sent;
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// An XML property list of `levels` arrays, each inside the one before.
std::string nestedPlist(std::size_t levels) {
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + repeated("<array>", levels) +
           repeated("</array>", levels) + "</plist>";
}

std::string hexOf(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : bytes) {
        out += kHex[static_cast<unsigned char>(c) >> 4];
        out += kHex[static_cast<unsigned char>(c) & 0x0F];
    }
    return out;
}

// A 16 x 8 dot page of random ink in colour space `space`.
std::vector<std::string> randomPage(const char* space) {
    return {"-r",   "72", "--size", "16,8",          "--pixels",
            "16,8", "-p", "random", "--color-space", space};
}

// Three random pages, the second changed by `second`.
std::vector<std::string> pagesThen(const std::vector<std::string>& second) {
    std::vector<std::string> args = randomPage("3");
    args.emplace_back("--next");
    args.insert(args.end(), second.begin(), second.end());
    args.emplace_back("--next");
    args.insert(args.end(), {"--bits", "8", "--pixels", "16,8"});
    return args;
}

// Makes the scene's model and raster and runs its job to the end.
struct SceneRun {
    vltest::FilterResult result;
    std::optional<Clock::time_point> sigterm;
    Clock::time_point ended;
};

SceneRun runScene(Scene& scene, const Condition* condition) {
    const e2e::TestModel model = e2e::makeTestModel(scene.dir, scene.model);
    scene.job.executable = model.executable;
    scene.job.ppd = model.ppd;
    scene.job.env["TMPDIR"] = scene.tmpdir.string();
    if (scene.endlessInputHeader.empty() && !scene.job.argsOverride) {
        const fs::path raster = scene.dir.path() / "job.ras";
        vltest::writeFile(raster, scene.rasterArgs.empty() ? e2e::rasterOf(scene.dir, scene.pages)
                                                           : e2e::rasterwrite(scene.rasterArgs));
        scene.job.inputFile = raster;
    }
    SceneRun run;
    vltest::FilterProcess filter(scene.job);
    std::thread feeder;
    if (!scene.endlessInputHeader.empty()) {
        feeder = std::thread([&] {
            const std::string lines(1 << 20, '\0');
            if (filter.writeStdin(scene.endlessInputHeader)) {
                while (filter.writeStdin(lines)) {
                }
            }
        });
    }
    if (condition != nullptr && condition->during) {
        run.sigterm = condition->during(filter);
    }
    run.result = filter.wait(std::chrono::seconds(60));
    run.ended = Clock::now();
    if (feeder.joinable()) {
        feeder.join();
    }
    return run;
}

// The lines of standard error that begin with "ERROR: " and say something.
std::vector<std::string> errorLines(const std::string& err) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = err.find("ERROR: ", at)) != std::string::npos) {
        const std::size_t end = err.find('\n', at);
        lines.push_back(err.substr(at, end - at));
        at = end;
    }
    return lines;
}

// Entries of /var/tmp named after this run's test model.
std::vector<std::string> leftInVarTmp() {
    const std::string model = e2e::testModelName().substr(std::string("Velmora ").size());
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/var/tmp", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find(model) != std::string::npos) {
            left.push_back(name);
        }
    }
    return left;
}

TEST(HostileConditions, EachEndsAsItMustAndLeavesNothingBehind) {
    // A raster stream is read by SIGPIPE-free writes: a filter that ends
    // while the test feeds it must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    const Condition conditions[] = {
        // Input.
        {"a directory as the raster file: unreadable input",
         [](Scene& s) {
             s.job.argsOverride = {"42", "tester", "label", "1", s.job.options, s.dir.path()};
         },
         16, "ERROR: Unable to read the raster file"},

        // Pages the raster holds that cannot be printed fail the job.
        {"page 2 of 3 with 0 bytes per line, which libcups refuses: page 1 printed",
         [](Scene& s) {
             s.rasterArgs = pagesThen({"--raw-bytes-per-line", "0"});
         },
         1, "ERROR: A page header of the raster cannot be read"},
        {"page 1 of 2 with height 0: nothing printed",
         [](Scene& s) {
             s.rasterArgs = {
                 "--raw-width", "16",       "--raw-height", "0",  "--raw-bytes-per-line",
                 "16",          "--next",   "-r",           "72", "--size",
                 "16,8",        "--pixels", "16,8"};
         },
         1, "ERROR: A page header of the raster cannot be read"},
        {"page 2 of 3 with 1 bit per colour, which the filter refuses",
         [](Scene& s) {
             s.rasterArgs = pagesThen({"--bits", "1"});
         },
         1, "ERROR: the page is not 8-bit gray"},

        // Colour spaces: K is ink, W and sW are light (0 black).
        {"a page in W prints as the same page in K",
         [](Scene& s) { s.rasterArgs = randomPage("0"); }, 0, "", nullptr,
         [](Scene& s) { s.rasterArgs = randomPage("3"); }},
        {"a page in sW prints as the same page in K",
         [](Scene& s) { s.rasterArgs = randomPage("18"); }, 0, "", nullptr,
         [](Scene& s) { s.rasterArgs = randomPage("3"); }},
        {"a page in another one-colour space is refused",
         [](Scene& s) { s.rasterArgs = randomPage("48"); }, 1,
         "ERROR: the page's colour space is not K, W or sW"},

        // Text from the job.
        {"a line of the job's choosing in the media option stays inside its message",
         [](Scene& s) { s.job.options = "media='X\nPPD: *cupsFilter2: x'"; }, 1, "X?PPD: "},

        // Descriptors.
        {"a USB job without a back channel (descriptor 3 closed) prints one-way",
         [](Scene& s) { s.job.env["DEVICE_URI"] = "usb://Velmora/RV-TEST"; }, 0, "", nullptr,
         [](Scene& s) { s.job.env["DEVICE_URI"] = "socket://127.0.0.1"; }},

        // Standard output.
        {"standard output closed, 9999 uncollated copies: the first write fails the job",
         [](Scene& s) {
             s.pages[0].copies = 9999;
             s.job.output = Output::Closed;
         },
         1, "ERROR: Unable to send print data to the printer: Bad file descriptor"},
        {"standard output's reader gone, 9999 uncollated copies",
         [](Scene& s) {
             s.pages[0].copies = 9999;
             s.job.output = Output::ReaderGone;
         },
         1, "ERROR: Unable to send print data to the printer: Broken pipe"},

        // SIGTERM.
        {"SIGTERM during 9999 uncollated copies of a long page",
         [](Scene& s) {
             s.pages = {{noisePage(2000), 72, 72, 9999}};
         },
         kCanceledExit, "", sigtermAfter("PAGE: 1")},
        {"SIGTERM during 9999 uncollated copies, streamed",
         [](Scene& s) {
             s.pages = {{noisePage(2000), 72, 72, 9999}};
             s.job.options += " VlCompress=OFF";
         },
         kCanceledExit, "", sigtermAfter("PAGE: 1")},
        {"SIGTERM while the printer takes no more data: the blocked write ends",
         [](Scene& s) {
             s.pages = {{noisePage(2000), 72, 72, 9999}};
             s.job.output = Output::Stalled;
         },
         kCanceledExit, "", sigtermWhenBlocked},
        {"SIGTERM while the printer takes no more data, streamed",
         [](Scene& s) {
             s.pages = {{noisePage(2000), 72, 72, 9999}};
             s.job.options += " VlCompress=OFF";
             s.job.output = Output::Stalled;
         },
         kCanceledExit, "", sigtermWhenBlocked},
        {"SIGTERM while a page of 2^20 lines of 16384 dots is read",
         [](Scene& s) {
             s.endlessInputHeader = e2e::rasterwrite(
                 {"--resolution", "72", "--size", "16,20", "--raw-width", "16384", "--raw-height",
                  "1048576", "--raw-bytes-per-line", "16384", "--data-bytes", "0"});
         },
         kCanceledExit, "", sigtermAfter("PAGE: 1")},

        // Option values: as if not given.
        {"Resolution of -1 dpi counts as none",
         [](Scene& s) { s.job.options += " VlTapeLength=50 VlMargin=2 Resolution=-1x-1dpi"; }, 0,
         "", nullptr, [](Scene& s) { s.job.options += " VlTapeLength=50 VlMargin=2"; }},
        {"Resolution of 2^31 - 1 dpi counts as none",
         [](Scene& s) {
             s.job.options += " VlTapeLength=50 VlMargin=2 Resolution=72x2147483647dpi";
         },
         0, "", nullptr, [](Scene& s) { s.job.options += " VlTapeLength=50 VlMargin=2"; }},
        {"a tape length of NaN counts as none",
         [](Scene& s) { s.job.options += " VlTapeLength=nan VlMargin=2"; }, 0, "", nullptr,
         [](Scene& s) { s.job.options += " VlMargin=2"; }},
        {"a margin of NaN counts as none",
         [](Scene& s) { s.job.options += " VlTapeLength=50 VlMargin=nan"; }, 0, "", nullptr,
         [](Scene& s) { s.job.options += " VlTapeLength=50"; }},
        {"a title tape length of NaN counts as none",
         [](Scene& s) { s.job.title = "LabelixPrint ABCDnan"; }, 0, "", nullptr,
         [](Scene& s) { s.job.title = "label"; }},
        {"an editor ticket nested 1000 levels deep is not parsed, and changes nothing",
         [](Scene& s) {
             s.job.options +=
                 " com.apple.print.JobInfo.PMApplicationName='Labelix Editor'"
                 " com.apple.print.PrintSettingsTicket.LxE5..D.=" +
                 hexOf(nestedPlist(1000));
         },
         0, "", nullptr,
         [](Scene& s) {
             s.job.options += " com.apple.print.JobInfo.PMApplicationName='Labelix Editor'";
         }},

        // The model's printer information.
        {"no Papers table", [](Scene& s) { s.model.omitKeys = {"Papers"}; }, 1,
         "ERROR: printerInfo.xml: no Papers table (an array of paper records)"},
        {"no CommandList", [](Scene& s) { s.model.omitKeys = {"CommandList"}; }, 1,
         "ERROR: printerInfo.xml: no CommandList (an array of command names)"},
        {"NullDataSize of 4294967295: 4.3 GB of null bytes",
         [](Scene& s) {
             s.model.integers = {{"NullDataSize", 4294967295}};
         },
         1, "ERROR: printerInfo.xml: NullDataSize 4294967295 is more than 131100 null bytes"},
        {"RasterDataByte of 4294967295",
         [](Scene& s) {
             s.model.integers = {{"RasterDataByte", 4294967295}};
         },
         1,
         "ERROR: printerInfo.xml: RasterDataByte 4294967295 is more than a raster line carries "
         "(65535)"},
        {"300 line bytes on a model with DCL raster lines",
         [](Scene& s) {
             vltest::TestPaper wide = vltest::paperT16();
             wide.lineBytes = 300;
             s.model.papers = std::vector<vltest::TestPaper>{wide};
             s.model.moreCommands = {"cmdRasterDCL"};
         },
         1,
         "ERROR: printerInfo.xml: Papers item 0 (\"T16\") has 300 line bytes, 303 when "
         "compressed; a DCL raster line carries at most 255"},
        {"a printer information nested 100000 levels deep is not parsed",
         [](Scene& s) { s.model.printerInfoBytes = nestedPlist(100000); }, 32,
         "property list nested too deep"},
    };
    for (const Condition& c : conditions) {
        Scene scene;
        c.arrange(scene);
        const SceneRun run = runScene(scene, &c);
        const vltest::FilterResult& result = run.result;
        EXPECT_EQ(result.termSignal, 0) << c.why << "\n" << result.err;
        EXPECT_EQ(result.exitStatus, c.exitStatus) << c.why << "\n" << result.err;
        const std::vector<std::string> errors = errorLines(result.err);
        if (c.message.empty()) {
            EXPECT_EQ(errors, std::vector<std::string>{}) << c.why;
        } else {
            ASSERT_FALSE(errors.empty()) << c.why << "\n" << result.err;
            EXPECT_NE(errors.front().find(c.message), std::string::npos) << c.why << "\n"
                                                                         << result.err;
        }
        if (run.sigterm) {
            EXPECT_LE(run.ended - *run.sigterm, kCancelBound) << c.why;
        }
        if (c.sameOutputAs) {
            Scene reference;
            c.sameOutputAs(reference);
            const SceneRun expected = runScene(reference, nullptr);
            ASSERT_EQ(expected.result.exitStatus, 0) << c.why << "\n" << expected.result.err;
            EXPECT_EQ(result.out, expected.result.out) << c.why;
            EXPECT_FALSE(result.out.empty()) << c.why;
        }
        EXPECT_TRUE(!fs::exists(scene.tmpdir) || fs::is_empty(scene.tmpdir)) << c.why;
        EXPECT_EQ(leftInVarTmp(), std::vector<std::string>{}) << c.why;
    }
}

}  // namespace
