/*
 * Sets up one process in which the filter's job code can run again and again on fuzz input, and
 * aborts when a check does not hold. A static state is filled once by prepareProcess; the model
 * getters, the spool listing and the output check read it through prepared(), which aborts if that
 * step was left out. A job's context is built from a raster in a memory file, then the job's
 * standard output goes through a pipe to a second thread that decodes it while the job still
 * writes. Both threads share gCanceled, with which the reader stops a job that writes too much.
 */
#include "support/harness.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "diagnostics/debug_mode.h"
#include "driver/job_loop.h"
#include "job/canceled.h"
#include "settings/cf_utility.h"
#include "settings/init_context.h"
#include "settings/job_context.h"
#include "support/support.h"
#include "support/test_model.h"
#include "vldecode/stream_decoder.h"

namespace vlfuzz {

namespace fs = std::filesystem;

namespace {

// Set by prepareProcess.
struct Process {
    std::optional<vltest::TempDir> work;
    fs::path spoolDir;
    // Stays -1 until prepareProcess opens /dev/null, so it doubles as the mark that the process
    // has been prepared.
    int devNull = -1;
    Model rv316k;
    Model lx50;
    Model madeUpRv;
    Model madeUpLx;
};

Process& process() {
    // Built on first use, so it does not depend on the order in which static objects of other
    // files are initialised.
    static Process state;
    return state;
}

const Process& prepared() {
    const Process& state = process();
    if (state.devNull < 0) {
        fail("prepareProcess() was not called");
    }
    return state;
}

void writeOrFail(const fs::path& path, const std::string& text) {
    if (!vltest::writeFile(path, text)) {
        fail("cannot write " + path.string());
    }
}

// The made-up models share their papers and PPD; see harness.h.
Model makeModel(const fs::path& dir, bool lx) {
    std::vector<std::string> commands = {"cmdInvalid",    "cmdPrint",  "cmdPrintFeeding",
                                         "cmdInitialize", "cmdMode",   "cmdCutLabel",
                                         "cmdSetMargin",  "cmdExtMode"};
    if (lx) {
        commands.insert(commands.end(), {"cmdPrintInfoLX", "cmdRasterDCL", "cmdPrintMode"});
    } else {
        commands.insert(commands.end(), {"cmdPrintInfoRV", "cmdRasterMonochrome", "cmdZeroRaster",
                                         "cmdChangeMode", "cmdCompressionMode"});
    }
    vltest::PrinterInfoXml info;
    info.strings("CommandList", commands)
        .papers({vltest::paperT16(), vltest::paperL16(), vltest::paperW32()})
        .integer("NullDataSize", 4)
        .integer("ModeMask", 0xC0)
        .integer("ExtModeMask", 0x5D)
        .integer("MirrorPrintingMethod", lx ? 0 : 1)
        .integer("PrinterStatusType", lx ? 2 : 1)
        .integer("PrinterTapeType", lx ? 2 : 1)
        .integer("PinCount", 32)
        .integer("RasterDataByte", 4);
    Model model;
    model.printerInfo = dir / (lx ? "printerInfo-lx.xml" : "printerInfo-rv.xml");
    writeOrFail(model.printerInfo, info.text());

    vltest::TestPpd ppd;
    ppd.modelName = "Velmora RV-FUZZ";
    ppd.sizes = {{"T16", {16, 20}}, {"L16", {16, 10}}, {"W32", {32, 20}}, {"X99", {99, 20}}};
    ppd.defaultPageSize = "T16";
    ppd.extra = {"*VlMinTapeLength: \"5\"", "*VlMaxTapeLength: \"500\"", "*VlMinMargin: \"1\"",
                 "*VlMaxMargin: \"25\"",    "*VlMinCutLabel: \"1\"",     "*VlMaxCutLabel: \"99\""};
    // The RV and LX calls write this same path. The PPD text does not depend on lx, so the second
    // write leaves the same content; a setting that differs by model would need a file name of its
    // own.
    model.ppd = dir / "made-up.ppd";
    writeOrFail(model.ppd, ppd.text());
    return model;
}

Model shipped(const char* name, const char* ppd) {
    // Puts the paths together without looking at the files, so a missing one does not show here
    // but when a job uses the model.
    Model model;
    model.printerInfo = fs::path(VL_SOURCE_DIR) / "resources" / name / "Resources/printerInfo.xml";
    model.ppd = fs::path(VL_BINARY_DIR) / "ppd" / ppd;
    return model;
}

// Decides the debug mode on an empty base directory, so that it is off for
// the process whatever marker directories exist on the machine: diagnostics
// would send the jobs differently.
void decideDebugModeOff() {
    const vltest::TempDir empty;
    vl::setSharedDirForTesting(empty.path().c_str());
    const std::uint32_t mode = getDebugMode();
    // Put back before `empty` goes out of scope, so that later lookups do not depend on this local
    // directory.
    vl::setSharedDirForTesting(nullptr);
    if (mode != kDebugModeOff) {
        fail("diagnostics are on in an empty base directory");
    }
}

// Standard output of a job: a pipe whose reader decodes the stream as the
// printer would (when there are options to decode it with), until the output
// budget is spent; then the job is canceled and the rest only drained.
class OutputCheck {
  public:
    explicit OutputCheck(const std::optional<vldecode::DecodeOptions>& options)
        : decoder_(options.value_or(vldecode::DecodeOptions{})), decode_(options.has_value()) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0 || dup2(fds[1], 1) < 0) {
            fail("cannot place a pipe on standard output");
        }
        // Descriptor 1 must be the one write end left: while another stays open, the reader gets
        // no end of file and the join in finish() hangs.
        close(fds[1]);
        readFd_ = fds[0];
        // Started last, when all members are initialised: read() uses the decoder and the
        // counters, which are declared after reader_ and so get their values after it.
        reader_ = std::thread([this] { read(); });
    }
    ~OutputCheck() {
        // Still joinable means that finish() has not run. Destroying a joinable std::thread would
        // terminate the process, so the stream is ended and checked here, with no outcome to fill.
        if (reader_.joinable()) {
            finish(nullptr);
        }
    }
    OutputCheck(const OutputCheck&) = delete;
    OutputCheck& operator=(const OutputCheck&) = delete;

    // Ends the stream (descriptor 1 back on /dev/null), waits for the reader
    // and fails when what arrived within the budget is not a valid stream.
    void finish(JobOutcome* outcome) {
        // Replacing descriptor 1 closes the pipe's last write end. The reader then drains what is
        // still in the pipe, reads 0 and returns, so this has to come before the join.
        dup2(prepared().devNull, 1);
        reader_.join();
        close(readFd_);
        // The counters and the decoder have no lock; they belong to the reader until the join and
        // may be read here only after it.
        if (outcome != nullptr) {
            outcome->bytes = bytes_;
            outcome->overBudget = overBudget_;
            outcome->printedPages = decoder_.totals().printedPages;
        }
        // A stream cut off at the budget has no proper end, so the decoder is not asked to check
        // one. An error it met in the bytes before the cut is still reported below.
        if (decode_ && !overBudget_ && !decoder_.failed()) {
            decoder_.finish();
        }
        if (decoder_.failed()) {
            fail("the printer stream is not valid at byte " +
                 std::to_string(decoder_.error().offset) + ": " + decoder_.error().message);
        }
    }

  private:
    void read() {
        std::vector<std::uint8_t> buffer(1 << 16);
        for (;;) {
            const ssize_t got = ::read(readFd_, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return;
            }
            bytes_ += static_cast<std::uint64_t>(got);
            // Reading goes on although the bytes are dropped: with a full pipe the job would block
            // in its write and not get to see the cancel flag.
            if (overBudget_) {
                continue;
            }
            // The limit itself is allowed: 16 full reads of 65536 bytes make 1048576 and are all
            // decoded. The read that brings the next byte sets the flag, and no part of that read
            // reaches the decoder.
            if (bytes_ > kOutputBudget) {
                overBudget_ = true;
                gCanceled.store(1);
                continue;
            }
            if (decode_ && !decoder_.failed()) {
                decoder_.feed(std::span(buffer.data(), static_cast<std::size_t>(got)));
            }
        }
    }

    int readFd_ = -1;
    std::thread reader_;
    vldecode::StreamDecoder decoder_;
    bool decode_;
    std::uint64_t bytes_ = 0;
    bool overBudget_ = false;
};

// How the printer reads the job's stream: PackBits from the start when the
// job compresses and the model has no command that says so, divide bytes
// checked for the model's head. None when the model's command list cannot
// end every page (a print and a print-and-feed command) or carry its lines
// (a raster line command): the filter leaves unlisted commands out, so its
// stream is then not one the printer can print, and only the job's other
// checks apply.
std::optional<vldecode::DecodeOptions> decodeOptionsFor(const JobContext* jobCxt) {
    vldecode::DecodeOptions options;
    PrinterInfo info = nullptr;
    // Without a context the default options are returned, not nullopt, so whatever a refused job
    // writes is still decoded.
    if (jobCxt == nullptr || !jobCxtGetPrinterInfo(jobCxt, &info) || info == nullptr) {
        return options;
    }
    PlistRef commands = nullptr;
    CFUtility_DictGetCFArray(info, "CommandList", &commands);
    const auto listed = [commands](const char* name) {
        for (std::size_t i = 0; i < vl::plistArrayCount(commands); ++i) {
            if (vl::plistStringEquals(vl::plistArrayElement(commands, i), name)) {
                return true;
            }
        }
        return false;
    };
    if (!listed("cmdPrint") || !listed("cmdPrintFeeding") ||
        !(listed("cmdRasterDCL") || listed("cmdRasterMonochrome"))) {
        return std::nullopt;
    }
    std::int32_t startPrinting = 0;
    const bool compresses = jobCxtGetStartPrinting(jobCxt, &startPrinting) && startPrinting != 1;
    // For a job with a start value of 0, the made-up LX model, which does not list
    // cmdCompressionMode, is decoded as PackBits from the first byte; the made-up RV model lists
    // it, so decoding starts uncompressed.
    options.compressed = compresses && !listed("cmdCompressionMode");
    CFUtility_DictGetUInt32(info, "PinCount", &options.pinCount);
    return options;
}

void expectNoSpoolFiles() {
    std::string left;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(prepared().spoolDir, ec)) {
        left += " " + entry.path().filename().string();
    }
    // The error code covers opening the directory. On failure the iterator equals the end and the
    // loop is skipped, which without this test would look like an empty directory.
    if (ec) {
        fail("cannot list the spool directory: " + ec.message());
    }
    if (!left.empty()) {
        fail("spool files left behind:" + left);
    }
}

}  // namespace

void fail(const std::string& why) {
    std::fprintf(stderr, "FUZZ FINDING: %s\n", why.c_str());
    // Aborting runs no destructors and throws nothing, so this may be called from a destructor, as
    // ~OutputCheck does through finish().
    std::abort();
}

void prepareProcess() {
    Process& state = process();
    if (state.devNull >= 0) {
        return;
    }
    decideDebugModeOff();
    state.devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (state.devNull < 0 || dup2(state.devNull, 1) < 0) {
        fail("cannot open /dev/null");
    }
    std::signal(SIGPIPE, SIG_IGN);
    unsetenv("DEVICE_URI");
    unsetenv("SOFTWARE");
    state.work.emplace();
    state.spoolDir = state.work->path() / "spool";
    fs::create_directory(state.spoolDir);
    setenv("TMPDIR", state.spoolDir.c_str(), 1);
    state.rv316k = shipped("RV-316K", "velmora-rv-316k.ppd");
    state.lx50 = shipped("LX-50", "velmora-lx-50.ppd");
    state.madeUpRv = makeModel(state.work->path(), false);
    state.madeUpLx = makeModel(state.work->path(), true);
}

const fs::path& workDir() {
    return prepared().work->path();
}

MemoryFile::MemoryFile(std::span<const std::uint8_t> bytes) {
    fd_ = memfd_create("vlfuzz", MFD_CLOEXEC);
    if (fd_ < 0) {
        fail("memfd_create failed");
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        // A write may take fewer bytes than asked, hence the loop; a result of 0 counts as failure
        // because it would repeat without progress. Empty input skips the loop and leaves an empty
        // file.
        if (n <= 0) {
            fail("cannot fill a memory file");
        }
        done += static_cast<std::size_t>(n);
    }
    // The writes moved the offset to the end, where a reader of this descriptor would get nothing.
    lseek(fd_, 0, SEEK_SET);
}

MemoryFile::~MemoryFile() {
    close(fd_);
}

fs::path MemoryFile::path() const {
    // Holds within this process and while this object lives. Opening the path gives a descriptor
    // with its own offset, so reading there does not move fd().
    return "/proc/self/fd/" + std::to_string(fd_);
}

const Model& shippedRv316k() {
    return prepared().rv316k;
}
const Model& shippedLx50() {
    return prepared().lx50;
}
const Model& madeUpRv() {
    return prepared().madeUpRv;
}
const Model& madeUpLx() {
    return prepared().madeUpLx;
}
const fs::path& madeUpPpd() {
    return prepared().madeUpRv.ppd;
}

std::vector<std::uint8_t> makeRaster(const std::vector<std::string>& args) {
    std::vector<std::string> command = {VL_BINARY_DIR "/bin/rasterwrite"};
    command.insert(command.end(), args.begin(), args.end());
    const vltest::ProgramResult made = vltest::runProgram(command);
    if (made.exitStatus != 0) {
        fail("rasterwrite failed: " + made.err);
    }
    return {made.out.begin(), made.out.end()};
}

JobOutcome runJobInProcess(const JobInput& job) {
    // Standard output, PPD and the cancel flag belong to the whole process, so jobs must run one
    // after another.
    gCanceled.store(0);
    setenv("PPD", job.model->ppd.c_str(), 1);
    const MemoryFile raster(job.raster);
    // argv needs writable characters, so the constant job strings are copied. The closing null
    // entry is not counted in the 6 passed below.
    std::string title = job.title;
    std::string options = job.options;
    char program[] = "rastertovelmora";
    char jobId[] = "1";
    char user[] = "fuzz";
    char copies[] = "1";
    char* argv[] = {program, jobId, user, title.data(), copies, options.data(), nullptr};
    const fs::path& info = job.printerInfo.empty() ? job.model->printerInfo : job.printerInfo;

    JobContext* jobCxt = nullptr;
    // Settings that fail leave jobCxt null, which the job loop refuses.
    static_cast<void>(vl::initContextDataFrom(6, argv, raster.fd(), &jobCxt, info));
    JobOutcome outcome;
    // Created after the context, which the decode options come from, and before runJob, so that
    // the job's first byte already goes into the pipe.
    OutputCheck check(decodeOptionsFor(jobCxt));
    outcome.result = runJob(jobCxt);
    if (jobCxt != nullptr) {
        TermContextData(&jobCxt);
    }
    vl::releaseJobOptionLists();
    // Checked after each job, because the directory is shared and a leftover would otherwise be
    // blamed on the next one.
    expectNoSpoolFiles();
    check.finish(&outcome);
    // Cleared after finish() has joined the reader, which could otherwise still set the flag for
    // the following job.
    gCanceled.store(0);
    if (std::getenv("VLFUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "job: result %u, %llu bytes, %u printed pages%s\n", outcome.result,
                     static_cast<unsigned long long>(outcome.bytes), outcome.printedPages,
                     outcome.overBudget ? ", canceled over budget" : "");
    }
    return outcome;
}

std::uint8_t ByteReader::byte() {
    if (data_.empty()) {
        return 0;
    }
    const std::uint8_t value = data_.front();
    data_ = data_.subspan(1);
    return value;
}

std::uint32_t ByteReader::u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // The first byte ends up highest, and bytes past the end count as 0: input 01 02 gives
        // 0x01020000.
        value = value << 8 | byte();
    }
    return value;
}

std::span<const std::uint8_t> ByteReader::take(std::size_t count) {
    // The result is a view into the input, not a copy, and may be shorter than asked; callers must
    // go by its size.
    const std::span<const std::uint8_t> part = data_.first(std::min(count, data_.size()));
    data_ = data_.subspan(part.size());
    return part;
}

std::string_view ByteReader::until(std::uint8_t separator) {
    const auto end = std::find(data_.begin(), data_.end(), separator);
    const std::size_t length = static_cast<std::size_t>(end - data_.begin());
    const std::string_view part(reinterpret_cast<const char*>(data_.data()), length);
    // The extra 1 skips the separator, and the minimum covers the case where none was found:
    // "ab,c" split at the comma gives "ab" and leaves "c"; the next call gives "c" and moves by
    // min(2, 1) = 1. An empty part can also mean that the input is used up, which left() tells
    // apart.
    data_ = data_.subspan(std::min(length + 1, data_.size()));
    return part;
}

std::span<const std::uint8_t> ByteReader::rest() {
    return take(data_.size());
}

}  // namespace vlfuzz

// Every target's process is prepared before its first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vlfuzz::prepareProcess();
    return 0;
}
