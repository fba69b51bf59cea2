#include "vlprinter-emu/backend.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vlprinter-emu/backend_uri.h"
#include "vlprinter-emu/fault_script.h"
#include "vlprinter-emu/model_defaults.h"
#include "vlprinter-emu/printer.h"
#include "vlprinter-emu/sink.h"

namespace vlemu {

namespace {

// Exit statuses of a CUPS backend.
constexpr int kBackendOk = 0;
constexpr int kBackendFailed = 1;
constexpr int kBackendStop = 4;
// Where cupsd hands a backend the writing end of the back channel.
constexpr int kBackChannelFd = 3;
constexpr const char* kOutEnvironment = "VLPRINTER_EMU_OUT";

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

void error(const std::string& message) {
    std::fprintf(stderr, "ERROR: velmora-emu: %s\n", message.c_str());
}

// The writing end of the CUPS back channel, a pipe from cupsd, made
// non-blocking (a filter that reads no replies must not hold up the
// printer); -1 when there is none. Asked before the backend opens any file,
// which could take descriptor 3.
int backChannel() {
    struct stat info {};
    const int flags = fcntl(kBackChannelFd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || fstat(kBackChannelFd, &info) != 0 ||
        !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) ||
        fcntl(kBackChannelFd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return -1;
    }
    return kBackChannelFd;
}

class Backend final : public EmulatorSink {
  public:
    using EmulatorSink::EmulatorSink;

    // A sigterm fault is refused before the run: cupsd, not the printer,
    // signals the filter.
    void terminateFilter() override {}

    // Plays the printer until the stream has ended and nothing timed is
    // left to do.
    void run(Printer& printer) {
        for (;;) {
            printer.advance(nowMs());
            const bool reading = streamOpen() && printer.acceptsData();
            const auto deadline = printer.nextDeadline();
            if (!streamOpen() && !(printer.busy() && deadline)) {
                return;
            }
            pollfd p{reading ? streamFd() : -1, POLLIN, 0};
            int timeout = 1000;
            if (deadline) {
                const std::uint64_t now = nowMs();
                timeout = *deadline > now
                              ? static_cast<int>(std::min<std::uint64_t>(
                                    *deadline - now, static_cast<std::uint64_t>(timeout)))
                              : 0;
            }
            if (poll(&p, 1, timeout) < 0 && errno != EINTR) {
                log(std::string("poll: ") + std::strerror(errno));
                return;
            }
            if (reading && p.revents != 0) {
                readStream(printer);
            }
        }
    }
};

}  // namespace

int runBackend(int argc, char** argv) {
    if (argc == 1) {
        return kBackendOk;
    }
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return kBackendFailed;
    }
    const int channel = backChannel();
    const char* uriVariable = std::getenv("DEVICE_URI");
    const std::string uri = uriVariable != nullptr ? uriVariable : argv[0];
    BackendUri settings;
    std::string why;
    if (!parseBackendUri(uri, settings, why)) {
        error(why);
        return kBackendStop;
    }
    std::vector<Fault> faults;
    if (!loadFaults(settings.faultFiles, settings.faultLines, faults, why)) {
        error(why);
        return kBackendStop;
    }
    if (std::any_of(faults.begin(), faults.end(),
                    [](const Fault& f) { return f.kind == FaultKind::Sigterm; })) {
        error("a sigterm fault needs the standalone emulator; cancel the job instead");
        return kBackendStop;
    }
    const std::string jobId = argv[1];
    if (jobId.empty() || jobId.size() > 10 ||
        !std::all_of(jobId.begin(), jobId.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        error("the job-id \"" + jobId + "\" is not a number");
        return kBackendFailed;
    }

    const char* ppdVariable = std::getenv("PPD");
    const std::filesystem::path ppd = ppdVariable != nullptr ? ppdVariable : "";
    const ModelDefaults defaults = readModelDefaults(ppd, ppdFilterProgram(ppd), argv[5]);
    const PrinterConfig config = printerConfig(settings.printer, defaults);

    // The job's files, when a directory is named.
    std::optional<std::filesystem::path> out = settings.outDir;
    if (const char* variable = std::getenv(kOutEnvironment); !out && variable != nullptr) {
        out = variable;
    }
    File log;
    File report;
    int streamCopy = -1;
    const std::string base = "job-" + jobId;
    if (out) {
        const std::filesystem::path logPath = *out / (base + ".log");
        const std::filesystem::path reportPath = *out / (base + ".report");
        const std::filesystem::path streamPath = *out / (base + ".prn");
        log.reset(std::fopen(logPath.c_str(), "w"));
        report.reset(log ? std::fopen(reportPath.c_str(), "w") : nullptr);
        streamCopy =
            report ? open(streamPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
        if (streamCopy < 0) {
            error("cannot write the job's files in " + out->string() + ": " + std::strerror(errno));
            return kBackendFailed;
        }
    }

    // The print stream: the file, or what the filter writes.
    const bool fromFile = argc == 7;
    const int stream = fromFile ? open(argv[6], O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
    if (stream < 0) {
        error(std::string("cannot read ") + argv[6] + ": " + std::strerror(errno));
        if (streamCopy >= 0) {
            close(streamCopy);
        }
        return kBackendFailed;
    }
    // Like CUPS's own backends: printing from a filter, a cancel is the
    // filter's to carry out, and its cancel sequence is read to the end.
    if (!fromFile) {
        signal(SIGTERM, SIG_IGN);
    }
    signal(SIGPIPE, SIG_IGN);

    SinkSetup setup;
    setup.fifo = settings.fifo;
    setup.handshake = settings.printer.handshake;
    setup.report = report ? report.get() : stderr;
    setup.log = log ? log.get() : stderr;
    setup.linePrefix = out ? "" : "DEBUG: ";
    setup.pngDir = out;
    setup.pngPrefix = base + "-";
    Backend backend(std::move(setup));
    backend.takeStream(stream, streamCopy);
    backend.logPrinter(config, defaults.notes, uri);
    if (settings.oneWay) {
        backend.log("no back channel: a one-way printer (" + settings.device + ")");
    } else if (!settings.fifo) {
        backend.setBackChannel(channel);
        backend.log(channel >= 0 ? "back channel: descriptor 3"
                                 : "no back channel: descriptor 3 is not open for writing");
    }
    backend.log("job " + jobId + ": print stream from " +
                (fromFile ? std::string(argv[6]) : std::string("standard input")));

    Printer printer(config, std::move(faults), backend);
    backend.run(printer);
    backend.closeStream();
    backend.reportStream(printer);
    if (!printer.streamValid()) {
        error("the print stream is invalid at byte " +
              std::to_string(printer.streamError().offset) + ": " + printer.streamError().message);
        return kBackendFailed;
    }
    return kBackendOk;
}

}  // namespace vlemu
