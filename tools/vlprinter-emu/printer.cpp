/*
 * Turns the decoded print stream into timed print jobs and back-channel replies. receive() feeds
 * the decoder, whose callbacks onCommand() and onPage() answer requests, track the raster buffer
 * and queue jobs; runEngine() starts and finishes the job at the front. Scripted faults enter
 * through fire() and start(), stay in active_ while they last and leave through advance(); other
 * methods consult that list to decide whether to read, print or reply. Replies pass through
 * send(), which may spoil them, and write(), which keeps split ones in order.
 */
#include "vlprinter-emu/printer.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace vlemu {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// A zero raster line takes the place of two raster data bytes in the
// printer's buffer.
constexpr std::uint64_t kZeroLineBytes = 2;
constexpr std::size_t kShortReply = 16;
// How soon the rest of a split reply follows when no reply comes first, in
// milliseconds: well within the filter's patience for a begun reply.
constexpr std::uint64_t kSplitRestMs = 5;

std::string pageLabel(std::uint32_t received) {
    return "page " + std::to_string(received);
}

StartKind startKindOf(const vldecode::Page& page) {
    if (!page.start.printInfoRV) {
        return StartKind::None;
    }
    return page.start.printInfoRV->pageKind == 0 ? StartKind::First : StartKind::Next;
}

}  // namespace

// Xors a byte in before multiplying, which makes this the 1a variant; the product wraps modulo
// 2^64. The line width is not mixed in, so the same bytes cut into rows of another width hash
// alike.
std::uint64_t pageHash(const vldecode::Page& page) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::uint8_t b : page.bitmap()) {
        hash ^= b;
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::string hashText(std::uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

const char* startKindName(StartKind kind) {
    switch (kind) {
        case StartKind::First:
            return "first";
        case StartKind::Next:
            return "next";
        case StartKind::None:
            break;
    }
    return "none";
}

// Active entries point into faults_, so that vector must not change after construction. The sink
// is kept by reference and must outlive the printer.
Printer::Printer(const PrinterConfig& config, std::vector<Fault> faults, PrinterSink& sink)
    : config_(config),
      faults_(std::move(faults)),
      fired_(faults_.size(), false),
      sink_(sink),
      decoder_(config.decode) {
    decoder_.onCommand(
        [this](const vldecode::Command& cmd, const vldecode::Page* page) { onCommand(cmd, page); });
    decoder_.onPage([this](const vldecode::Page& page) { onPage(page); });
    // Start faults begin at time 0 while the constructor still runs, so the sink must be ready for
    // log lines and replies by then.
    fire(TriggerKind::Start);
}

// After a decoding error further bytes are ignored, but time still advances and queued pages still
// print.
void Printer::receive(std::span<const std::uint8_t> bytes, std::uint64_t nowMs) {
    advance(nowMs);
    if (decoder_.failed()) {
        return;
    }
    if (!decoder_.feed(bytes)) {
        sink_.log("stream invalid at byte " + std::to_string(decoder_.error().offset) + ": " +
                  decoder_.error().message);
    }
    // onCommand() queues a full buffer without starting its print; this call does that.
    runEngine();
}

void Printer::endOfStream(std::uint64_t nowMs) {
    advance(nowMs);
    if (streamEnded_) {
        return;
    }
    streamEnded_ = true;
    sink_.log("print stream closed after " + std::to_string(decoder_.totals().bytes) + " bytes");
    if (!decoder_.failed() && !decoder_.finish()) {
        sink_.log("stream invalid at byte " + std::to_string(decoder_.error().offset) + ": " +
                  decoder_.error().message);
    }
}

// Printing time is credited before faults are ended, so an interval that began in head cooling
// does not shorten a waiting job. The engine runs last, when the faults that are over no longer
// hold it.
void Printer::advance(std::uint64_t nowMs) {
    const std::uint64_t elapsed = nowMs > nowMs_ ? nowMs - nowMs_ : 0;
    nowMs_ = std::max(nowMs_, nowMs);
    // Time must have moved, or this call could send the rest in the same millisecond as the first
    // part.
    if (!splitRest_.empty() && elapsed > 0) {
        write({});
    }
    if (engineRuns() && jobs_.front().started) {
        Job& job = jobs_.front();
        // Capped so that the unsigned count stops at 0: with 200 ms left and 350 elapsed, the job
        // ends and the extra 150 ms are not credited to the next one.
        job.remainingMs -= std::min(elapsed, job.remainingMs);
    }
    // Faults that are over, earliest first.
    for (;;) {
        // The order matters when a late call finds several faults over. With silence ending at 700
        // and cooling at 800, a call at 900 lifts the silence first, so the notice that cooling
        // has finished goes out.
        auto due = active_.end();
        for (auto it = active_.begin(); it != active_.end(); ++it) {
            if (it->endMs <= nowMs_ && (due == active_.end() || it->endMs < due->endMs)) {
                due = it;
            }
        }
        if (due == active_.end()) {
            break;
        }
        const Active ended = *due;
        active_.erase(due);
        end(ended);
    }
    runEngine();
}

bool Printer::acceptsData() const {
    if (streamEnded_ || bufferFull_ || lasting(FaultKind::Stall) || lasting(FaultKind::Cooling)) {
        return false;
    }
    return std::none_of(active_.begin(), active_.end(), [](const Active& a) {
        return a.fault->kind == FaultKind::Error && a.fault->block;
    });
}

// Job time is relative to nowMs_, so ask again after each call that moves time or brings data. At
// 1000, with 300 ms left to print and a fault ending at 1200, the answer is 1200.
std::optional<std::uint64_t> Printer::nextDeadline() const {
    std::uint64_t next = kNever;
    for (const Active& a : active_) {
        next = std::min(next, a.endMs);
    }
    if (engineRuns()) {
        next = std::min(next, nowMs_ + jobs_.front().remainingMs);
    }
    if (!splitRest_.empty()) {
        next = std::min(next, nowMs_ + kSplitRestMs);
    }
    if (next == kNever) {
        return std::nullopt;
    }
    return next;
}

void Printer::onCommand(const vldecode::Command& cmd, const vldecode::Page* page) {
    using vldecode::CommandKind;
    if (page != nullptr && page->number != receiving_) {
        receiving_ = page->number;
        sink_.log("receiving " + pageLabel(page->number) + " from byte " +
                  std::to_string(page->offset));
        // A page that begins while an error lasts is not taken.
        if (activeErrors().any()) {
            lostPage_ = page->number;
        }
    }
    switch (cmd.kind) {
        case CommandKind::Announcement: {
            const std::string path(cmd.data.begin(), cmd.data.end());
            sink_.log("back-channel announcement: " + path);
            sink_.announcement(path);
            break;
        }
        case CommandKind::Invalid:
            sink_.log("null bytes: " + std::to_string(cmd.size));
            break;
        case CommandKind::Initialize:
            sink_.log("initialize");
            dropJobs("initialize", false);
            break;
        case CommandKind::StatusRequest:
            sink_.log("status request");
            // The fault starts before the answer is built, so the first reply already shows its
            // error bits or medium, or comes out garbled, short or split.
            if (!sawRequest_) {
                sawRequest_ = true;
                fire(TriggerKind::FirstRequest);
            }
            answerRequest();
            break;
        case CommandKind::ZeroRaster:
        case CommandKind::RasterMonochrome:
        case CommandKind::RasterDCL: {
            // Leaves just the switch: the PageReceiving trigger below still sees the command.
            if (config_.bufferSize == 0 || page == nullptr || page->number == lostPage_) {
                break;
            }
            if (bufferFull_ && !overflowLogged_) {
                overflowLogged_ = true;
                sink_.log("overflow: raster data of " + pageLabel(page->number) +
                          " while the buffer is full");
            }
            // A line is counted whole, so the total may pass the size: with 1000 bytes allowed and
            // 990 held, a line of 20 gives 1010 and fills the buffer.
            bufferedRaster_ +=
                cmd.kind == CommandKind::ZeroRaster ? kZeroLineBytes : cmd.data.size();
            if (!bufferFull_ && bufferedRaster_ >= config_.bufferSize) {
                bufferFull_ = true;
                sink_.log("buffer full: " + std::to_string(bufferedRaster_) + " raster bytes of " +
                          pageLabel(page->number) + ", up to byte " +
                          std::to_string(cmd.offset + cmd.size));
                Job job;
                job.wholePage = false;
                job.received = page->number;
                jobs_.push_back(std::move(job));
            }
            break;
        }
        default:
            break;
    }
    if (page != nullptr) {
        // Counts from the start of the page to the end of this command: a page at byte 900 and a
        // command of 50 bytes at 1000 give 150.
        fire(TriggerKind::PageReceiving, page->number, cmd.offset + cmd.size - page->offset);
    }
}

void Printer::onPage(const vldecode::Page& page) {
    const std::string lines = std::to_string(page.lines()) + " lines";
    if (!page.printed) {
        sink_.log(pageLabel(page.number) + " cut short by initialize after " + lines);
        return;
    }
    if (page.number == lostPage_) {
        sink_.log(pageLabel(page.number) + " lost: it was being received during an error");
        return;
    }
    sink_.log(pageLabel(page.number) + " received: start " + startKindName(startKindOf(page)) +
              ", " + lines);
    // The next page counts from zero. bufferFull_ is left alone, since a print of the full buffer
    // may still be queued.
    bufferedRaster_ = 0;
    Job job;
    job.received = page.number;
    job.page = page;
    jobs_.push_back(std::move(job));
    runEngine();
}

// Starts the faults that wait for this event, in the order of faults_. Marking them in fired_
// makes a fault start at most once. The byte threshold is a minimum, because a command need not
// end exactly on it.
void Printer::fire(TriggerKind kind, std::uint32_t page, std::uint64_t pageBytes) {
    for (std::size_t i = 0; i < faults_.size(); ++i) {
        const Trigger& when = faults_[i].when;
        if (fired_[i] || when.kind != kind) {
            continue;
        }
        const bool pageKind =
            kind == TriggerKind::PageReceiving || kind == TriggerKind::PagePrinting;
        if (pageKind && when.page != page) {
            continue;
        }
        if (kind == TriggerKind::PageReceiving && pageBytes < when.afterBytes) {
            continue;
        }
        fired_[i] = true;
        start(faults_[i]);
    }
}

void Printer::start(const Fault& fault) {
    sink_.log("fault (line " + std::to_string(fault.line) + "): " + fault.text);
    // A duration of 0 ends at the current time, so the next advance() removes the fault.
    const std::uint64_t endMs =
        fault.durationMs == kForever ? kNever : nowMs_ + std::uint64_t{fault.durationMs};
    switch (fault.kind) {
        case FaultKind::Error:
            active_.push_back({&fault, endMs});
            startError(fault);
            break;
        case FaultKind::Cooling: {
            active_.push_back({&fault, endMs});
            ReplyFields notice = fields(StatusType::Notification);
            notice.notification = kCoolingStarted;
            send(notice, "cooling started");
            break;
        }
        case FaultKind::Media:
        case FaultKind::Stall:
        case FaultKind::Silent:
            active_.push_back({&fault, endMs});
            break;
        case FaultKind::Garbage:
            garbageLeft_ += fault.count;
            break;
        case FaultKind::Short:
            shortLeft_ += fault.count;
            break;
        case FaultKind::Split:
            splitLeft_ += fault.count;
            break;
        case FaultKind::Sigterm:
            sink_.terminateFilter();
            break;
    }
}

void Printer::end(const Active& active) {
    sink_.log("fault over (line " + std::to_string(active.fault->line) +
              "): " + active.fault->text);
    if (active.fault->kind == FaultKind::Cooling) {
        ReplyFields notice = fields(StatusType::Notification);
        notice.notification = kCoolingFinished;
        send(notice, "cooling finished");
    }
}

// Expects the fault in active_ already, so that the error reply carries its bits. The started job
// is lost with the queue, and the open page is marked in lostPage_ so that onPage() will not queue
// it.
void Printer::startError(const Fault& fault) {
    // An error present when a status request comes is told by its reply;
    // one that comes up later is told at once.
    if (fault.when.kind != TriggerKind::FirstRequest) {
        send(fields(StatusType::Error), "error");
    }
    dropJobs("error", true);
    if (const vldecode::Page* open = decoder_.openPage()) {
        lostPage_ = open->number;
    }
    bufferedRaster_ = 0;
    bufferFull_ = false;
}

// Dropping a buffer print also frees the buffer; otherwise acceptsData() would stay false with no
// job left to clear the flag.
void Printer::dropJobs(const char* reason, bool startedToo) {
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->started && !startedToo) {
            ++it;
            continue;
        }
        if (it->wholePage) {
            sink_.log(pageLabel(it->received) + " lost (" + reason + ")");
        } else {
            sink_.log("buffer of " + pageLabel(it->received) + " lost (" + reason + ")");
            bufferFull_ = false;
            bufferedRaster_ = 0;
        }
        it = jobs_.erase(it);
    }
}

void Printer::answerRequest() {
    send(fields(StatusType::Reply), "status reply");
}

ReplyFields Printer::fields(StatusType type) const {
    ReplyFields f;
    f.seriesCode = config_.seriesCode;
    f.modelCode = config_.modelCode;
    f.errors = activeErrors();
    f.media = config_.media;
    // New faults go to the end of the list, so of several media faults the latest started wins;
    // when it ends, the earlier one shows again.
    for (const Active& a : active_) {
        if (a.fault->kind == FaultKind::Media) {
            f.media = a.fault->media;
        }
    }
    f.type = type;
    return f;
}

ErrorBits Printer::activeErrors() const {
    ErrorBits bits;
    for (const Active& a : active_) {
        if (a.fault->kind == FaultKind::Error) {
            bits |= a.fault->errors;
        }
    }
    return bits;
}

bool Printer::lasting(FaultKind kind) const {
    return std::any_of(active_.begin(), active_.end(),
                       [kind](const Active& a) { return a.fault->kind == kind; });
}

// Tries the reply faults in a fixed order: silence, garbage, short, split. Silence uses up no
// count, and a reply spends at most one, so a short reply due together with one garbage reply
// comes after it.
void Printer::send(const ReplyFields& f, const char* what) {
    ReplyBytes reply = buildReply(f);
    if (lasting(FaultKind::Silent)) {
        sink_.log(std::string("silent: no ") + what);
        return;
    }
    if (garbageLeft_ > 0) {
        --garbageLeft_;
        // Xorshift steps from a fixed seed, so the same sequence of replies gets the same noise.
        // The state must not be 0, since these steps would leave it at 0.
        for (std::uint8_t& b : reply) {
            noiseState_ ^= noiseState_ << 13;
            noiseState_ ^= noiseState_ >> 7;
            noiseState_ ^= noiseState_ << 17;
            b = static_cast<std::uint8_t>(noiseState_ >> 24);
        }
        sink_.log(std::string("garbage instead of ") + what + ": " +
                  hexBytes(reply.data(), reply.size()));
        write(reply);
        return;
    }
    if (shortLeft_ > 0) {
        --shortLeft_;
        sink_.log(std::string("short ") + what + ": " + hexBytes(reply.data(), kShortReply));
        write(std::span<const std::uint8_t>(reply.data(), kShortReply));
        return;
    }
    sink_.log(std::string(what) + ": " + hexBytes(reply.data(), reply.size()));
    if (splitLeft_ > 0) {
        --splitLeft_;
        noiseState_ ^= noiseState_ << 13;
        noiseState_ ^= noiseState_ >> 7;
        noiseState_ ^= noiseState_ << 17;
        // Leaves at least one byte on both sides: for a reply of n bytes the remainder is 0 to
        // n-2, so the cut is 1 to n-1.
        const std::size_t cut = 1 + (noiseState_ >> 24) % (reply.size() - 1);
        sink_.log("split after byte " + std::to_string(cut));
        // Written before splitRest_ is set, or write() would put the new rest in front of its own
        // beginning.
        write(std::span<const std::uint8_t>(reply.data(), cut));
        splitRest_.assign(reply.begin() + static_cast<std::ptrdiff_t>(cut), reply.end());
        return;
    }
    write(reply);
}

// Joins a waiting rest and the new bytes into one sink call, keeping their order. advance() passes
// no bytes to send the rest alone.
void Printer::write(std::span<const std::uint8_t> bytes) {
    if (splitRest_.empty()) {
        sink_.reply(bytes);
        return;
    }
    std::vector<std::uint8_t> joined = std::move(splitRest_);
    splitRest_.clear();
    joined.insert(joined.end(), bytes.begin(), bytes.end());
    sink_.reply(joined);
}

bool Printer::engineRuns() const {
    return !jobs_.empty() && !activeErrors().any() && !lasting(FaultKind::Cooling);
}

// Goes on until the front job still needs time or the engine may not run. With a printing time of
// 500, two pages queued at 100 finish at 600 and 1100 if advance() comes on time; with 0, both
// finish within one call.
void Printer::runEngine() {
    while (engineRuns()) {
        Job& job = jobs_.front();
        if (!job.started) {
            job.started = true;
            job.remainingMs = config_.printTimeMs;
            // Copied because fire() below can remove the job and leave the reference dangling.
            const std::uint32_t received = job.received;
            sink_.log(job.wholePage ? "printing " + pageLabel(received)
                                    : "printing the buffer of " + pageLabel(received));
            ReplyFields phase = fields(StatusType::PhaseChange);
            phase.phase = Phase::Printing;
            send(phase, "printing phase");
            // May start an error, which empties the queue.
            fire(TriggerKind::PagePrinting, received);
            continue;
        }
        if (job.remainingMs > 0) {
            break;
        }
        Job done = std::move(jobs_.front());
        jobs_.pop_front();
        finishJob(done);
    }
}

// A buffer print ends with an editing phase but no completed notice, and adds nothing to printed_,
// since it is just part of a page.
void Printer::finishJob(Job& job) {
    ReplyFields editing = fields(StatusType::PhaseChange);
    editing.phase = Phase::Editing;
    if (!job.wholePage) {
        if (const std::size_t unread = sink_.unreadInput(); unread > 0) {
            sink_.log("early-write: " + std::to_string(unread) +
                      " bytes wait unread while the buffer of " + pageLabel(job.received) +
                      " is printed");
        }
        sink_.log("buffer of " + pageLabel(job.received) + " printed");
        bufferedRaster_ = 0;
        bufferFull_ = false;
        overflowLogged_ = false;
        send(editing, "editing phase");
        return;
    }
    PrintedPage printed;
    printed.number = static_cast<std::uint32_t>(printed_.size() + 1);
    printed.received = job.received;
    printed.start = startKindOf(*job.page);
    printed.lines = static_cast<std::uint32_t>(job.page->lines());
    printed.lineBytes = job.page->lineBytes;
    printed.dots = job.page->dots();
    printed.hash = pageHash(*job.page);
    // Moved last: the start kind, the line and dot counts and the hash are read from the page
    // first.
    printed.page = std::move(*job.page);
    printed_.push_back(std::move(printed));
    const PrintedPage& p = printed_.back();
    sink_.log("printed " + std::to_string(p.number) + ": " + pageLabel(p.received) + ", start " +
              startKindName(p.start) + ", " + std::to_string(p.lines) + " lines, " +
              std::to_string(p.dots) + " dots, hash " + hashText(p.hash));
    sink_.printed(p);
    send(fields(StatusType::Completed), "printing completed");
    send(editing, "editing phase");
}

}  // namespace vlemu
