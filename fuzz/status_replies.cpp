// Fuzz target: the printer's status replies, read from the printing system's
// back channel through every status wait of a bidirectional job, on the
// virtual clock (a wait of minutes takes moments): the first status of the
// job, the wait for no error, the page-end wait with its cooling wait, and
// the sender thread's watch over a blocked write.
//
// Input: a set-up byte (bits 0-1 the status dialect: 1 with the RV-316K's
// status codes, 2 with the LX-50's, none or 3; bits
// 2-3 the job's paper: 62 mm roll, 62 x 29 mm labels, 12 mm tape, a paper of
// no known name; bit 4 buffer-full printing; bit 5 the page-end time-out
// cancels the job), a byte of time-outs (bits 0-1 the connection time-out,
// bits 2-3 the page-end time-out: the model's default or 2, 10 or 60
// seconds), then the pieces of the back channel's byte stream, one after
// another. A piece is a byte below 80 and the 32 bytes of a reply (zeros past
// the end of the input), or a byte from 80 on for a piece of its low 5 bits'
// bytes (a fragment, noise, the rest of a cut reply; none: the printer hangs
// up). A piece whose byte has bit 6 set joins the read before it, as a pipe
// joins what was written apart. After the last one the printer hangs up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "command/cmd_table.h"
#include "job/canceled.h"
#include "job/thread_obj.h"
#include "status/back_channel.h"
#include "status/status_module.h"
#include "support/fake_clock.h"
#include "support/fake_printer.h"
#include "support/harness.h"
#include "transmission/status_wait.h"

namespace {

// A packet socket holds this many queued answers without blocking.
constexpr int kMaxReads = 128;
// Bytes of one queued answer: what one read of the filter takes at most (a
// packet socket drops the rest of a longer one).
constexpr std::size_t kMostReadBytes = 16 * vl::kReplyLength;
// What the socket holds without blocking, with room to spare.
constexpr std::size_t kMostQueuedBytes = 16384;

constexpr std::uint32_t kTimeOutsMs[] = {0, 2000, 10000, 60000};

struct Paper {
    const char* name;
    std::uint8_t mediaType;
    std::uint8_t widthMm;
    std::uint8_t lengthMm;
};
constexpr Paper kPapers[] = {
    {"DC06", 10, 62, 0},
    {"DC62x29", 11, 62, 29},
    {"12mm", 1, 12, 0},
    {"ZZ99", 10, 99, 0},
};

std::int64_t countRequest(TargetList, ThreadObj*) {
    return 3;
}

void expect(bool holds, const std::string& what) {
    if (!holds) {
        vlfuzz::fail(what);
    }
}

bool pageEnded(const JobInfomation& info) {
    return info.isPrintingPhase.load() != 0 && info.isPrintCompleted.load() != 0 &&
           info.isEditingPhase.load() != 0;
}

// The sender thread's body, run on this thread over a write that never ends:
// it returns once its time-out cancels the job.
void watchBlockedWrite(JobContext* jobCxt, bool bufferFull) {
    ThreadObj obj;
    obj.isRunning.store(1);
    obj.jobCxt.store(jobCxt);
    obj.isBufferFullPrinting.store(bufferFull ? 1 : 0);
    obj.isReadyForData.store(bufferFull ? 0 : 1);
    obj.isWriting.store(1);
    obj.writeCount.store(1);
    threadPrc(&obj);
    expect(isCanceled(), "the sender thread ended before its time-out canceled the job");
    expect(obj.errorCode.load() == vl::kStatusNone, "the sender thread ended holding an error");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vlfuzz::ByteReader in({data, size});
    const std::uint8_t setup = in.byte();
    const std::uint8_t timeOuts = in.byte();

    vltest::FakeClock clock;
    vltest::TestJob job;
    vltest::FakePrinter printer;
    JobContext* jobCxt = job.context();
    JobInfomation& info = job.info();
    constexpr std::uint32_t kDialects[] = {vl::kStatusDialect1, vl::kStatusDialect2, 0, 3};
    const bool lx = (setup & 3) == 1;
    jobCxt->seriseCode = lx ? 'L' : 'R';
    jobCxt->modelCode = lx ? '5' : 'K';
    const Paper& paper = kPapers[(setup >> 2) & 3];
    std::strcpy(info.paperInfo.paperName, paper.name);
    info.paperInfo.mediaType = paper.mediaType;
    info.paperInfo.mediaWidthMm = paper.widthMm;
    info.paperInfo.mediaLengthMm = paper.lengthMm;
    info.connectionTimeOut = kTimeOutsMs[timeOuts & 3];
    info.pageEndWaitTimeOut = kTimeOutsMs[(timeOuts >> 2) & 3];
    info.timeOutAction = (setup & 32) != 0 ? vl::kTimeOutActionCancel : 0;

    StatusModule& module = job.withStatusModule();
    module.printerStatusType = kDialects[setup & 3];
    CmdInfomation commands;
    commands.cmdStatusRequest = countRequest;
    jobCxt->cmdInfomation = &commands;

    std::vector<std::uint8_t> read;
    int reads = 0;
    std::size_t queued = 0;
    while (reads < kMaxReads && queued < kMostQueuedBytes && in.left() > 0) {
        const std::uint8_t kind = in.byte();
        const bool joins = (kind & 0x40) != 0 && !read.empty();
        if (!joins && !read.empty()) {
            queued += read.size();
            printer.send(read.data(), read.size());
            read.clear();
            ++reads;
        }
        if (kind < 0x80) {
            std::uint8_t reply[vl::kReplyLength] = {};
            const std::span<const std::uint8_t> bytes = in.take(sizeof reply);
            std::memcpy(reply, bytes.data(), bytes.size());
            read.insert(read.end(), reply, reply + sizeof reply);
        } else {
            const std::span<const std::uint8_t> bytes = in.take(kind & 0x1F);
            read.insert(read.end(), bytes.begin(), bytes.end());
            if (bytes.empty()) {
                // An empty read: the printer hung up.
                if (!read.empty()) {
                    printer.send(read.data(), read.size());
                    read.clear();
                    ++reads;
                }
                printer.send(nullptr, 0);
                ++reads;
            }
        }
        // One read takes at most what the filter asks for at a time.
        if (read.size() > kMostReadBytes) {
            read.resize(kMostReadBytes);
        }
    }
    if (!read.empty() && reads < kMaxReads) {
        printer.send(read.data(), read.size());
    }
    printer.hangUp();

    // The first status of the job, and the wait until the printer has no error.
    gCanceled.store(0);
    const std::uint32_t first = getPrinterStatus(jobCxt, 1);
    expect(first == vl::kResultOk || first == vl::kResultNoStatus,
           "first status: result " + std::to_string(first));
    std::uint32_t number = 0;
    analyseStatus(&module, &number);
    if (first == vl::kResultOk && number != vl::kStatusNone) {
        reportingSTATE(&module);
        const std::uint32_t waited = waitNoErr(jobCxt, 1);
        expect(waited == vl::kResultOk || waited == vl::kResultTimeOut,
               "wait for no error: result " + std::to_string(waited));
        expect((waited == vl::kResultTimeOut) == isCanceled(),
               "wait for no error: a time-out cancels the job, nothing else does");
        expect(waited != vl::kResultOk || module.errorNumber == vl::kStatusNone,
               "wait for no error ended on error " + std::to_string(module.errorNumber));
    }

    // The page-end wait.
    gCanceled.store(0);
    const std::uint32_t ended = waitEditPhase(jobCxt, &number);
    switch (ended) {
        case vl::kResultOk:
            expect(number == vl::kStatusNone && pageEnded(info),
                   "page-end wait succeeded without the page's three phases");
            break;
        case vl::kResultFailed:
            expect(number != vl::kStatusNone && number != vl::kErrorCooling &&
                       !vl::isPhaseEvent(number),
                   "page-end wait failed on status " + std::to_string(number));
            break;
        case vl::kResultTimeOut:
            expect(number == vl::kErrorCommunication, "page-end time-out without error 15");
            // The cooling wait's own time-out cancels in any case.
            expect(isCanceled() || info.timeOutAction != vl::kTimeOutActionCancel,
                   "page-end time-out: the model asks for a cancel that did not come");
            break;
        default:
            expect(false, "page-end wait: result " + std::to_string(ended));
    }

    // The sender thread over a write that the printer never takes.
    gCanceled.store(0);
    watchBlockedWrite(jobCxt, (setup & 16) != 0);

    gCanceled.store(0);
    info.statusModule = nullptr;
    jobCxt->cmdInfomation = nullptr;
    return 0;
}
