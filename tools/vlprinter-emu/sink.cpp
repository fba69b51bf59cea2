/*
 * Connects the Printer to real descriptors: the print stream it reads, the FIFO or back channel it
 * answers on, and the log and report files. takeStream() hands over the stream, readStream() then
 * passes one read at a time to the printer, and the printer calls back into log(), reply(),
 * announcement() and printed(). Log stamps and the times given to the printer come from one steady
 * clock started in the constructor, so they agree.
 */
#include "vlprinter-emu/sink.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vldecode/report.h"

namespace vlemu {

namespace {

constexpr std::size_t kReadPiece = 16384;
// Room for the largest single write of the filter (a chunk of a page spool
// file, or a full send buffer and the piece that did not fit).
constexpr std::size_t kPacketPiece = 8 * 1024 * 1024;

// Sets the descriptor to -1, so a second call does nothing and later checks see it closed.
void closeFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

EmulatorSink::EmulatorSink(SinkSetup setup)
    : setup_(std::move(setup)), start_(std::chrono::steady_clock::now()) {
    // In packet mode a read is logged as one write of the filter, so the buffer must hold the
    // largest one whole.
    readBuffer_.resize(setup_.packetStream ? kPacketPiece : kReadPiece);
}

EmulatorSink::~EmulatorSink() {
    closeFd(fifoWrite_);
    closeStream();
}

std::uint64_t EmulatorSink::nowMs() const {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start_)
                                          .count());
}

void EmulatorSink::writeLine(FILE* file, const std::string& line) {
    std::fprintf(file, "%s%s\n", setup_.linePrefix.c_str(), line.c_str());
    std::fflush(file);
}

void EmulatorSink::log(const std::string& line) {
    if (setup_.log == nullptr) {
        return;
    }
    const std::uint64_t t = nowMs();
    char stamp[32];
    // For 12345 ms the stamp reads 12.345, with the seconds padded to six places so that lines
    // align.
    std::snprintf(stamp, sizeof stamp, "%6llu.%03llu ", static_cast<unsigned long long>(t / 1000),
                  static_cast<unsigned long long>(t % 1000));
    writeLine(setup_.log, stamp + line);
}

void EmulatorSink::reportLine(const std::string& line) {
    writeLine(setup_.report, line);
}

void EmulatorSink::reply(std::span<const std::uint8_t> bytes) {
    // In FIFO mode nothing falls back to the back channel: replies made before the FIFO is open
    // are dropped and logged.
    const int fd = setup_.fifo ? fifoWrite_ : backChannel_;
    if (fd < 0) {
        log(setup_.fifo ? "reply dropped: the backend FIFO is not open"
                        : "reply dropped: the back channel is closed");
        return;
    }
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n != static_cast<ssize_t>(bytes.size())) {
        log(std::string("reply not delivered: ") +
            (n < 0 ? std::strerror(errno) : "the channel is full"));
    }
}

void EmulatorSink::announcement(const std::string& path) {
    if (!setup_.fifo) {
        log("announcement ignored: the carrier is the CUPS back channel");
        return;
    }
    if (fifoWrite_ >= 0) {
        log("announcement ignored: a FIFO is open already");
        return;
    }
    // Without O_NONBLOCK this would wait until the FIFO has a reader; with it, a missing reader
    // makes open() fail at once.
    fifoWrite_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifoWrite_ < 0) {
        log("cannot open the backend FIFO " + path + ": " + std::strerror(errno));
        return;
    }
    const ssize_t n = write(fifoWrite_, setup_.handshake.data(), setup_.handshake.size());
    log(n == static_cast<ssize_t>(setup_.handshake.size())
            ? "handshake: " + setup_.handshake
            : std::string("handshake not delivered: ") + std::strerror(errno));
}

// Gives 0 for a closed stream or a failed query, so the printer then reports no early write.
std::size_t EmulatorSink::unreadInput() {
    int n = 0;
    if (stream_ < 0 || ioctl(stream_, FIONREAD, &n) != 0 || n < 0) {
        return 0;
    }
    return static_cast<std::size_t>(n);
}

void EmulatorSink::printed(const PrintedPage& page) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "page %u received=%u start=%s lines=%u line-bytes=%u dots=%llu hash=%s",
                  page.number, page.received, startKindName(page.start), page.lines, page.lineBytes,
                  static_cast<unsigned long long>(page.dots), hashText(page.hash).c_str());
    reportLine(line);
    // The report line is out by now, so a page that cannot be drawn is logged and still reported.
    if (setup_.pngDir) {
        char name[32];
        std::snprintf(name, sizeof name, "page-%04u.png", page.number);
        std::string why;
        if (!vldecode::writePagePng(page.page, *setup_.pngDir / (setup_.pngPrefix + name), why)) {
            log("page " + std::to_string(page.number) + " not drawn: " + why);
        }
    }
}

// Takes ownership of both descriptors and closes the earlier pair. A negative copyFd means that no
// copy is saved.
void EmulatorSink::takeStream(int fd, int copyFd) {
    closeStream();
    stream_ = fd;
    streamCopy_ = copyFd;
}

void EmulatorSink::closeStream() {
    closeFd(stream_);
    closeFd(streamCopy_);
}

void EmulatorSink::readStream(Printer& printer) {
    const ssize_t n = read(stream_, readBuffer_.data(), readBuffer_.size());
    if (n < 0) {
        // Nothing to read yet, or a signal came: the stream stays open for the next call.
        if (errno == EAGAIN || errno == EINTR) {
            return;
        }
        log(std::string("print stream: ") + std::strerror(errno));
    }
    // End of file and a read error both end the stream for the printer.
    if (n <= 0) {
        closeFd(stream_);
        printer.endOfStream(nowMs());
        return;
    }
    const std::span<const std::uint8_t> bytes(readBuffer_.data(), static_cast<std::size_t>(n));
    if (setup_.packetStream) {
        // Logged before the count grows, so the offset is that of the first byte of this write.
        log("write of " + std::to_string(n) + " bytes at byte " + std::to_string(streamBytes_));
    }
    streamBytes_ += static_cast<std::uint64_t>(n);
    // A failed or partial write ends the copy, while the printer still gets the data.
    if (streamCopy_ >= 0 && write(streamCopy_, bytes.data(), bytes.size()) != n) {
        log("cannot save the print stream");
        closeFd(streamCopy_);
    }
    printer.receive(bytes, nowMs());
}

void EmulatorSink::logPrinter(const PrinterConfig& config, const std::vector<std::string>& notes,
                              const std::string& deviceUri) {
    for (const std::string& note : notes) {
        log("model: " + note);
    }
    char codes[128];
    std::snprintf(codes, sizeof codes,
                  "printer: codes %02X/%02X, media %u/%u/%u, buffer %u bytes, print time %u ms",
                  config.seriesCode, config.modelCode, config.media.type, config.media.width,
                  config.media.length, config.bufferSize, config.printTimeMs);
    log(codes);
    log("device URI: " + deviceUri);
}

void EmulatorSink::reportStream(const Printer& printer) {
    // Counts the bytes read, including those the printer ignored after a decoding error.
    std::string line = "stream bytes=" + std::to_string(streamBytes_) +
                       " valid=" + (printer.streamValid() ? "yes" : "no");
    if (!printer.streamValid()) {
        line += " error-at=" + std::to_string(printer.streamError().offset) + " error=\"" +
                printer.streamError().message + "\"";
    }
    reportLine(line);
}

}  // namespace vlemu
