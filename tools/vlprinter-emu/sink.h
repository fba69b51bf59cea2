// The emulator program's side of the printer (vlemu::PrinterSink), the same
// in both of its modes: replies go to a back-channel descriptor or into the
// FIFO the print stream announces (after the handshake), events are logged
// with their times, printed pages are reported and drawn, and the print
// stream is read from a descriptor and kept when asked. Signalling the
// filter is the mode's own business.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vlprinter-emu/printer.h"

namespace vlemu {

struct SinkSetup {
    bool fifo = false;  // the carrier: the backend FIFO, else a descriptor
    std::string handshake;
    FILE* report = nullptr;  // borrowed; page lines and the outcome
    FILE* log = nullptr;     // borrowed; null: no log
    std::string linePrefix;  // before every report and log line
    std::optional<std::filesystem::path> pngDir;
    std::string pngPrefix;  // before "page-0001.png"
    bool packetStream = false;
};

class EmulatorSink : public PrinterSink {
  public:
    explicit EmulatorSink(SinkSetup setup);
    ~EmulatorSink() override;
    EmulatorSink(const EmulatorSink&) = delete;
    EmulatorSink& operator=(const EmulatorSink&) = delete;

    void reply(std::span<const std::uint8_t> bytes) override;
    void announcement(const std::string& path) override;
    std::size_t unreadInput() override;
    void log(const std::string& line) override;
    void printed(const PrintedPage& page) override;

    // The print stream comes from `fd` and, when `copyFd` is not -1, is
    // kept there as received; both are owned from here on.
    void takeStream(int fd, int copyFd);
    // Where replies go on the CUPS carrier (borrowed); -1: nowhere.
    void setBackChannel(int fd) { backChannel_ = fd; }
    bool streamOpen() const { return stream_ >= 0; }
    int streamFd() const { return stream_; }
    // Reads what the stream holds into the printer; at its end closes it and
    // tells the printer.
    void readStream(Printer& printer);
    // Closes the stream without reading on (the run is over).
    void closeStream();

    // Logs the printer the run plays.
    void logPrinter(const PrinterConfig& config, const std::vector<std::string>& notes,
                    const std::string& deviceUri);
    // One line of the report, newline added.
    void reportLine(const std::string& line);
    // The report's stream line: bytes, and whether the stream was valid.
    void reportStream(const Printer& printer);
    // Milliseconds since the sink was made.
    std::uint64_t nowMs() const;

  private:
    void writeLine(FILE* file, const std::string& line);

    SinkSetup setup_;
    std::chrono::steady_clock::time_point start_;
    int backChannel_ = -1;
    int fifoWrite_ = -1;
    int stream_ = -1;
    int streamCopy_ = -1;
    std::uint64_t streamBytes_ = 0;
    std::vector<std::uint8_t> readBuffer_;
};

}  // namespace vlemu
