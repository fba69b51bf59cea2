// The emulated printer: it takes the print stream as it arrives, keeps the
// pages it has received in its buffer, prints them one after another (a
// page takes the configured printing time), answers status requests and
// reports its phases on the back channel, and plays the faults of a script.
//
// It knows no clock and no descriptors: the caller passes the time (in
// milliseconds from the start of the run) to every call, calls advance() at
// nextDeadline(), reads the print stream only while acceptsData(), and
// carries out what the printer asks of its PrinterSink (send a reply, open
// the backend FIFO, signal the filter, log an event).
//
// Printer behaviour:
// - Each printed page (print command 0C or 1A) joins the queue. Printing a
//   page: a printing-phase change, the printing time, then printing
//   completed and an editing-phase change. A page counts as printed only
//   when it is completed.
// - A status request is answered at once with a reply carrying the codes,
//   the loaded medium and the bits of the errors that last.
// - An error sends an error reply; the page being printed, the queued ones
//   and the one being received are lost, and so is a page that begins while
//   the error lasts. Printing waits while an error or head cooling lasts.
// - With a buffer size, the printer holds at most that many raster data
//   bytes of a page (a monochrome or DCL line counts its data bytes, a zero
//   line 2): when they reach the size it stops reading, prints them
//   (printing phase, printing time, editing phase) and reads on. Data that
//   arrives while it is full, or that waits unread when it is ready again,
//   is a write the filter should have held back ("overflow", "early-write").
// - Initialize drops the queued pages that have not started printing.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vldecode/stream_decoder.h"
#include "vlprinter-emu/fault_script.h"
#include "vlprinter-emu/status_reply.h"

namespace vlemu {

struct PrinterConfig {
    std::uint8_t seriesCode = 0;
    std::uint8_t modelCode = 0;
    Media media;                      // loaded medium
    std::uint32_t printTimeMs = 500;  // per page, and per buffer printed
    std::uint32_t bufferSize = 0;     // raster data bytes; 0: no limit
    vldecode::DecodeOptions decode;   // how to read the stream
};

// How the page asked to be treated: the page kind of the RV print
// information (first page of a job or not); none for pages without it.
enum class StartKind : std::uint8_t { None, First, Next };

struct PrintedPage {
    std::uint32_t number = 0;    // 1, 2, ... in print order
    std::uint32_t received = 0;  // its place among the pages of the stream
    StartKind start = StartKind::None;
    std::uint32_t lines = 0;
    std::uint32_t lineBytes = 0;
    std::uint64_t dots = 0;
    std::uint64_t hash = 0;  // pageHash
    vldecode::Page page;
};

// FNV-1a (64 bits) of a page's dot rows, lineBytes each (blank rows as zero
// bytes): two pages with the same dots have the same hash.
std::uint64_t pageHash(const vldecode::Page& page);

// The hash as 16 lower-case hex digits.
std::string hashText(std::uint64_t hash);

const char* startKindName(StartKind kind);

class PrinterSink {
  public:
    virtual ~PrinterSink() = default;
    // Sends bytes on the back channel (a reply, or less for a short one).
    virtual void reply(std::span<const std::uint8_t> bytes) = 0;
    // The stream began with the backend FIFO's announcement.
    virtual void announcement(const std::string& path) = 0;
    virtual void terminateFilter() = 0;
    // Print-stream bytes written by the filter and not yet read.
    virtual std::size_t unreadInput() = 0;
    // One event, without time or newline.
    virtual void log(const std::string& line) = 0;
    virtual void printed(const PrintedPage& page) = 0;
};

class Printer {
  public:
    Printer(const PrinterConfig& config, std::vector<Fault> faults, PrinterSink& sink);

    // Bytes of the print stream, in order, at time `nowMs`.
    void receive(std::span<const std::uint8_t> bytes, std::uint64_t nowMs);
    // The filter closed the print stream.
    void endOfStream(std::uint64_t nowMs);
    // Moves the printer to `nowMs`: printing, faults that end.
    void advance(std::uint64_t nowMs);

    // Whether the printer reads the print stream now.
    bool acceptsData() const;
    // When advance() next has something to do; none while nothing is timed.
    std::optional<std::uint64_t> nextDeadline() const;
    // Pages wait to be printed, or one is printing.
    bool busy() const { return !jobs_.empty(); }

    const std::vector<PrintedPage>& printedPages() const { return printed_; }
    bool streamValid() const { return !decoder_.failed(); }
    const vldecode::DecodeError& streamError() const { return decoder_.error(); }

  private:
    // A fault that lasts, while it lasts.
    struct Active {
        const Fault* fault;
        std::uint64_t endMs;  // UINT64_MAX: to the end
    };
    // One print of the engine: a whole page, or a full buffer of one.
    struct Job {
        bool wholePage = true;
        std::uint32_t received = 0;
        std::optional<vldecode::Page> page;  // whole pages
        bool started = false;
        std::uint64_t remainingMs = 0;
    };

    void onCommand(const vldecode::Command& cmd, const vldecode::Page* page);
    void onPage(const vldecode::Page& page);
    void fire(TriggerKind kind, std::uint32_t page = 0, std::uint64_t pageBytes = 0);
    void start(const Fault& fault);
    void end(const Active& active);
    void startError(const Fault& fault);
    void dropJobs(const char* reason, bool startedToo);
    void answerRequest();
    void send(const ReplyFields& fields, const char* what);
    // Writes `bytes`, after the rest of a split reply when one waits.
    void write(std::span<const std::uint8_t> bytes);
    ReplyFields fields(StatusType type) const;
    ErrorBits activeErrors() const;
    bool lasting(FaultKind kind) const;
    bool engineRuns() const;
    void runEngine();
    void finishJob(Job& job);

    PrinterConfig config_;
    std::vector<Fault> faults_;
    std::vector<bool> fired_;
    PrinterSink& sink_;
    vldecode::StreamDecoder decoder_;
    std::uint64_t nowMs_ = 0;
    std::vector<Active> active_;
    std::deque<Job> jobs_;
    std::vector<PrintedPage> printed_;
    std::uint32_t receiving_ = 0;  // page whose data arrives now
    bool streamEnded_ = false;
    std::uint32_t lostPage_ = 0;  // the page an error caught while it was received
    bool sawRequest_ = false;
    std::uint32_t garbageLeft_ = 0;
    std::uint32_t shortLeft_ = 0;
    std::uint32_t splitLeft_ = 0;
    // The rest of a split reply, not yet written.
    std::vector<std::uint8_t> splitRest_;
    std::uint64_t noiseState_ = 0x9E3779B97F4A7C15u;
    std::uint64_t bufferedRaster_ = 0;  // raster bytes held of the page being received
    bool bufferFull_ = false;
    bool overflowLogged_ = false;
};

}  // namespace vlemu
