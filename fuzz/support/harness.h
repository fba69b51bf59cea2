// Pieces shared by the fuzz targets: a process made fit to run many jobs in
// turn, jobs run in process on models of the shipped and made-up kind, and
// the checks every job must pass (a valid printer stream, no spool file left
// behind).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vlfuzz {

// Reports a finding: prints why and aborts, so that libFuzzer keeps the
// input and a replay test fails.
[[noreturn]] void fail(const std::string& why);

// Makes the process fit for jobs run one after another, once, before the
// first (LLVMFuzzerInitialize, defined with the harness, calls it for every
// target): the debug mode decided (and off: diagnostics would change what is
// sent), standard output on /dev/null between jobs, SIGPIPE ignored as the
// filter's main does, no device URI (one-way jobs), and a private directory
// for the spool files.
void prepareProcess();

// The private directory that holds the made-up models and, below it, the
// spool directory (TMPDIR).
const std::filesystem::path& workDir();

// A descriptor holding `bytes`, positioned at their start; closed when the
// object goes away.
class MemoryFile {
  public:
    explicit MemoryFile(std::span<const std::uint8_t> bytes);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return fd_; }
    // A path that opens the same bytes (/proc/self/fd/N).
    std::filesystem::path path() const;

  private:
    int fd_ = -1;
};

// A printer model: its printerInfo.xml and its PPD.
struct Model {
    std::filesystem::path printerInfo;
    std::filesystem::path ppd;
};

// The shipped models, from the source tree's resources and the build's PPDs.
const Model& shippedRv316k();
const Model& shippedLx50();
// Models made up for fuzzing, at 72 dpi so that page sizes in points are
// dots: 16 dots wide tape "T16", a 16 x 10 die-cut label "L16" and a 32-dot
// tape printed as two pieces "W32". The RV one sends monochrome raster lines
// and the RV print information, the filter mirrors; the LX one sends DCL lines
// with the head's divide byte, the LX print information, and has neither the
// zero-raster nor the compression-mode command.
const Model& madeUpRv();
const Model& madeUpLx();
// The made-up RV model's PPD (for jobs on a printerInfo.xml of their own).
const std::filesystem::path& madeUpPpd();

// A CUPS raster stream made by the project's raster writer, rasterwrite,
// with these arguments.
std::vector<std::uint8_t> makeRaster(const std::vector<std::string>& args);

// One job as the printing system starts the filter: title, options, raster.
struct JobInput {
    const Model* model = nullptr;
    std::string title = "fuzz";
    std::string options;
    std::span<const std::uint8_t> raster;
    // printerInfo.xml at this place instead of the model's own.
    std::filesystem::path printerInfo;
};

// What a job did.
struct JobOutcome {
    std::uint32_t result = 0;  // runJob's result, the exit status
    std::uint64_t bytes = 0;   // bytes written to standard output
    bool overBudget = false;   // canceled by the harness after kOutputBudget bytes
    std::uint32_t printedPages = 0;
};

// Output beyond which a job is canceled (and no longer checked): legitimate
// jobs of thousands of copies only make the fuzzer slow (decoding a megabyte
// of stream takes about a second in a sanitizer build).
inline constexpr std::uint64_t kOutputBudget = 1u << 20;

// Runs a job in this process as the filter's main runs it from the settings
// on (InitContextData, runJob, TermContextData), with its standard output
// decoded as the printer would read it. Fails (see `fail`) when the stream is
// not valid (for a model whose command list can make a printable page) or a
// spool file is left behind. Process-wide state is put back
// afterwards: the cancel flag and the parsed option lists. With VLFUZZ_VERBOSE
// set in the environment, what the job did is printed on standard error.
JobOutcome runJobInProcess(const JobInput& job);

// Splits fuzz input: the next byte (0 when none is left).
class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint8_t byte();
    std::uint32_t u32();
    // The next `count` bytes, fewer at the end.
    std::span<const std::uint8_t> take(std::size_t count);
    // Bytes up to the next `separator` (which is skipped), or all that is left.
    std::string_view until(std::uint8_t separator);
    std::span<const std::uint8_t> rest();
    std::size_t left() const { return data_.size(); }

  private:
    std::span<const std::uint8_t> data_;
};

}  // namespace vlfuzz
