/*
 * Runs a printer application server as a child process on a loopback port and drives it through
 * its command line, through ipptool and through the files left in a printer's output directory.
 * The constructor fixes the program link, the port and the directories; start, stop and restart
 * reuse them, so addresses stay valid across a restart. A test adds a printer, submits a file,
 * polls until the job is over and then reads the report or stream from the directory that
 * addPrinter returned. The other helpers make input with Ghostscript and the CUPS raster library,
 * or run the filter without a server. Limits on the start, stop and job polls keep a stuck server
 * from holding a test forever.
 */
#include "app/app_server.h"

#include <arpa/inet.h>
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "support/filter_run.h"

namespace vltest {

namespace {

namespace fs = std::filesystem;

// Binding to port 0 lets the kernel choose an unused port, and getsockname tells which one it
// chose. The socket is closed before returning, because the server must bind the same number
// itself. Returns 0 when either call fails.
int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

// A completed connect shows that something is listening on the port; the connection is closed at
// once, without sending a request.
bool answers(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

// A test picture of one page: gray ramps across and blocks of ink and paper,
// so that halftoning and compression both show in the stream.
unsigned char pixel(unsigned x, unsigned y) {
    // Rows 0 to 39 of every 120 hold the ramp: x = 350 gives 89250 / 700 = 127. The cast wraps on
    // wide pages, so x = 703 gives 256, stored as 0, and the ramp starts over.
    if ((y / 40) % 3 == 0) {
        return static_cast<unsigned char>((x * 255) / 700);
    }
    // The other 80 rows hold a checkerboard with cells 50 wide and 30 high: at y = 45, x = 10
    // gives 0 + 1, odd, so 255, and x = 60 gives 1 + 1, even, so 0.
    return ((x / 50 + y / 30) % 2) != 0 ? 255 : 0;
}

}  // namespace

AppServer::AppServer() {
    // The process id keeps test programs that run side by side apart, and the counter does the
    // same for several servers within one program.
    static std::atomic<int> serial{0};
    // The socket the sub-commands use is named after the program.
    program_ = dir() / ("vpa-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    fs::create_symlink(VL_APP_PATH, program_);
    fs::create_directories(dir() / "spool");
    // Chosen once and not in start(), so that a restarted server listens where printerUri()
    // already points.
    port_ = freePort();
    start();
}

void AppServer::start() {
    pid_ = fork();
    if (pid_ == 0) {
        const std::string portOption = "server-port=" + std::to_string(port_);
        const std::string spool = "spool-directory=" + (dir() / "spool").string();
        const std::string logFile = "log-file=" + (dir() / "log").string();
        const std::string state = "state-file=" + (dir() / "state").string();
        execl(program_.c_str(), program_.c_str(), "server", "-o", portOption.c_str(), "-o",
              "listen-hostname=localhost", "-o", spool.c_str(), "-o", logFile.c_str(), "-o",
              "log-level=debug", "-o", state.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit ends the child without running the exit handlers or
        // flushing the output buffers it inherited from the test program.
        _exit(127);
    }
    // Guard against a server that never comes up.
    for (int i = 0; i < 300 && !answers(port_); ++i) {
        // At most 300 pauses, about 30 seconds; start() returns after that whether or not the
        // server answers.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void AppServer::stop() {
    // Covers a server already stopped and a fork that failed. The test matters for more than
    // tidiness: kill with a pid of -1 would signal every process the user may signal.
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    // A server that does not stop (a job it still waits for) is killed.
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        // waitpid gives 0 while the child still runs, so the loop allows it 200 pauses of 50 ms,
        // about 10 seconds, to end after SIGTERM.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // If the loop has already reaped the child, this call gives -1 and not 0, so SIGKILL is never
    // sent to a pid that may belong to another process by then.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        // Blocks until the killed child is reaped, so that no zombie stays behind.
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

// The new process gets the same link, port, spool directory and state file as the old one, which
// is fully gone before the port is bound again.
void AppServer::restart() {
    stop();
    start();
}

AppServer::~AppServer() {
    stop();
    // The server leaves its socket behind (named after the program; below
    // /run for root, else in the user's runtime directory).
    const std::string socket = program_.filename().string() + ".sock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Selects the form of remove that does not throw: a socket that is already gone is no error,
    // and an exception leaving a destructor would end the test program.
    std::error_code ec;
    fs::remove(getuid() == 0 ? fs::path("/run") / socket
                             : fs::path(runtime != nullptr ? runtime : "/tmp") / socket,
               ec);
}

std::string AppServer::printerUri(const std::string& printer) const {
    return "ipp://localhost:" + std::to_string(port_) + "/ipp/print/" + printer;
}

// Runs the link and not VL_APP_PATH, because the program's name decides which server's socket a
// sub-command talks to.
ProgramResult AppServer::cli(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {program_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(all);
}

// Returns the directory named in the device URI, which is what labelsPrinted and jobStream take as
// `out`. `settings` is appended to the URI's query as it is, so it must be key=value pairs joined
// by "&", without a leading one. One model name selects its own driver; any other gets the second
// driver.
fs::path AppServer::addPrinter(const std::string& name, const std::string& model,
                               const std::string& settings) {
    const fs::path out = dir() / ("out-" + name);
    fs::create_directories(out);
    std::string uri = "velmora-emu://localhost/usb://Velmora/" + model + "?out=" + out.string() +
                      "&print-time=20";
    if (!settings.empty()) {
        uri += "&" + settings;
    }
    cli({"add", "-d", name, "-m", "velmora_" + std::string(model == "LX-50" ? "lx_50" : "rv_316k"),
         "-v", uri});
    return out;
}

int AppServer::submit(const std::string& printer, const fs::path& file,
                      const std::vector<std::string>& options) {
    std::vector<std::string> args = {"submit", "-d", printer};
    for (const std::string& o : options) {
        args.push_back("-o");
        args.push_back(o);
    }
    args.push_back(file.string());
    const ProgramResult r = cli(args);
    // The job number follows the last dash of the output, so a printer name with dashes does no
    // harm: "a-b-12" gives 12. A failed command or output without a dash gives 0.
    const size_t dash = r.out.rfind('-');
    return r.exitStatus == 0 && dash != std::string::npos ? std::atoi(r.out.c_str() + dash + 1) : 0;
}

std::string AppServer::jobState(const std::string& printer, int job) const {
    std::istringstream lines(cli({"jobs", "-d", printer}).out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        int id = 0;
        std::string state;
        // A line that does not begin with a number, such as a heading, fails the first extraction
        // and is passed over. A job that is not listed gives an empty string.
        if (words >> id >> state && id == job) {
            return state;
        }
    }
    return {};
}

// Polls up to 1200 times with 50 ms pauses, so at least 60 seconds plus the time the commands
// take. Only the three final states end the wait early; an empty state, for a job not listed, is
// polled again like a running one.
std::string AppServer::waitJob(const std::string& printer, int job) const {
    for (int i = 0; i < 1200; ++i) {
        const std::string state = jobState(printer, job);
        if (state == "completed" || state == "canceled" || state == "aborted") {
            return state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "still-running";
}

// The request file has one fixed name and is rewritten by each call, so calls on the same server
// object must not overlap. `extra` goes before the URI, where ipptool expects its options.
ProgramResult AppServer::ipptool(const std::string& printer, const std::string& test,
                                 const std::vector<std::string>& extra) const {
    const fs::path file = dir() / "request.test";
    writeFile(file, test);
    std::vector<std::string> args = {"/usr/bin/ipptool", "-t"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(printerUri(printer));
    args.push_back(file.string());
    return runProgram(args);
}

std::string AppServer::log() const {
    return readFile(dir() / "log");
}

std::string stateReasons(const AppServer& app, const std::string& printer) {
    return printerAttributes(app, printer, "printer-state-reasons");
}

std::string jobMessage(const AppServer& app, const std::string& printer, int job) {
    return jobAttributes(app, printer, job, "job-state-message");
}

std::size_t labelsPrinted(const fs::path& out, int job) {
    std::istringstream report(readFile(out / ("job-" + std::to_string(job) + ".report")));
    std::size_t labels = 0;
    for (std::string line; std::getline(report, line);) {
        // rfind with position 0 can match only at the start of the line, so "page " further along
        // is not counted.
        labels += line.rfind("page ", 0) == 0 ? 1 : 0;
    }
    return labels;
}

std::vector<std::string> printedLabels(const std::string& report) {
    std::istringstream in(report);
    std::vector<std::string> labels;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("page ", 0) == 0 && line.find(" lines=") != std::string::npos) {
            // Drops the page number and whatever else stands before " lines=", so labels can be
            // compared by content wherever they come in a job: "page 3 lines=40" is kept as "
            // lines=40".
            labels.push_back(line.substr(line.find(" lines=")));
        }
    }
    return labels;
}

// PostScript measures in points of 1/72 inch: 600 pixels at 300 dpi become 144 points. The origin
// is at the bottom left, so a rectangle starting at half the height fills the top half. -g sets
// the size in whole pixels, independent of any rounding of the points. `device` is the Ghostscript
// device and so decides the file format.
bool makeImage(const fs::path& file, const std::string& device, unsigned width, unsigned height,
               unsigned dpi) {
    // A PostScript page of the picture's size with its top half filled.
    const double w = width * 72.0 / dpi, h = height * 72.0 / dpi;
    const fs::path ps = file.string() + ".ps";
    std::ostringstream page;
    page << "%!PS\n0 " << h / 2 << " " << w << " " << h / 2 << " rectfill showpage\n";
    writeFile(ps, page.str());
    return runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device,
                       "-r" + std::to_string(dpi),
                       "-g" + std::to_string(width) + "x" + std::to_string(height),
                       "-sOutputFile=" + file.string(), ps.string()})
               .exitStatus == 0;
}

// The page size is set inside the PostScript, in points, since no pixel size is given on the
// command line here. A 288 by 144 page gets a rectangle 72 high, starting 72 above the bottom
// edge.
bool makePdf(const fs::path& file, double widthPt, double heightPt) {
    const fs::path ps = file.string() + ".ps";
    std::ostringstream page;
    page << "%!PS\n<</PageSize [" << widthPt << " " << heightPt << "]>> setpagedevice\n0 "
         << heightPt / 2 << " " << widthPt << " " << heightPt / 2 << " rectfill showpage\n";
    writeFile(ps, page.str());
    return runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                       "-sOutputFile=" + file.string(), ps.string()})
               .exitStatus == 0;
}

std::string rasterOf(const std::string& pwgMedia, int xdpi, int ydpi, bool pwg) {
    cups_page_header2_t header;
    cupsRasterInitPWGHeader(&header, pwgMediaForPWG(pwgMedia.c_str()), "sgray_8", xdpi, ydpi,
                            "one-sided", nullptr);
    // In the black colour space 255 is full ink, while in sgray it is white. The samples are
    // inverted below to match, so both forms show the same picture: gray 0 is written as 0 for PWG
    // and as 255 otherwise.
    if (!pwg) {
        header.cupsColorSpace = CUPS_CSPACE_K;
    }
    std::string out;
    cups_raster_t* r = cupsRasterOpenIO(
        [](void* ctx, unsigned char* data, size_t size) -> ssize_t {
            // The context pointer is `out`, which must outlive the raster stream; it is closed
            // before the string is returned. Returning the full size reports the whole block as
            // written.
            static_cast<std::string*>(ctx)->append(reinterpret_cast<char*>(data), size);
            return static_cast<ssize_t>(size);
        },
        &out, pwg ? CUPS_RASTER_WRITE_PWG : CUPS_RASTER_WRITE);
    cupsRasterWriteHeader2(r, &header);
    std::vector<unsigned char> line(header.cupsBytesPerLine);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
        for (unsigned x = 0; x < header.cupsWidth; ++x) {
            const unsigned char gray = pixel(x, y);
            // One byte per pixel, indexed by x, holds because the header asks for a single 8-bit
            // component.
            line[x] = pwg ? gray : static_cast<unsigned char>(255 - gray);
        }
        cupsRasterWritePixels(r, line.data(), header.cupsBytesPerLine);
    }
    cupsRasterClose(r);
    return out;
}

std::string jobStream(const fs::path& out, int job) {
    return readFile(out / ("job-" + std::to_string(job) + ".prn"));
}

std::string filterAlone(const fs::path& dir, const std::string& model, const std::string& raster,
                        const std::string& options, const std::string& copies,
                        const std::string& deviceUri) {
    const fs::path in = dir / "alone.ras", stream = dir / "alone.prn";
    writeFile(in, raster);
    // A filter that hangs is killed well inside ctest's time-out, and the
    // printer's log (on standard error) shows how far it got.
    const ProgramResult r = runProgram({VL_BIN_DIR "/vlprinter-emu",
                                        "--filter",
                                        shippedBundle(model).string(),
                                        "--ppd",
                                        shippedPpd(model).string(),
                                        "--raster",
                                        in.string(),
                                        "--options",
                                        options,
                                        "--copies",
                                        copies,
                                        "--device-uri",
                                        deviceUri,
                                        "--software",
                                        "CUPS/2.4",
                                        "--print-time",
                                        "20",
                                        "--stream",
                                        stream.string(),
                                        "--report",
                                        (dir / "alone.report").string(),
                                        "--log",
                                        "-",
                                        "--time-limit",
                                        "60"});
    // A non-fatal check, so the stream is still returned after a failure; a fatal one cannot be
    // used in a function that returns a value.
    EXPECT_EQ(r.exitStatus, 0) << "(137: the filter was killed at the time limit)\n" << r.err;
    return readFile(stream);
}

std::string emuUri(const std::string& model, const fs::path& out) {
    return "velmora-emu://localhost/usb://Velmora/" + model + "?out=" + out.string() +
           "&print-time=20";
}

namespace {

// ipptool's output for a Get- operation that asks for `names`; `target`
// adds the operation's own attributes.
std::string askAttributes(const AppServer& app, const std::string& printer,
                          const std::string& operation, const std::string& target,
                          const std::string& names) {
    // ipptool replaces $uri with the URI from its command line. `target` is joined in directly
    // before the next attribute, so it must be empty or whole lines that end in a newline.
    std::string test = "{ OPERATION " + operation +
                       "\n"
                       "  GROUP operation-attributes-tag\n"
                       "  ATTR charset attributes-charset utf-8\n"
                       "  ATTR naturalLanguage attributes-natural-language en\n"
                       "  ATTR uri printer-uri $uri\n" +
                       target + "  ATTR keyword requested-attributes " + names +
                       "\n  STATUS successful-ok\n";
    // Writes one DISPLAY line for each comma-separated name. With "a,b" the first pass takes "a"
    // and moves to 2; the second finds no comma, so min() cuts at the length 3, takes "b" and
    // moves to 4, which ends the loop.
    for (size_t at = 0; at <= names.size();) {
        const size_t end = std::min(names.find(',', at), names.size());
        test += "  DISPLAY " + names.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return app.ipptool(printer, test + "}\n").out;
}

}  // namespace

std::string printerAttributes(const AppServer& app, const std::string& printer,
                              const std::string& names) {
    return askAttributes(app, printer, "Get-Printer-Attributes", "", names);
}

std::string jobAttributes(const AppServer& app, const std::string& printer, int job,
                          const std::string& names) {
    return askAttributes(app, printer, "Get-Job-Attributes",
                         "  ATTR integer job-id " + std::to_string(job) + "\n", names);
}

}  // namespace vltest
