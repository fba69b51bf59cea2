/*
 * Feeds generated rasters and edited bundles to an emulator process and turns the files it leaves
 * behind into values a test can compare. A test first makes its inputs with writeRaster,
 * shortTimeOutBundle or runModelPpd, puts their paths into an EmuJob and hands that to runEmu,
 * which blocks until the child process has ended and then parses its report and log into an
 * EmuRun. oneWayHashes runs the same filter without the emulator and gives the reference for
 * EmuRun::hashes(). Problems during a run are recorded as test failures and a result still comes
 * back, whereas bundle and PPD preparation throws.
 */
#include "e2e_bidi/bidi_support.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/filter_run.h"
#include "vldecode/stream_decoder.h"
#include "vlprinter-emu/printer.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the emulator
// inherits the test's environment.
extern char** environ;

namespace bidi {

namespace fs = std::filesystem;

namespace {

// A guard against a hung run, not a measurement: the emulator kills the
// filter after this long, well inside ctest's own time-out, and the run
// fails with what was seen. An emulator that does not end itself is killed
// a little later.
constexpr int kTimeLimitSeconds = 120;
constexpr int kEmulatorGraceSeconds = 20;
// Log lines shown when a run was cut short.
constexpr std::size_t kLogTailLines = 25;

// The value of `key=` in a report line; empty when absent.
std::string field(const std::string& line, const std::string& key) {
    // The leading space stops a key from matching the tail of a longer one. It also means that the
    // first word of a line is never found as a key.
    const std::string tag = " " + key + "=";
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + tag.size();
    // For the last field find() returns npos. The subtraction still leaves a huge count, which
    // substr cuts at the end of the line.
    return line.substr(start, line.find(' ', start) - start);
}

}  // namespace

// The ASSERT macros return from this function only, so a caller that must not go on after a failed
// write has to check for the fatal failure itself.
void writeRaster(const fs::path& path, const RasterSpec& layout) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    ASSERT_NE(raster, nullptr);
    // One generator runs through all the pages, so each page continues the sequence instead of
    // repeating the first, and the same seed and sizes give the same dots on every run.
    std::mt19937 random(layout.seed);
    std::vector<unsigned char> line(layout.width);
    for (std::uint32_t page = 0; page < layout.pages; ++page) {
        cups_page_header2_t header{};
        const std::uint32_t verticalDpi = layout.verticalDpi != 0 ? layout.verticalDpi : layout.dpi;
        header.HWResolution[0] = layout.dpi;
        header.HWResolution[1] = verticalDpi;
        // PageSize is in whole points and the division rounds down: 732 dots at 300 dpi are 175.68
        // points, stored as 175. The exact size is carried by cupsWidth and cupsHeight.
        header.PageSize[0] = layout.width * 72 / layout.dpi;
        header.PageSize[1] = layout.height * 72 / verticalDpi;
        header.cupsWidth = layout.width;
        header.cupsHeight = layout.height;
        header.cupsBitsPerColor = 8;
        header.cupsBitsPerPixel = 8;
        header.cupsBytesPerLine = layout.width;
        header.cupsColorOrder = CUPS_ORDER_CHUNKED;
        header.cupsColorSpace = CUPS_CSPACE_K;
        header.cupsNumColors = 1;
        header.NumCopies = layout.copies;
        header.Collate = CUPS_FALSE;
        ASSERT_TRUE(cupsRasterWriteHeader2(raster, &header));
        for (std::uint32_t y = 0; y < layout.height; ++y) {
            for (unsigned char& ink : line) {
                // One draw per dot, of which only the lowest bit counts. Changing the number of
                // draws would change every later dot of the file.
                ink = (random() & 1) != 0 ? 255 : 0;
            }
            ASSERT_EQ(cupsRasterWritePixels(raster, line.data(), layout.width), layout.width);
        }
    }
    // cupsRasterClose does not close the descriptor it was given, so that is closed separately,
    // and only after the raster stream is done with it.
    cupsRasterClose(raster);
    close(fd);
}

RasterSpec rvPages(std::uint32_t height, std::uint32_t pages) {
    // verticalDpi is left out and stays 0, which writeRaster takes as the same resolution in both
    // directions.
    return {.width = 732, .height = height, .dpi = 300, .pages = pages, .seed = 7, .copies = 1};
}

RasterSpec lxPages(std::uint32_t height, std::uint32_t pages) {
    return {.width = 127, .height = height, .dpi = 180, .pages = pages, .seed = 11, .copies = 1};
}

fs::path shortTimeOutBundle(const fs::path& dir, const std::string& model,
                            std::uint32_t connectionMs, std::uint32_t pageEndMs) {
    const std::string xml = vltest::readFile(vltest::shippedPrinterInfo(model));
    plist_t info = nullptr;
    plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &info);
    // info keeps its null value when the XML cannot be parsed, so this test stands for the
    // parser's result.
    if (info == nullptr) {
        throw std::runtime_error("cannot parse the shipped printerInfo.xml of " + model);
    }
    // The dictionary replaces an existing value of that key and takes ownership of the new node,
    // so freeing info at the end frees these nodes too.
    plist_dict_set_item(info, "ConnectionTimeOut", plist_new_uint(connectionMs));
    plist_dict_set_item(info, "PageEndWaitTimeOut", plist_new_uint(pageEndMs));
    char* edited = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(info, &edited, &length);
    const fs::path path = dir / (model + "-printerInfo.xml");
    // The result is kept and checked only after both frees, so that a failed write does not leak
    // the XML buffer or the tree.
    const bool written = vltest::writeFile(path, std::string(edited, length));
    plist_to_xml_free(edited);
    plist_free(info);
    if (!written) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return vltest::makeBundle(dir / (model + "-bundle"), path);
}

std::vector<std::uint64_t> EmuRun::hashes() const {
    std::vector<std::uint64_t> out;
    for (const PrintedPage& p : pages) {
        out.push_back(p.hash);
    }
    return out;
}

std::vector<std::string> EmuRun::starts() const {
    std::vector<std::string> out;
    for (const PrintedPage& p : pages) {
        out.push_back(p.start);
    }
    return out;
}

// To find the next match, pass the last index plus one; a start at or past the end of the log
// gives no result.
std::optional<std::size_t> EmuRun::find(const std::string& text, std::size_t from) const {
    for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].text.find(text) != std::string::npos) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> EmuRun::findExact(const std::string& text, std::size_t from) const {
    for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].text == text) {
            return i;
        }
    }
    return std::nullopt;
}

std::string EmuRun::logText() const {
    std::string out;
    for (const LogLine& l : log) {
        char time[32];
        std::snprintf(time, sizeof time, "%9.3f ", l.seconds);
        // Long lines are cut at 160 characters to keep failure messages readable, so searches
        // should go through log and not through this text.
        out += time + l.text.substr(0, 160) + "\n";
    }
    return out;
}

EmuRun runEmu(const EmuJob& job, const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path report = dir / "report.txt";
    const fs::path log = dir / "log.txt";
    const fs::path err = dir / "filter-stderr.txt";
    const fs::path emuErr = dir / "emu-stderr.txt";
    const fs::path stream = dir / "stream.bin";
    std::vector<std::string> args = {
        std::string(VL_BIN_DIR) + "/vlprinter-emu",
        "--filter",
        job.filter.string(),
        "--ppd",
        job.ppd.string(),
        "--raster",
        job.raster.string(),
        "--carrier",
        job.carrier,
        "--options",
        job.options,
        "--print-time",
        std::to_string(job.printTimeMs),
        "--tmpdir",
        job.tmpdir.string(),
        "--report",
        report.string(),
        "--log",
        log.string(),
        "--stderr",
        err.string(),
        "--stream",
        stream.string(),
        "--time-limit",
        std::to_string(kTimeLimitSeconds),
    };
    // Each fault gets its own --fault option, in the order of the job.
    for (const std::string& fault : job.faults) {
        args.insert(args.end(), {"--fault", fault});
    }
    if (job.pipeSize != 0) {
        args.insert(args.end(), {"--pipe-size", std::to_string(job.pipeSize)});
    }
    if (job.packetStream) {
        args.push_back("--packet-stream");
    }
    // argv points into the strings of args, so it is built only once args is complete: a later
    // insertion could move the strings and leave the pointers dangling. The list must end with a
    // null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // Standard input and output go to /dev/null, and only the emulator's own standard error is
    // kept. The filter's goes to a separate file through --stderr.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, emuErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EmuRun run;
    // posix_spawn returns the error number itself and does not report through errno. The run
    // handed back then keeps its defaults, with exit status -1 and no pages.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(spawned);
        return run;
    }
    int status = 0;
    // 120 + 20 = 140 seconds from now, on the steady clock so that a change of the system time
    // cannot shorten or stretch the wait.
    const auto giveUp = std::chrono::steady_clock::now() +
                        std::chrono::seconds(kTimeLimitSeconds + kEmulatorGraceSeconds);
    bool emulatorKilled = false;
    for (;;) {
        // WNOHANG makes waitpid return 0 while the child still runs, which leads to the 10 ms
        // sleep below. An interrupted call is simply tried again.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (!emulatorKilled && std::chrono::steady_clock::now() >= giveUp) {
            // The loop goes on after the kill, because the child must still be reaped by waitpid.
            // The flag keeps the signal from being sent twice and later selects the failure
            // message.
            kill(pid, SIGKILL);
            emulatorKilled = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal has no exit code and is reported as -1.
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.report = vltest::readFile(report);
    run.filterErr = vltest::readFile(err);
    run.emuErr = vltest::readFile(emuErr);
    run.stream = vltest::readFile(stream);

    std::istringstream reportLines(run.report);
    std::string line;
    while (std::getline(reportLines, line)) {
        if (line.starts_with("page ")) {
            PrintedPage page;
            // std::stoul throws on an empty string, so a page line without this field ends the
            // test with an exception instead of counting as 0. The hash below behaves the same way
            // and is read as hexadecimal.
            page.received = static_cast<std::uint32_t>(std::stoul(field(line, "received")));
            page.start = field(line, "start");
            page.hash = std::stoull(field(line, "hash"), nullptr, 16);
            run.pages.push_back(page);
        } else if (line.starts_with("stream ")) {
            run.streamValid = field(line, "valid") == "yes";
        } else if (line.starts_with("filter ")) {
            // Without this field msAfterSigterm stays empty, which a test can tell apart from a
            // measured 0 ms.
            if (const std::string ms = field(line, "ms-after-sigterm"); !ms.empty()) {
                run.msAfterSigterm = std::stoull(ms);
            }
        }
    }
    std::istringstream logLines(vltest::readFile(log));
    while (std::getline(logLines, line)) {
        // A log line is padding, seconds, one space and the text. In "   1.250 ready" first is 3
        // and space is 8, so the time is "1.250" and the text starts at 9. Lines without such a
        // space are skipped.
        const std::size_t first = line.find_first_not_of(' ');
        const std::size_t space = line.find(' ', first);
        if (first == std::string::npos || space == std::string::npos) {
            continue;
        }
        run.log.push_back({std::stod(line.substr(first, space - first)), line.substr(space + 1)});
    }
    if (emulatorKilled || run.report.find(" killed=time-limit") != std::string::npos) {
        // With 60 log lines from is 35 and the last 25 are shown; a log of 25 lines or fewer is
        // shown whole.
        const std::size_t from =
            run.log.size() > kLogTailLines ? run.log.size() - kLogTailLines : 0;
        // A temporary run holding just the tail lets logText() do the formatting.
        EmuRun tail;
        tail.log.assign(run.log.begin() + static_cast<std::ptrdiff_t>(from), run.log.end());
        ADD_FAILURE() << (emulatorKilled ? "the emulator" : "the filter") << " did not end within "
                      << kTimeLimitSeconds
                      << " s and was killed; pages printed: " << run.pages.size()
                      << "\nlast lines of the printer's log:\n"
                      << tail.logText() << "filter's standard error:\n"
                      << run.filterErr.substr(
                             run.filterErr.size() > 4000 ? run.filterErr.size() - 4000 : 0);
    }
    return run;
}

std::vector<std::uint64_t> oneWayHashes(const fs::path& filter, const fs::path& ppd,
                                        const fs::path& raster, const std::string& options) {
    vltest::FilterJob job;
    job.executable = filter;
    job.ppd = ppd;
    job.options = options;
    job.inputFile = raster;
    // A USB printer behind a printing system too old for a back channel.
    job.env = {{"DEVICE_URI", "usb://Velmora/oneway"}, {"SOFTWARE", "CUPS/1.1"}};
    const vltest::FilterResult result = vltest::runFilter(job);
    // Both expectations are non-fatal, so the hashes of whatever was decoded are returned even
    // when the filter or the decoding failed.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const std::vector<std::uint8_t> bytes(result.out.begin(), result.out.end());
    const vldecode::DecodedStream decoded = vldecode::decodeStream(bytes);
    EXPECT_TRUE(decoded.ok) << decoded.error.message;
    std::vector<std::uint64_t> hashes;
    for (const vldecode::Page& page : decoded.pages) {
        // Pages that the decoder does not mark as printed are left out, so indexes here count
        // printed pages only.
        if (page.printed) {
            hashes.push_back(vlemu::pageHash(page));
        }
    }
    return hashes;
}

std::vector<std::string> stateLines(const std::string& err) {
    std::vector<std::string> out;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("STATE:")) {
            out.push_back(line);
        }
    }
    return out;
}

std::vector<vldecode::CommandKind> commandKinds(const std::string& stream) {
    std::vector<vldecode::CommandKind> kinds;
    const std::vector<std::uint8_t> bytes(stream.begin(), stream.end());
    // The decoder hands over each command through the callback, and its result is ignored: a test
    // that needs a valid stream has to check that separately.
    vldecode::decodeStream(bytes, {}, [&](const vldecode::Command& cmd, const vldecode::Page*) {
        kinds.push_back(cmd.kind);
    });
    return kinds;
}

std::vector<std::string> leftIn(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error code overload gives an empty list for a directory that cannot be opened, instead
    // of throwing. Subdirectories are listed by name but not entered, and the order is
    // unspecified, so sort before comparing several names.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

fs::path statusFifo(const std::string& model) {
    // For a job using runModelPpd, pass runModelName(model) here and not the shipped name, or the
    // path will not be that of the run.
    return fs::path("/var/tmp") / ("vlLabelixFifoFile-" + model);
}

std::string runModelName(const std::string& model) {
    // The id is the same throughout one process, so separate calls agree: in process 4711, LX-50
    // always becomes LX-50-T4711.
    return model + "-T" + std::to_string(getpid());
}

fs::path runModelPpd(const fs::path& dir, const std::string& model) {
    std::string ppd = vltest::readFile(vltest::shippedPpd(model));
    const std::string shipped = "*ModelName: \"Velmora " + model + "\"";
    const std::size_t at = ppd.find(shipped);
    // Stopping here keeps a job from running under the shipped name, and so on the shared FIFO
    // path, when the PPD's wording differs from what is searched for.
    if (at == std::string::npos) {
        throw std::runtime_error("no " + shipped + " in the shipped PPD");
    }
    ppd.replace(at, shipped.size(), "*ModelName: \"Velmora " + runModelName(model) + "\"");
    const fs::path path = dir / (runModelName(model) + ".ppd");
    if (!vltest::writeFile(path, ppd)) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path;
}

}  // namespace bidi
