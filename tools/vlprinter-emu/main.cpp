// vlprinter-emu: runs the filter as CUPS would, and plays the printer at the
// other end of its print stream and back channel.
//
// Exit status: the filter's (its exit status, or 128 + the signal that ended
// it); 125 when the emulator itself cannot run (usage, files, start-up).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "vldecode/report.h"
#include "vlprinter-emu/fault_script.h"
#include "vlprinter-emu/filter_child.h"
#include "vlprinter-emu/model_defaults.h"
#include "vlprinter-emu/printer.h"

namespace {

constexpr int kExitEmulatorFailed = 125;
constexpr int kExitSignalBase = 128;
constexpr std::size_t kReadPiece = 16384;
constexpr std::size_t kPacketPiece = 8 * 1024 * 1024;
// How often a running filter is checked for its end.
constexpr int kChildPollMs = 50;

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
    "emulator cannot run.\n";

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
    std::optional<std::uint8_t> series;
    std::optional<std::uint8_t> model;
    std::optional<vlemu::Media> media;
    std::uint32_t printTimeMs = 500;
    std::optional<std::uint32_t> bufferSize;
    std::string handshake = VL_BACKEND_HANDSHAKE;
    std::vector<std::filesystem::path> faultFiles;
    std::vector<std::string> faultLines;
    std::size_t pipeSize = 0;
    bool packetStream = false;
    std::optional<std::filesystem::path> report;
    std::optional<std::string> log;
    std::optional<std::filesystem::path> stream;
    std::optional<std::filesystem::path> pngDir;
    std::optional<std::filesystem::path> stderrFile;
    std::uint32_t timeLimitS = 600;
};

int usageError(const std::string& why) {
    std::fprintf(stderr, "vlprinter-emu: %s\n%s", why.c_str(), kUsage);
    return kExitEmulatorFailed;
}

template <typename T>
bool parseNumber(std::string_view text, T low, T high, T& out) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        return false;
    }
    out = value;
    return true;
}

bool parseMedia(std::string_view text, vlemu::Media& media) {
    std::uint8_t v[3];
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = i < 2 ? text.find(',') : text.size();
        if (comma == std::string_view::npos ||
            !parseNumber<std::uint8_t>(text.substr(0, comma), 0, 255, v[i])) {
            return false;
        }
        text = i < 2 ? text.substr(comma + 1) : std::string_view();
    }
    media = {v[0], v[1], v[2]};
    return true;
}

// Parses the arguments; returns -1 to go on, or the exit status.
int parseArguments(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view v;
        auto value = [&] {
            if (i + 1 >= argc) {
                return false;
            }
            v = argv[++i];
            return true;
        };
        auto needs = [&](const char* what) {
            return usageError(std::string(arg) + " needs " + what);
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--raster-on-stdin") {
            args.rasterOnStdin = true;
        } else if (arg == "--packet-stream") {
            args.packetStream = true;
        } else if (!value()) {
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
            if (v.find('=') == std::string_view::npos || v.front() == '=') {
                return needs("NAME=VALUE");
            }
            args.env.emplace_back(v);
        } else if (arg == "--series" || arg == "--model") {
            if (v.size() != 1) {
                return needs("one character");
            }
            (arg == "--series" ? args.series : args.model) = static_cast<std::uint8_t>(v[0]);
        } else if (arg == "--media") {
            vlemu::Media media;
            if (!parseMedia(v, media)) {
                return needs("TYPE,WIDTH,LENGTH (numbers from 0 to 255)");
            }
            args.media = media;
        } else if (arg == "--print-time") {
            if (!parseNumber<std::uint32_t>(v, 0, 3600000, args.printTimeMs)) {
                return needs("milliseconds from 0 to 3600000");
            }
        } else if (arg == "--buffer-size") {
            std::uint32_t size = 0;
            if (!parseNumber<std::uint32_t>(v, 0, UINT32_MAX, size)) {
                return needs("a byte count");
            }
            args.bufferSize = size;
        } else if (arg == "--handshake") {
            args.handshake = v;
        } else if (arg == "--faults") {
            args.faultFiles.emplace_back(v);
        } else if (arg == "--fault") {
            args.faultLines.emplace_back(v);
        } else if (arg == "--pipe-size") {
            if (!parseNumber<std::size_t>(v, 4096, 1 << 20, args.pipeSize)) {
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
            if (!parseNumber<std::uint32_t>(v, 1, 86400, args.timeLimitS)) {
                return needs("seconds from 1 to 86400");
            }
        } else {
            return usageError("unknown option " + std::string(arg));
        }
    }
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
    FILE* file = nullptr;
    bool owned = false;
    ~Output() {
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

class Emulator final : public vlemu::PrinterSink {
  public:
    Emulator(const Arguments& args, Output& report, Output& log)
        : args_(args), report_(report), log_(log), start_(std::chrono::steady_clock::now()) {}

    int run(const vlemu::PrinterConfig& config, std::vector<vlemu::Fault> faults,
            const vlemu::ChildSetup& setup);

    // vlemu::PrinterSink
    void reply(std::span<const std::uint8_t> bytes) override;
    void announcement(const std::string& path) override;
    void terminateFilter() override;
    std::size_t unreadInput() override;
    void log(const std::string& line) override;
    void printed(const vlemu::PrintedPage& page) override;

  private:
    std::uint64_t nowMs() const {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start_)
                                              .count());
    }
    void readStream(vlemu::Printer& printer);
    void readStderr();
    void pumpRaster();
    void reapChild();
    void closeFd(int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }

    const Arguments& args_;
    Output& report_;
    Output& log_;
    std::chrono::steady_clock::time_point start_;
    vlemu::ChildEnds ends_;
    int fifoWrite_ = -1;
    int rasterFd_ = -1;
    int streamFd_ = -1;
    int stderrOut_ = -1;
    std::vector<std::uint8_t> rasterPending_;
    std::size_t rasterSent_ = 0;
    std::vector<std::uint8_t> readBuffer_;
    std::string stderrLine_;
    std::uint64_t streamBytes_ = 0;
    bool childDone_ = false;
    int childStatus_ = 0;
    std::optional<std::uint64_t> sigtermAt_;
    std::uint64_t exitAt_ = 0;
    bool killed_ = false;
};

void Emulator::log(const std::string& line) {
    if (log_.file == nullptr) {
        return;
    }
    const std::uint64_t t = nowMs();
    std::fprintf(log_.file, "%6llu.%03llu %s\n", static_cast<unsigned long long>(t / 1000),
                 static_cast<unsigned long long>(t % 1000), line.c_str());
    std::fflush(log_.file);
}

void Emulator::reply(std::span<const std::uint8_t> bytes) {
    const int fd = args_.fifo ? fifoWrite_ : ends_.backChannelWrite;
    if (fd < 0) {
        log(args_.fifo ? "reply dropped: the backend FIFO is not open"
                       : "reply dropped: the back channel is closed");
        return;
    }
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n != static_cast<ssize_t>(bytes.size())) {
        log(std::string("reply not delivered: ") +
            (n < 0 ? std::strerror(errno) : "the channel is full"));
    }
}

void Emulator::announcement(const std::string& path) {
    if (!args_.fifo) {
        log("announcement ignored: the carrier is the CUPS back channel");
        return;
    }
    if (fifoWrite_ >= 0) {
        log("announcement ignored: a FIFO is open already");
        return;
    }
    fifoWrite_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifoWrite_ < 0) {
        log("cannot open the backend FIFO " + path + ": " + std::strerror(errno));
        return;
    }
    const ssize_t n = write(fifoWrite_, args_.handshake.data(), args_.handshake.size());
    log(n == static_cast<ssize_t>(args_.handshake.size())
            ? "handshake: " + args_.handshake
            : std::string("handshake not delivered: ") + std::strerror(errno));
}

void Emulator::terminateFilter() {
    if (childDone_) {
        log("SIGTERM not sent: the filter has ended");
        return;
    }
    kill(ends_.pid, SIGTERM);
    sigtermAt_ = nowMs();
    log("SIGTERM sent to the filter");
}

std::size_t Emulator::unreadInput() {
    int n = 0;
    if (ends_.stdoutRead < 0 || ioctl(ends_.stdoutRead, FIONREAD, &n) != 0 || n < 0) {
        return 0;
    }
    return static_cast<std::size_t>(n);
}

void Emulator::printed(const vlemu::PrintedPage& page) {
    std::fprintf(
        report_.file, "page %u received=%u start=%s lines=%u line-bytes=%u dots=%llu hash=%s\n",
        page.number, page.received, vlemu::startKindName(page.start), page.lines, page.lineBytes,
        static_cast<unsigned long long>(page.dots), vlemu::hashText(page.hash).c_str());
    std::fflush(report_.file);
    if (args_.pngDir) {
        char name[32];
        std::snprintf(name, sizeof name, "page-%04u.png", page.number);
        std::string why;
        if (!vldecode::writePagePng(page.page, *args_.pngDir / name, why)) {
            log("page " + std::to_string(page.number) + " not drawn: " + why);
        }
    }
}

void Emulator::readStream(vlemu::Printer& printer) {
    const ssize_t n = read(ends_.stdoutRead, readBuffer_.data(), readBuffer_.size());
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            return;
        }
        log(std::string("print stream: ") + std::strerror(errno));
    }
    if (n <= 0) {
        closeFd(ends_.stdoutRead);
        printer.endOfStream(nowMs());
        return;
    }
    const std::span<const std::uint8_t> bytes(readBuffer_.data(), static_cast<std::size_t>(n));
    if (args_.packetStream) {
        log("write of " + std::to_string(n) + " bytes at byte " + std::to_string(streamBytes_));
    }
    streamBytes_ += static_cast<std::uint64_t>(n);
    if (streamFd_ >= 0 && write(streamFd_, bytes.data(), bytes.size()) != n) {
        log("cannot save the print stream");
        closeFd(streamFd_);
    }
    printer.receive(bytes, nowMs());
}

void Emulator::readStderr() {
    char buffer[4096];
    const ssize_t n = read(ends_.stderrRead, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        closeFd(ends_.stderrRead);
        return;
    }
    if (write(stderrOut_, buffer, static_cast<std::size_t>(n)) != n &&
        stderrOut_ != STDERR_FILENO) {
        log("cannot save the filter's messages; they go to standard error from here on");
        closeFd(stderrOut_);
        stderrOut_ = STDERR_FILENO;
    }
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
    if (rasterSent_ == rasterPending_.size()) {
        rasterPending_.resize(65536);
        const ssize_t n = read(rasterFd_, rasterPending_.data(), rasterPending_.size());
        if (n <= 0) {
            closeFd(ends_.stdinWrite);
            return;
        }
        rasterPending_.resize(static_cast<std::size_t>(n));
        rasterSent_ = 0;
    }
    const ssize_t n = write(ends_.stdinWrite, rasterPending_.data() + rasterSent_,
                            rasterPending_.size() - rasterSent_);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) {
            closeFd(ends_.stdinWrite);
        }
        return;
    }
    rasterSent_ += static_cast<std::size_t>(n);
}

void Emulator::reapChild() {
    int status = 0;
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
    closeFd(ends_.backChannelWrite);
}

int Emulator::run(const vlemu::PrinterConfig& config, std::vector<vlemu::Fault> faults,
                  const vlemu::ChildSetup& setup) {
    if (args_.stream) {
        streamFd_ = open(args_.stream->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (streamFd_ < 0) {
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
            return kExitEmulatorFailed;
        }
    }
    if (args_.rasterOnStdin) {
        rasterFd_ = open(args_.raster.c_str(), O_RDONLY | O_CLOEXEC);
        if (rasterFd_ < 0) {
            std::fprintf(stderr, "vlprinter-emu: cannot read %s\n", args_.raster.c_str());
            return kExitEmulatorFailed;
        }
    }
    readBuffer_.resize(args_.packetStream ? kPacketPiece : kReadPiece);

    std::string why;
    if (!vlemu::startChild(setup, ends_, why)) {
        std::fprintf(stderr, "vlprinter-emu: cannot start the filter: %s\n", why.c_str());
        return kExitEmulatorFailed;
    }
    log("filter started: " + setup.executable.string() + ", carrier " +
        (args_.fifo ? "fifo" : "cups"));
    vlemu::Printer printer(config, std::move(faults), *this);

    const std::uint64_t limitMs = std::uint64_t{args_.timeLimitS} * 1000;
    for (;;) {
        printer.advance(nowMs());
        reapChild();
        const bool streamOpen = ends_.stdoutRead >= 0;
        const bool reading = streamOpen && printer.acceptsData();
        const auto deadline = printer.nextDeadline();
        if (childDone_ && ends_.stderrRead < 0) {
            // Done once the printer has nothing left it can still do.
            const bool waitsForStream = streamOpen && (reading || deadline);
            const bool waitsForPrinter = printer.busy() && deadline;
            if (!waitsForStream && !waitsForPrinter) {
                break;
            }
        }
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
            fds.push_back({ends_.stdoutRead, POLLIN, 0});
        }
        if (ends_.stderrRead >= 0) {
            fds.push_back({ends_.stderrRead, POLLIN, 0});
        }
        if (ends_.stdinWrite >= 0) {
            fds.push_back({ends_.stdinWrite, POLLOUT, 0});
        }
        int timeout = childDone_ ? 1000 : kChildPollMs;
        if (deadline) {
            const std::uint64_t now = nowMs();
            timeout = std::min<int>(
                timeout, *deadline > now
                             ? static_cast<int>(std::min<std::uint64_t>(*deadline - now, 1000))
                             : 0);
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            log(std::string("poll: ") + std::strerror(errno));
            break;
        }
        // Messages first: a STATE: line written before print data is logged
        // before it.
        for (const pollfd& p : fds) {
            if (p.revents != 0 && p.fd == ends_.stderrRead) {
                readStderr();
            }
        }
        for (const pollfd& p : fds) {
            if (p.revents == 0) {
                continue;
            }
            if (p.fd == ends_.stdoutRead) {
                readStream(printer);
            } else if (p.fd == ends_.stdinWrite) {
                pumpRaster();
            }
        }
    }
    if (!childDone_) {
        kill(ends_.pid, SIGKILL);
        waitpid(ends_.pid, &childStatus_, 0);
        childDone_ = true;
    }
    closeFd(fifoWrite_);
    closeFd(streamFd_);
    closeFd(rasterFd_);
    closeFd(ends_.stdinWrite);
    closeFd(ends_.stdoutRead);
    if (stderrOut_ != STDERR_FILENO) {
        closeFd(stderrOut_);
    }

    std::fprintf(report_.file, "stream bytes=%llu valid=%s",
                 static_cast<unsigned long long>(streamBytes_),
                 printer.streamValid() ? "yes" : "no");
    if (!printer.streamValid()) {
        std::fprintf(report_.file, " error-at=%llu error=\"%s\"",
                     static_cast<unsigned long long>(printer.streamError().offset),
                     printer.streamError().message.c_str());
    }
    std::fprintf(report_.file, "\n");
    int status = 0;
    if (WIFEXITED(childStatus_)) {
        status = WEXITSTATUS(childStatus_);
        std::fprintf(report_.file, "filter exit=%d", status);
    } else {
        status = kExitSignalBase + WTERMSIG(childStatus_);
        std::fprintf(report_.file, "filter signal=%d", WTERMSIG(childStatus_));
    }
    if (sigtermAt_) {
        std::fprintf(report_.file, " ms-after-sigterm=%llu",
                     static_cast<unsigned long long>(exitAt_ - *sigtermAt_));
    }
    std::fprintf(report_.file, "%s\n", killed_ ? " killed=time-limit" : "");
    std::fflush(report_.file);
    return status;
}

std::string readText(const std::filesystem::path& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    ok = static_cast<bool>(in) || in.eof();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (const int done = parseArguments(argc, argv, args); done >= 0) {
        return done;
    }
    // The filter's end of a channel may go away at any time.
    signal(SIGPIPE, SIG_IGN);

    std::vector<vlemu::Fault> faults;
    vlemu::ScriptError error;
    for (const auto& file : args.faultFiles) {
        bool ok = false;
        const std::string script = readText(file, ok);
        if (!ok) {
            return usageError("cannot read the fault script " + file.string());
        }
        if (!vlemu::parseFaultScript(script, faults, error)) {
            return usageError(file.string() + ":" + std::to_string(error.line) + ": " +
                              error.message);
        }
    }
    for (const std::string& line : args.faultLines) {
        if (!vlemu::parseFaultScript(line, faults, error)) {
            return usageError("--fault \"" + line + "\": " + error.message);
        }
    }

    const vlemu::ModelDefaults defaults =
        vlemu::readModelDefaults(args.ppd, args.filter, args.options);
    vlemu::PrinterConfig config;
    config.printTimeMs = args.printTimeMs;
    config.seriesCode = args.series.value_or(defaults.seriesCode.value_or(0));
    config.modelCode = args.model.value_or(defaults.modelCode.value_or(0));
    config.bufferSize = args.bufferSize.value_or(defaults.bufferSize);
    config.decode.pinCount = defaults.pinCount;
    if (args.media) {
        config.media = *args.media;
    } else if (defaults.media) {
        config.media = *defaults.media;
    }

    Output report;
    Output log;
    if (!report.open(args.report ? std::optional<std::string>(args.report->string()) : std::nullopt,
                     stdout, stdout) ||
        !log.open(args.log, nullptr, stderr)) {
        return usageError("cannot write the report or the log");
    }

    vlemu::ChildSetup setup;
    setup.executable = args.filter;
    setup.stdinPipe = args.rasterOnStdin;
    setup.packetStream = args.packetStream;
    setup.pipeSize = args.pipeSize;
    setup.arguments = {args.printer, args.jobId, args.user, args.title, args.copies, args.options};
    if (!args.rasterOnStdin) {
        setup.arguments.push_back(args.raster.string());
    }
    std::string uriModel;
    for (char c : defaults.modelName) {
        uriModel += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    const std::string uri =
        args.deviceUri.value_or(args.fifo ? "DOZAVOD://Velmora/" + uriModel + "?serial=EMU0001"
                                          : "usb://Velmora/" + uriModel + "?serial=EMU0001");
    const char* path = std::getenv("PATH");
    const char* tmp = std::getenv("TMPDIR");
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
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(setup.environment, [&](const std::string& e) { return e.starts_with(name); });
        setup.environment.push_back(extra);
    }

    Emulator emulator(args, report, log);
    for (const std::string& note : defaults.notes) {
        emulator.log("model: " + note);
    }
    char codes[96];
    std::snprintf(codes, sizeof codes,
                  "printer: codes %02X/%02X, media %u/%u/%u, buffer %u bytes, print time %u ms",
                  config.seriesCode, config.modelCode, config.media.type, config.media.width,
                  config.media.length, config.bufferSize, config.printTimeMs);
    emulator.log(codes);
    emulator.log("device URI: " + uri);
    return emulator.run(config, std::move(faults), setup);
}
