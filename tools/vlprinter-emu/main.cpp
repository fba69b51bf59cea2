// vlprinter-emu: plays the printer for the filter. Run under its own name it
// runs the filter as CUPS would and plays the printer at the other end of its
// print stream and back channel. Run under a backend name (velmora-emu,
// DOZAVOD-emu) it is a CUPS backend instead (backend.h).
//
// Exit status of the standalone program: the filter's (its exit status, or
// 128 + the signal that ended it); 125 when the emulator itself cannot run
// (usage, files, start-up).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vlprinter-emu/backend.h"
#include "vlprinter-emu/backend_uri.h"
#include "vlprinter-emu/fault_script.h"
#include "vlprinter-emu/filter_child.h"
#include "vlprinter-emu/model_defaults.h"
#include "vlprinter-emu/printer.h"
#include "vlprinter-emu/printer_settings.h"
#include "vlprinter-emu/sink.h"

namespace {

// Shared by usageError and by the failures in run before the filter has started, so a caller sees
// one status for them. A filter that itself exits with 125 gives the same number; the report line
// "filter exit=125" tells the two apart.
constexpr int kExitEmulatorFailed = 125;
constexpr int kExitSignalBase = 128;
// How often a running filter is checked for its end.
constexpr int kChildPollMs = 50;

// Goes to standard output for --help and to standard error after a usage error. The defaults in
// brackets are typed by hand, so a changed initialiser in Arguments, such as 600 for the time
// limit, needs the same change here. VL_BACKEND_HANDSHAKE is joined in by the compiler and so has
// to be a string literal.
constexpr char kUsage[] =
    "usage: vlprinter-emu --filter FILTER --ppd PPD --raster FILE [options]\n"
    "Runs the filter FILTER (inside its bundle) on the CUPS raster FILE as CUPS\n"
    "would, and plays the printer: it reads the print stream, answers status\n"
    "requests, prints pages and reports its phases on the back channel.\n"
    "\n"
    "The job:\n"
    "  --raster-on-stdin       the raster on the filter's standard input, not as\n"
    "                          its seventh argument\n"
    "  --options TEXT          the filter's options argument (\"media=62mm ...\")\n"
    "  --job-id N  --user U  --title T  --copies N   the other filter arguments\n"
    "  --printer NAME          queue name: argv[0] and PRINTER (vlprinter-emu)\n"
    "  --carrier cups|fifo     back channel: descriptor 3 (cups, the default) or\n"
    "                          the maker's backend FIFO announced in the stream\n"
    "  --device-uri URI        DEVICE_URI (usb://... or DOZAVOD://... by carrier)\n"
    "  --software TEXT         SOFTWARE (CUPS/2.4.2)\n"
    "  --tmpdir DIR            TMPDIR of the filter (inherited, else /tmp)\n"
    "  --env NAME=VALUE        more environment for the filter (repeatable)\n"
    "The printer:\n"
    "  --series C  --model C   status codes (the PPD's VlStatusCodeSeries/Model)\n"
    "  --media T,W,L           loaded medium: type, width and length in mm\n"
    "                          (the job's paper record in the bundle)\n"
    "  --print-time MS         printing time of a page (500)\n"
    "  --buffer-size BYTES     raster bytes the printer holds before it prints\n"
    "                          (PrintBufferSize with BufferFullPrinting, else 0:\n"
    "                          no limit)\n"
    "  --handshake TEXT        the backend's handshake text (" VL_BACKEND_HANDSHAKE
    ")\n"
    "  --faults FILE           fault script (see the README)\n"
    "  --fault LINE            one fault script line (repeatable)\n"
    "  --pipe-size BYTES       size of the print-stream pipe\n"
    "  --packet-stream         the print stream as a packet socket: each write of\n"
    "                          the filter arrives whole and is logged\n"
    "Output:\n"
    "  --report FILE           printed pages and outcome (standard output)\n"
    "  --log FILE              events with times (\"-\": standard error)\n"
    "  --stream FILE           the print stream as received\n"
    "  --png DIR               printed pages as DIR/page-0001.png, ...\n"
    "  --stderr FILE           the filter's standard error (else passed through)\n"
    "  --time-limit SECONDS    kill the filter after this long (600)\n"
    "Exit status: the filter's (128 + signal when killed); 125 when the\n"
    "emulator cannot run.\n"
    "\n"
    "Run as velmora-emu or DOZAVOD-emu it is a CUPS backend (see its manual).\n";

// Command line as parsed. An optional member tells "not given" from an empty value, which matters
// where the fallback is worked out later, as for the device URI and TMPDIR. Job id and copies stay
// text because they go to the filter's argument list unchanged.
struct Arguments {
    std::filesystem::path filter;
    std::filesystem::path ppd;
    std::filesystem::path raster;
    bool rasterOnStdin = false;
    std::string options;
    std::string jobId = "1";
    std::string user = "emu";
    std::string title = "label";
    std::string copies = "1";
    std::string printer = "vlprinter-emu";
    bool fifo = false;
    std::optional<std::string> deviceUri;
    std::string software = "CUPS/2.4.2";
    std::optional<std::string> tmpdir;
    std::vector<std::string> env;
    vlemu::PrinterSettings printerSettings;
    std::vector<std::string> faultFiles;
    std::vector<std::string> faultLines;
    // 0 means "not given". The option accepts nothing below 4096, so 0 cannot come from the
    // command line, and the check against --packet-stream relies on that.
    std::size_t pipeSize = 0;
    bool packetStream = false;
    std::optional<std::string> report;
    std::optional<std::string> log;
    std::optional<std::filesystem::path> stream;
    std::optional<std::filesystem::path> pngDir;
    std::optional<std::filesystem::path> stderrFile;
    std::uint32_t timeLimitS = 600;
};

// Returns the exit status so that callers can print and leave in one statement.
int usageError(const std::string& why) {
    std::fprintf(stderr, "vlprinter-emu: %s\n%s", why.c_str(), kUsage);
    return kExitEmulatorFailed;
}

// Parses the arguments; returns -1 to go on, or the exit status.
int parseArguments(int argc, char** argv, Arguments& args) {
    // A repeated option replaces the earlier value, except --env, --fault and --faults, which
    // collect theirs in order.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view v;
        // Takes the next argument as the value and moves i past it, so the loop does not read it
        // as an option. It fails when nothing follows.
        auto value = [&] {
            if (i + 1 >= argc) {
                return false;
            }
            v = argv[++i];
            return true;
        };
        auto needs = [&](const std::string& what) {
            return usageError(std::string(arg) + " needs " + what);
        };
        // Made afresh for each argument, since a text left from an earlier one would be reported
        // against the wrong option.
        std::string printerNeeds;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--raster-on-stdin") {
            args.rasterOnStdin = true;
        } else if (arg == "--packet-stream") {
            args.packetStream = true;
        } else if (!value()) {
            // The options without a value are handled above, because the test leading here has
            // already consumed the next argument for whatever name stands in arg. An unknown
            // "--foo" at the end is thus told it needs a value, while "--foo x" reaches the last
            // branch and is called unknown.
            return arg.starts_with("--") ? needs("a value")
                                         : usageError("unknown argument " + std::string(arg));
        } else if (arg == "--filter") {
            args.filter = v;
        } else if (arg == "--ppd") {
            args.ppd = v;
        } else if (arg == "--raster") {
            args.raster = v;
        } else if (arg == "--options") {
            args.options = v;
        } else if (arg == "--job-id") {
            args.jobId = v;
        } else if (arg == "--user") {
            args.user = v;
        } else if (arg == "--title") {
            args.title = v;
        } else if (arg == "--copies") {
            args.copies = v;
        } else if (arg == "--printer") {
            args.printer = v;
        } else if (arg == "--carrier") {
            if (v != "cups" && v != "fifo") {
                return needs("cups or fifo");
            }
            args.fifo = v == "fifo";
        } else if (arg == "--device-uri") {
            args.deviceUri = v;
        } else if (arg == "--software") {
            args.software = v;
        } else if (arg == "--tmpdir") {
            args.tmpdir = v;
        } else if (arg == "--env") {
            // The search comes first, so front() is not called on an empty value. "=x" is refused
            // as it has no name.
            if (v.find('=') == std::string_view::npos || v.front() == '=') {
                return needs("NAME=VALUE");
            }
            args.env.emplace_back(v);
        } else if (arg.starts_with("--") &&
                   vlemu::setPrinterSetting(args.printerSettings, arg.substr(2), v, printerNeeds)) {
        } else if (!printerNeeds.empty()) {
            // setPrinterSetting turned the option down but filled in what it expects: the name was
            // known and the value was bad. This has to follow that call directly; further down,
            // the option would end up as unknown.
            return needs(printerNeeds);
        } else if (arg == "--faults") {
            args.faultFiles.emplace_back(v);
        } else if (arg == "--fault") {
            args.faultLines.emplace_back(v);
        } else if (arg == "--pipe-size") {
            if (!vlemu::parseNumber<std::size_t>(v, 4096, 1 << 20, args.pipeSize)) {
                return needs("a byte count from 4096 to 1048576");
            }
        } else if (arg == "--report") {
            args.report = v;
        } else if (arg == "--log") {
            args.log = v;
        } else if (arg == "--stream") {
            args.stream = v;
        } else if (arg == "--png") {
            args.pngDir = v;
        } else if (arg == "--stderr") {
            args.stderrFile = v;
        } else if (arg == "--time-limit") {
            if (!vlemu::parseNumber<std::uint32_t>(v, 1, 86400, args.timeLimitS)) {
                return needs("seconds from 1 to 86400");
            }
        } else {
            return usageError("unknown option " + std::string(arg));
        }
    }
    // Checked after the loop because the options may come in any order.
    if (args.filter.empty() || args.ppd.empty() || args.raster.empty()) {
        return usageError("--filter, --ppd and --raster are needed");
    }
    if (args.packetStream && args.pipeSize != 0) {
        return usageError("--pipe-size does not apply to --packet-stream");
    }
    return -1;
}

// A file we write to: standard output or error, or one we opened.
struct Output {
    // Stays null when no path is given and the fallback is null, as for the log without --log.
    FILE* file = nullptr;
    bool owned = false;
    ~Output() {
        // Only a file opened here is closed; standard output and error belong to the process. The
        // null test covers a failed fopen, after which owned is set all the same.
        if (owned && file != nullptr) {
            std::fclose(file);
        }
    }
    bool open(const std::optional<std::string>& path, FILE* fallback, FILE* dash) {
        if (!path) {
            file = fallback;
            return true;
        }
        if (*path == "-") {
            file = dash;
            return true;
        }
        file = std::fopen(path->c_str(), "w");
        owned = true;
        return file != nullptr;
    }
};

// The standalone emulator: the printer's side (EmulatorSink) and the filter
// it runs.
class Emulator final : public vlemu::EmulatorSink {
  public:
    // Keeps a reference to the arguments, so they must outlive the emulator. runStandalone
    // declares them first.
    Emulator(const Arguments& args, vlemu::SinkSetup setup)
        : EmulatorSink(std::move(setup)), args_(args) {}
    ~Emulator() override;

    int run(const vlemu::PrinterConfig& config, std::vector<vlemu::Fault> faults,
            const vlemu::ChildSetup& setup);

    // Overrides the sink's hook; the signal goes to the child that run started.
    void terminateFilter() override;

  private:
    void readStderr();
    void pumpRaster();
    void reapChild();
    // Resets the descriptor to -1, which makes a second call harmless: reapChild closes the back
    // channel and the destructor asks again. Without the reset, that second close could hit an
    // unrelated descriptor that had been given the same number.
    void closeFd(int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    const Arguments& args_;
    vlemu::ChildEnds ends_;
    int rasterFd_ = -1;
    int stderrOut_ = -1;
    // Raster bytes read from the file but not yet all taken by the filter; rasterSent_ counts
    // those already written. When the two sizes are equal, as at the start with both 0, pumpRaster
    // reads the next piece.
    std::vector<std::uint8_t> rasterPending_;
    std::size_t rasterSent_ = 0;
    // Tail of the filter's messages after the last newline, kept until the rest of the line
    // arrives.
    std::string stderrLine_;
    bool childDone_ = false;
    int childStatus_ = 0;
    // Time of the latest SIGTERM, empty if none was sent. It gives the "ms after SIGTERM" figures
    // in the log and the report.
    std::optional<std::uint64_t> sigtermAt_;
    std::uint64_t exitAt_ = 0;
    bool killed_ = false;
};

Emulator::~Emulator() {
    // The print stream's descriptor is missing here on purpose: run hands it to the sink through
    // takeStream and sets the member to -1.
    closeFd(rasterFd_);
    closeFd(ends_.stdinWrite);
    closeFd(ends_.stderrRead);
    closeFd(ends_.backChannelWrite);
    if (stderrOut_ != STDERR_FILENO) {
        closeFd(stderrOut_);
    }
}

void Emulator::terminateFilter() {
    // Once the child has been reaped, its process id may be given to another process, so no signal
    // may go to it after that.
    if (childDone_) {
        log("SIGTERM not sent: the filter has ended");
        return;
    }
    kill(ends_.pid, SIGTERM);
    sigtermAt_ = nowMs();
    log("SIGTERM sent to the filter");
}

void Emulator::readStderr() {
    char buffer[4096];
    const ssize_t n = read(ends_.stderrRead, buffer, sizeof buffer);
    // The pipe is non-blocking, so "nothing there yet" is no end. A result of 0, or another error,
    // closes it below, and run takes the closed descriptor as one of its conditions for finishing.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        closeFd(ends_.stderrRead);
        return;
    }
    // A short write counts as a failure too. The output then switches to standard error for good,
    // and a failure on standard error itself is passed over, as there is nothing left to fall back
    // to.
    if (write(stderrOut_, buffer, static_cast<std::size_t>(n)) != n &&
        stderrOut_ != STDERR_FILENO) {
        log("cannot save the filter's messages; they go to standard error from here on");
        closeFd(stderrOut_);
        stderrOut_ = STDERR_FILENO;
    }
    // Reads do not keep to line ends. After "INFO: a\nPAG" the loop logs "filter: INFO: a" and
    // keeps "PAG", which the next read may complete to "PAGE: 1 1".
    stderrLine_.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = stderrLine_.find('\n')) != std::string::npos) {
        const std::string line = stderrLine_.substr(0, newline);
        stderrLine_.erase(0, newline + 1);
        for (const char* prefix : {"STATE:", "ERROR:", "INFO:", "PAGE:"}) {
            if (line.starts_with(prefix)) {
                log("filter: " + line);
            }
        }
    }
}

void Emulator::pumpRaster() {
    // A new piece is read only when the last one is fully written, so a partial write loses
    // nothing. If the pipe takes 4096 of 65536 bytes, rasterSent_ becomes 4096 and the next call
    // offers the remaining 61440.
    if (rasterSent_ == rasterPending_.size()) {
        rasterPending_.resize(65536);
        const ssize_t n = read(rasterFd_, rasterPending_.data(), rasterPending_.size());
        if (n <= 0) {
            // Closing our end is how the filter learns that the raster is complete. A read error
            // ends the input in the same way.
            closeFd(ends_.stdinWrite);
            return;
        }
        rasterPending_.resize(static_cast<std::size_t>(n));
        rasterSent_ = 0;
    }
    const ssize_t n = write(ends_.stdinWrite, rasterPending_.data() + rasterSent_,
                            rasterPending_.size() - rasterSent_);
    if (n < 0) {
        // A full pipe just waits for the next POLLOUT. Other errors, such as EPIPE when the filter
        // has closed its standard input, end the feeding; SIGPIPE is ignored, so the write returns
        // the error instead of ending the emulator.
        if (errno != EAGAIN && errno != EINTR) {
            closeFd(ends_.stdinWrite);
        }
        return;
    }
    rasterSent_ += static_cast<std::size_t>(n);
}

void Emulator::reapChild() {
    int status = 0;
    // WNOHANG returns 0 while the filter runs, so the main loop is not held up. childDone_ keeps a
    // reaped child from being waited for again.
    if (childDone_ || waitpid(ends_.pid, &status, WNOHANG) != ends_.pid) {
        return;
    }
    childDone_ = true;
    childStatus_ = status;
    exitAt_ = nowMs();
    std::string line = WIFEXITED(status)
                           ? "filter exited with status " + std::to_string(WEXITSTATUS(status))
                           : "filter ended by signal " + std::to_string(WTERMSIG(status));
    if (sigtermAt_) {
        line += ", " + std::to_string(exitAt_ - *sigtermAt_) + " ms after SIGTERM";
    }
    log(line);
    // With the filter gone nobody is left to read status. The sink has its own copy of the number,
    // so it must be told -1 as well or it would write to a closed descriptor.
    closeFd(ends_.backChannelWrite);
    setBackChannel(-1);
}

int Emulator::run(const vlemu::PrinterConfig& config, std::vector<vlemu::Fault> faults,
                  const vlemu::ChildSetup& setup) {
    int streamCopy = -1;
    if (args_.stream) {
        streamCopy = open(args_.stream->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (streamCopy < 0) {
            std::fprintf(stderr, "vlprinter-emu: cannot write %s\n", args_.stream->c_str());
            return kExitEmulatorFailed;
        }
    }
    stderrOut_ = STDERR_FILENO;
    if (args_.stderrFile) {
        stderrOut_ =
            open(args_.stderrFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (stderrOut_ < 0) {
            std::fprintf(stderr, "vlprinter-emu: cannot write %s\n", args_.stderrFile->c_str());
            // Until takeStream receives it, streamCopy is a plain local, so each early return has
            // to close it by hand. The raster and message descriptors are members and are closed
            // by the destructor.
            if (streamCopy >= 0) {
                close(streamCopy);
            }
            return kExitEmulatorFailed;
        }
    }
    if (args_.rasterOnStdin) {
        rasterFd_ = open(args_.raster.c_str(), O_RDONLY | O_CLOEXEC);
        if (rasterFd_ < 0) {
            std::fprintf(stderr, "vlprinter-emu: cannot read %s\n", args_.raster.c_str());
            if (streamCopy >= 0) {
                close(streamCopy);
            }
            return kExitEmulatorFailed;
        }
    }

    std::string why;
    if (!vlemu::startChild(setup, ends_, why)) {
        std::fprintf(stderr, "vlprinter-emu: cannot start the filter: %s\n", why.c_str());
        if (streamCopy >= 0) {
            close(streamCopy);
        }
        return kExitEmulatorFailed;
    }
    takeStream(ends_.stdoutRead, streamCopy);
    // The sink owns the stream from here on, while the back channel set next is only lent:
    // reapChild or the destructor closes it.
    ends_.stdoutRead = -1;
    setBackChannel(ends_.backChannelWrite);
    log("filter started: " + setup.executable.string() + ", carrier " +
        (args_.fifo ? "fifo" : "cups"));
    vlemu::Printer printer(config, std::move(faults), *this);

    const std::uint64_t limitMs = std::uint64_t{args_.timeLimitS} * 1000;
    for (;;) {
        // The printer moves first, since due work may change what the checks below see: whether it
        // accepts data and when it next has something to do.
        printer.advance(nowMs());
        reapChild();
        // While the printer takes no data, its stream is left out of the poll set. The unread
        // bytes then fill the pipe until the filter's own writes stall, as with a real printer
        // that is not reading.
        const bool reading = streamOpen() && printer.acceptsData();
        const auto deadline = printer.nextDeadline();
        if (childDone_ && ends_.stderrRead < 0) {
            // Done once the printer has nothing left it can still do.
            const bool waitsForStream = streamOpen() && (reading || deadline);
            // A busy printer without a deadline has nothing scheduled that could finish its work,
            // so it does not keep the loop going. Likewise an open stream that is not being read
            // counts only while a deadline may change that.
            const bool waitsForPrinter = printer.busy() && deadline;
            if (!waitsForStream && !waitsForPrinter) {
                break;
            }
        }
        // Works over several rounds: the first kills the filter, later ones let reapChild collect
        // it, and if the loop still has not ended, the second branch leaves it. That also covers a
        // process started by the filter that holds the message pipe open after the filter has
        // ended.
        if (nowMs() >= limitMs) {
            if (!childDone_ && !killed_) {
                log("time limit reached: the filter is killed");
                kill(ends_.pid, SIGKILL);
                killed_ = true;
            } else if (childDone_) {
                log("time limit reached");
                break;
            }
        }

        std::vector<pollfd> fds;
        if (reading) {
            fds.push_back({streamFd(), POLLIN, 0});
        }
        if (ends_.stderrRead >= 0) {
            fds.push_back({ends_.stderrRead, POLLIN, 0});
        }
        if (ends_.stdinWrite >= 0) {
            fds.push_back({ends_.stdinWrite, POLLOUT, 0});
        }
        // The filter's end is no poll event, so a running filter needs the short wait for
        // reapChild to notice it. After that up to a second is enough.
        int timeout = childDone_ ? 1000 : kChildPollMs;
        if (deadline) {
            const std::uint64_t now = nowMs();
            // The wait is cut to the printer's next deadline: 30 ms ahead gives 30 rather than 50,
            // and a deadline already passed gives 0. The difference is capped at 1000 before it is
            // narrowed to int.
            timeout = std::min<int>(
                timeout, *deadline > now
                             ? static_cast<int>(std::min<std::uint64_t>(*deadline - now, 1000))
                             : 0);
        }
        // An interrupted poll is no failure. The revents fields were set to 0 above, so the loops
        // below find nothing to do and the next round starts.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            log(std::string("poll: ") + std::strerror(errno));
            break;
        }
        // Messages first: a STATE: line written before print data is logged
        // before it.
        for (const pollfd& p : fds) {
            // Tests for any event, not just POLLIN: when the last writer closes the pipe, poll may
            // report only POLLHUP, and readStderr must still run to see the end and close our
            // side.
            if (p.revents != 0 && p.fd == ends_.stderrRead) {
                readStderr();
            }
        }
        for (const pollfd& p : fds) {
            if (p.revents == 0) {
                continue;
            }
            if (p.fd == streamFd()) {
                readStream(printer);
            } else if (p.fd == ends_.stdinWrite) {
                pumpRaster();
            }
        }
    }
    // Only a failed poll gets here with the filter still running. SIGKILL cannot be caught or
    // ignored, so the blocking wait comes to an end.
    if (!childDone_) {
        kill(ends_.pid, SIGKILL);
        waitpid(ends_.pid, &childStatus_, 0);
        childDone_ = true;
    }
    closeStream();

    reportStream(printer);
    int status = 0;
    std::string line;
    if (WIFEXITED(childStatus_)) {
        status = WEXITSTATUS(childStatus_);
        line = "filter exit=" + std::to_string(status);
    } else {
        // Follows the shell's convention: a filter killed at the time limit ends by signal 9 and
        // gives 137.
        status = kExitSignalBase + WTERMSIG(childStatus_);
        line = "filter signal=" + std::to_string(WTERMSIG(childStatus_));
    }
    if (sigtermAt_) {
        line += " ms-after-sigterm=" + std::to_string(exitAt_ - *sigtermAt_);
    }
    reportLine(line + (killed_ ? " killed=time-limit" : ""));
    return status;
}

// The standalone program.
int runStandalone(int argc, char** argv) {
    Arguments args;
    // 0 from --help is a final status too, so only -1 goes on.
    if (const int done = parseArguments(argc, argv, args); done >= 0) {
        return done;
    }
    // The filter's end of a channel may go away at any time.
    signal(SIGPIPE, SIG_IGN);

    std::vector<vlemu::Fault> faults;
    std::string why;
    if (!vlemu::loadFaults(args.faultFiles, args.faultLines, faults, why)) {
        return usageError(why);
    }

    // Needs the filter's path besides the PPD, because part of the defaults comes from the bundle
    // around the program.
    const vlemu::ModelDefaults defaults =
        vlemu::readModelDefaults(args.ppd, args.filter, args.options);
    const vlemu::PrinterConfig config = vlemu::printerConfig(args.printerSettings, defaults);

    // Both are declared before the emulator and so are destroyed after it; the sink holds only the
    // bare FILE pointers.
    Output report;
    Output log;
    if (!report.open(args.report, stdout, stdout) || !log.open(args.log, nullptr, stderr)) {
        return usageError("cannot write the report or the log");
    }

    vlemu::ChildSetup setup;
    setup.executable = args.filter;
    setup.stdinPipe = args.rasterOnStdin;
    setup.packetStream = args.packetStream;
    setup.pipeSize = args.pipeSize;
    // The CUPS filter order: queue as argv[0], then job id, user, title, copies and options. A
    // file name as one more argument makes a filter read that file; without it the raster comes on
    // standard input, so this must agree with stdinPipe.
    setup.arguments = {args.printer, args.jobId, args.user, args.title, args.copies, args.options};
    if (!args.rasterOnStdin) {
        setup.arguments.push_back(args.raster.string());
    }
    std::string uriModel;
    for (char c : defaults.modelName) {
        // Spaces are not allowed in a URI: "AB 12" becomes "AB%2012".
        uriModel += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    const std::string uri =
        args.deviceUri.value_or(args.fifo ? "DOZAVOD://Velmora/" + uriModel + "?serial=EMU0001"
                                          : "usb://Velmora/" + uriModel + "?serial=EMU0001");
    const char* path = std::getenv("PATH");
    const char* tmp = std::getenv("TMPDIR");
    // Built from nothing rather than copied, so a variable of the caller such as HOME reaches the
    // filter only through --env.
    setup.environment = {
        std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"),
        "TMPDIR=" + args.tmpdir.value_or(tmp != nullptr ? tmp : "/tmp"),
        "PPD=" + args.ppd.string(),
        "DEVICE_URI=" + uri,
        "SOFTWARE=" + args.software,
        "PRINTER=" + args.printer,
        "CONTENT_TYPE=application/vnd.cups-raster",
    };
    // A sanitizer build of the filter keeps its settings.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            setup.environment.push_back(std::string(name) + "=" + value);
        }
    }
    for (const std::string& extra : args.env) {
        // The name keeps its "=", so "TMP=/x" replaces TMP but leaves TMPDIR alone. Dropping the
        // old entry first avoids two entries of one name, and a later --env wins over an earlier
        // one.
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(setup.environment, [&](const std::string& e) { return e.starts_with(name); });
        setup.environment.push_back(extra);
    }

    vlemu::SinkSetup sink;
    sink.fifo = args.fifo;
    sink.handshake = args.printerSettings.handshake;
    sink.report = report.file;
    sink.log = log.file;
    sink.pngDir = args.pngDir;
    sink.packetStream = args.packetStream;
    Emulator emulator(args, std::move(sink));
    emulator.logPrinter(config, defaults.notes, uri);
    return emulator.run(config, std::move(faults), setup);
}

}  // namespace

int main(int argc, char** argv) {
    // argc can be 0 when a program is started with an empty argument list, and argv[0] is then
    // null.
    if (argc > 0 && vlemu::runsAsBackend(argv[0])) {
        return vlemu::runBackend(argc, argv);
    }
    return runStandalone(argc, argv);
}
