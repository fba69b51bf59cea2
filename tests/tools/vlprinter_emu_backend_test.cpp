// The printer emulator as a CUPS backend: its device URIs, the name it must
// run under, and runs of the program as cupsd starts a backend (the print
// stream as a file argument; the real cupsd drives it in tests/cupsd).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/filter_run.h"
#include "support/support.h"
#include "vldecode/stream_decoder.h"
#include "vlprinter-emu/backend_uri.h"
#include "vlprinter-emu/printer.h"

namespace fs = std::filesystem;

namespace {

// One row of the parser's table. A row that must parse is checked on fifo, oneWay and device, a
// row that must fail only on why, so the other fields of a row are fillers. oneWay stands last
// with a default because few rows set it.
struct UriCase {
    const char* uri;
    bool ok;
    bool fifo;
    const char* device;  // expected when ok
    const char* why;     // part of the reason when not
    bool oneWay = false;
};

TEST(BackendUri, ReadsTheSchemeThePrintersUriAndTheSettings) {
    const UriCase cases[] = {
        // The two carriers, as cupsd takes them: scheme://host/path.
        {"velmora-emu://localhost/usb://Velmora/RV-316K", true, false, "usb://Velmora/RV-316K", ""},
        {"DOZAVOD-emu://localhost/DOZAVOD://Velmora/LX-50", true, true, "DOZAVOD://Velmora/LX-50",
         ""},
        // The USB backend's serial number is part of such URIs; ignored.
        {"velmora-emu://localhost/usb://Velmora/RV-316K?serial=EMU0001", true, false,
         "usb://Velmora/RV-316K", ""},
        // A network-style printer: one-way, as the filter sees no "usb".
        {"velmora-emu://localhost/socket://labels.example:9100", true, false,
         "socket://labels.example:9100", "", true},
        {"velmora-emu://localhost/Velmora/RV-316K?print-time=0", true, false, "Velmora/RV-316K", "",
         true},
        // The scheme names the carrier; the printer's URI must match it, or
        // the filter would choose the other one.
        {"velmora-emu://localhost/DOZAVOD://Velmora/RV-316K", false, false, "", "usb://"},
        {"velmora-emu://localhost/socket://usbhost/RV-316K", false, false, "", "one-way"},
        {"DOZAVOD-emu://localhost/usb://Velmora/RV-316K", false, false, "", "DOZAVOD://"},
        // cupsd refuses a URI without a host; the emulator tells why.
        {"velmora-emu://usb://Velmora/RV-316K", false, false, "", "needs a host"},
        {"velmora-emu:///usb://Velmora/RV-316K", false, false, "", "needs a host"},
        {"usb://Velmora/RV-316K", false, false, "", "not a device URI of this backend"},
        {"velmora-emu://localhost/usb://Velmora/RV-316K?colour=red", false, false, "",
         "unknown setting \"colour\""},
        {"velmora-emu://localhost/usb://Velmora/RV-316K?print-time=fast", false, false, "",
         "print-time needs milliseconds"},
        {"velmora-emu://localhost/usb://Velmora/RV-316K?fault=error%2", false, false, "",
         "percent-encoded"},
        {"velmora-emu://localhost/usb://Velmora/RV-316K?out=", false, false, "",
         "out needs a path"},
        {"velmora-emu://localhost/usb://Velmora/RV-316K?verbose", false, false, "",
         "not NAME=VALUE"},
    };
    for (const UriCase& c : cases) {
        // Declared inside the loop so that no setting or reason of one row can be taken for the
        // result of the next.
        vlemu::BackendUri uri;
        std::string why;
        EXPECT_EQ(vlemu::parseBackendUri(c.uri, uri, why), c.ok) << c.uri << ": " << why;
        if (c.ok) {
            EXPECT_EQ(uri.fifo, c.fifo) << c.uri;
            EXPECT_EQ(uri.oneWay, c.oneWay) << c.uri;
            EXPECT_EQ(uri.device, c.device) << c.uri;
        } else {
            // Only a fragment is looked for: the wording around it may change, but the part that
            // names the cause has to stay.
            EXPECT_NE(why.find(c.why), std::string::npos) << c.uri << ": " << why;
        }
    }
}

// A setting given twice, such as fault, adds to a list in the order of the URI, while out or model
// holds one value. Both + and %20 become a space. Values are decoded after the query is cut at its
// & signs: faults=/etc/x%26y stays one setting and gives the path /etc/x&y.
TEST(BackendUri, SettingsArePercentDecodedAndCheckedLikeTheOptions) {
    vlemu::BackendUri uri;
    std::string why;
    // An assertion, because the checks below read uri, which says nothing useful if parsing
    // failed.
    ASSERT_TRUE(vlemu::parseBackendUri(
        "velmora-emu://localhost/usb://Velmora/RV-316K?fault=error+cover-open+at+page+1+printing"
        "%20for%203&fault=cooling+at+start+for+1&faults=/etc/x%26y&out=/var/out&series=R&model=K"
        "&media=11%2C62,29&print-time=250&buffer-size=9000&handshake=HELLO%21",
        uri, why))
        << why;
    EXPECT_EQ(uri.faultLines, (std::vector<std::string>{"error cover-open at page 1 printing for 3",
                                                        "cooling at start for 1"}));
    EXPECT_EQ(uri.faultFiles, std::vector<std::string>{"/etc/x&y"});
    EXPECT_EQ(uri.outDir, "/var/out");
    EXPECT_EQ(uri.printer.series, 'R');
    EXPECT_EQ(uri.printer.model, 'K');
    // One comma is written as %2C and the other plainly. Both separate numbers, so the value has
    // to be split after it is decoded.
    EXPECT_EQ(uri.printer.media, (vlemu::Media{11, 62, 29}));
    EXPECT_EQ(uri.printer.printTimeMs, 250u);
    EXPECT_EQ(uri.printer.bufferSize, 9000u);
    EXPECT_EQ(uri.printer.handshake, "HELLO!");
}

TEST(BackendUri, TheProgramIsTheBackendUnderABackendNameOrUri) {
    const std::pair<const char*, bool> cases[] = {
        {"velmora-emu", true},                              // run by cups-deviced
        {"/usr/lib/cups/backend/velmora-emu", true},        // by path
        {"DOZAVOD-emu", true},                              // the FIFO carrier's link
        {"velmora-emu://localhost/usb://Velmora/X", true},  // cupsd: argv[0] is the URI
        {"DOZAVOD-emu://localhost/DOZAVOD://Velmora/X", true},
        {"vlprinter-emu", false},  // the standalone program
        {"/usr/bin/vlprinter-emu", false},
        {"./velmora-emu-old", false},
        {"usb://Velmora/velmora-emu", false},
    };
    for (const auto& [argv0, backend] : cases) {
        EXPECT_EQ(vlemu::runsAsBackend(argv0), backend) << argv0;
    }
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // Keeps the pointer and no copy, so the name has to outlive the object, as a string literal
    // does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The 1 makes the value replace one that the test process may have inherited.
        setenv(name, value.c_str(), 1);
    }
    // Removes the variable and does not bring back an earlier value. Two objects for one name must
    // not be nested: the end of the inner one would leave the outer one without its value.
    ~ScopedEnv() { unsetenv(name_); }
    // A copy would unset the variable at its own end, while the first object still relies on it.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
};

// The emulator run as the backend, as cupsd runs it.
class BackendRun : public testing::Test {
  protected:
    // gtest makes a new fixture object and calls this for each test, so every test gets its own
    // link and output directory.
    void SetUp() override {
        backend_ = dir_.path() / "velmora-emu";
        // The program decides by the name it was started under whether it is the backend. Started
        // directly as vlprinter-emu it would act as the standalone program, so the tests go
        // through this link.
        fs::create_symlink(fs::path(VL_BIN_DIR) / "vlprinter-emu", backend_);
        out_ = dir_.path() / "out";
        // Made here because the backend does not create it: a run whose out directory is missing
        // ends with status 1, as RefusesWhatItCannotRun checks.
        fs::create_directory(out_);
    }

    // The RV-316K filter's stream for a 62 x 29 mm label, one-way.
    std::string labelStream() {
        // Two programs run in turn: rasterwrite makes the page raster, and its output becomes the
        // standard input of the filter.
        vltest::FilterJob raster;
        raster.executable = fs::path(VL_BIN_DIR) / "rasterwrite";
        // The size is in points of 1/72 inch: 62 mm is 175.7 and 29 mm is 82.2, rounded to 176 and
        // 82.
        raster.argsOverride = {"--size", "176,82", "--page-size-name", "62x29mm", "-p", "text"};
        vltest::FilterJob job;
        job.executable = vltest::shippedBundle("RV-316K");
        job.ppd = vltest::shippedPpd("RV-316K");
        job.options = "media=62x29mm";
        job.stdinData = vltest::runFilter(raster).out;
        const vltest::FilterResult result = vltest::runFilter(job);
        // An expectation, since gtest's ASSERT macros return without a value and cannot be used in
        // a function that returns a string.
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        return result.out;
    }

    // jobId becomes part of the names of the job's files, so the default "7" leads to
    // job-7.report, job-7.log and the others that the tests read.
    vltest::ProgramResult runJob(const std::string& uri, const std::string& stream,
                                 const std::string& jobId = "7") {
        const fs::path file = dir_.path() / "stream.prn";
        vltest::writeFile(file, stream);
        // argv[0] is the path of the link here, so the URI reaches the program through DEVICE_URI.
        // Both variables last until this function returns, which is after the program has ended.
        ScopedEnv device("DEVICE_URI", uri);
        ScopedEnv ppd("PPD", vltest::shippedPpd("RV-316K").string());
        return vltest::runProgram(
            {backend_.string(), jobId, "tester", "label", "1", "media=62x29mm", file.string()});
    }

    vltest::TempDir dir_;
    fs::path backend_;
    fs::path out_;
};

TEST_F(BackendRun, ListsNoDeviceForDiscovery) {
    // CUPS starts a backend without arguments to ask for its devices and reads them from standard
    // output, where any line would be taken as a device.
    const vltest::ProgramResult r = vltest::runProgram({backend_.string()});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST_F(BackendRun, RefusesWhatItCannotRun) {
    struct Case {
        std::vector<std::string> args;
        std::string uri;
        // CUPS acts on this number: 1 fails the job, while 4 stops the queue. The rows give 4 to a
        // URI or fault script that no later job could use either, and 1 to trouble with a single
        // run.
        int status;
        const char* message;
        const char* why;
    };
    const std::string good = "velmora-emu://localhost/usb://Velmora/RV-316K";
    const Case cases[] = {
        {{"1", "u", "t"}, good, 1, "Usage:", "a backend takes five or six arguments"},
        {{"1", "u", "t", "1", ""},
         "velmora-emu://usb://Velmora/RV-316K",
         4,
         "ERROR: velmora-emu: the URI needs a host",
         "a URI that cannot work stops the queue"},
        {{"1", "u", "t", "1", ""},
         good + "?fault=sigterm+at+start",
         4,
         "ERROR: velmora-emu: a sigterm fault",
         "cupsd, not the printer, signals the filter"},
        {{"1", "u", "t", "1", ""},
         good + "?fault=explode+at+start",
         4,
         "ERROR: velmora-emu: fault \"explode at start\"",
         "a fault script that does not parse"},
        {{"../1", "u", "t", "1", ""},
         good + "?out=" + out_.string(),
         1,
         "ERROR: velmora-emu: the job-id",
         "the job-id names the job's files"},
        {{"1", "u", "t", "1", "", (dir_.path() / "none").string()},
         good,
         1,
         "ERROR: velmora-emu: cannot read",
         "a print file that is not there"},
        {{"1", "u", "t", "1", ""},
         good + "?out=" + (dir_.path() / "none").string(),
         1,
         "ERROR: velmora-emu: cannot write the job's files",
         "an output directory that is not there"},
    };
    for (const Case& c : cases) {
        ScopedEnv device("DEVICE_URI", c.uri);
        // argv[0] has to be the link, or the program would not run as the backend and the messages
        // would be others.
        std::vector<std::string> args = {backend_.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const vltest::ProgramResult r = vltest::runProgram(args);
        EXPECT_EQ(r.exitStatus, c.status) << c.why << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.why << ": " << r.err;
    }
}

TEST_F(BackendRun, PrintsTheStreamIntoTheJobsFiles) {
    const std::string stream = labelStream();
    // print-time=0 spares the test the wait for the emulated printing time.
    const vltest::ProgramResult r = runJob(
        "velmora-emu://localhost/usb://Velmora/RV-316K?out=" + out_.string() + "&print-time=0",
        stream);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // With an out directory even the log lines stay off standard error.
    // AnInvalidStreamFailsTheJobWithTheReason covers the run without one.
    EXPECT_EQ(r.err, "") << "everything goes to the job's files";

    // The page the emulator printed is the page of the stream.
    const auto decoded = vldecode::decodeStream(
        std::span(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size()));
    ASSERT_TRUE(decoded.ok);
    // Checked before pages[0] is used below, which would be out of range for an empty list.
    ASSERT_EQ(decoded.pages.size(), 1u);
    const std::string report = vltest::readFile(out_ / "job-7.report");
    EXPECT_NE(report.find("page 1 received=1 start=first lines=341 line-bytes=90"),
              std::string::npos)
        << report;
    // The expected hash comes from the separate decoder's page, so the emulator and the decoder
    // have to agree on the dots.
    EXPECT_NE(report.find("hash=" + vlemu::hashText(vlemu::pageHash(decoded.pages[0]))),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("stream bytes=" + std::to_string(stream.size()) + " valid=yes"),
              std::string::npos)
        << report;
    EXPECT_EQ(vltest::readFile(out_ / "job-7.prn"), stream);
    EXPECT_TRUE(fs::is_regular_file(out_ / "job-7-page-0001.png"));
    // The printer it played came from the PPD and the bundle the PPD names.
    const std::string log = vltest::readFile(out_ / "job-7.log");
    // 52 and 4B are the hex codes of the letters R and K. The medium is type 11, 62 mm wide and 29
    // mm long, the label that labelStream asks for.
    EXPECT_NE(log.find("printer: codes 52/4B, media 11/62/29"), std::string::npos) << log;
    EXPECT_NE(log.find("no back channel"), std::string::npos) << log;
}

TEST_F(BackendRun, AnInvalidStreamFailsTheJobWithTheReason) {
    // Logs and report go to cupsd's log without an output directory.
    const vltest::ProgramResult r =
        runJob("velmora-emu://localhost/usb://Velmora/RV-316K", std::string("\x1B\x69\x7F", 3));
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("ERROR: velmora-emu: the print stream is invalid at byte 0"),
              std::string::npos)
        << r.err;
    // Without out the report lines go to standard error, marked DEBUG: so that cupsd files them
    // under that log level.
    EXPECT_NE(r.err.find("DEBUG: stream bytes=3 valid=no"), std::string::npos) << r.err;
}

}  // namespace
