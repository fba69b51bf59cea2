// Runs the built filter the way CUPS does: from a bundle directory holding the
// executable and Resources/printerInfo.xml, with PPD in the environment and
// the six or seven filter arguments, reading the raster from standard input
// or a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vltest {

// Which build of the filter a bundle holds.
enum class FilterBuild {
    kProduct,
    // The filter whose diagnostics base directory is dir/vlshared instead
    // of VL_SHARED_DIR (tests/sandboxed_filter.cpp).
    kSandboxedDiagnostics,
};

// Makes a filter bundle in `dir`: the built filter as dir/rastertovelmora
// (a hard link when possible, else a copy) and `printerInfo` copied to
// dir/Resources/printerInfo.xml. Returns the executable's path.
std::filesystem::path makeBundle(const std::filesystem::path& dir,
                                 const std::filesystem::path& printerInfo,
                                 FilterBuild build = FilterBuild::kProduct);

// The shipped models, by name ("LX-50", "RV-316K"): the source
// printerInfo.xml, the build's bundle executable and the PPD compiled for it.
std::filesystem::path shippedPrinterInfo(const std::string& model);
std::filesystem::path shippedBundle(const std::string& model);
std::filesystem::path shippedPpd(const std::string& model);

// One run of the filter.
struct FilterJob {
    std::filesystem::path executable;          // from makeBundle
    std::optional<std::filesystem::path> ppd;  // PPD; unset: no PPD variable
    std::string jobId = "42";
    std::string user = "tester";
    std::string title = "label";
    std::string copies = "1";
    std::string options;
    // The raster as a seventh argument; without it the raster goes to
    // standard input (stdinData).
    std::optional<std::filesystem::path> inputFile;
    std::string stdinData;
    // Further environment (DEVICE_URI, SOFTWARE, LANG, ...). The child gets
    // only PATH, PPD, TMPDIR and these.
    std::map<std::string, std::string> env;
    // Replaces the arguments after the program name (argument-count tests).
    std::optional<std::vector<std::string>> argsOverride;
    // The filter's standard output: a pipe the test reads; a pipe nobody
    // reads (a printer that stopped taking data); a pipe whose reader went
    // away before the job began; or closed.
    enum class Output { Read, Stalled, ReaderGone, Closed };
    Output output = Output::Read;
    // Largest file the filter may write, in bytes (RLIMIT_FSIZE, with SIGXFSZ
    // ignored so that writes past it fail with EFBIG): a file system that
    // fills up, without mounting one.
    std::optional<std::uint64_t> fileSizeLimit;
};

struct FilterResult {
    int exitStatus = -1;  // WEXITSTATUS, -1 when killed by a signal
    int termSignal = 0;   // the signal that ended it, 0 when it exited
    std::string out;      // standard output bytes: the printer stream
    std::string err;      // standard error text
};

// A running filter whose standard input the test feeds in steps.
class FilterProcess {
  public:
    // Starts the filter. Standard input is a pipe (fed with writeStdin) unless
    // job.inputFile is given; then standard input is /dev/null.
    explicit FilterProcess(const FilterJob& job);
    ~FilterProcess();
    FilterProcess(const FilterProcess&) = delete;
    FilterProcess& operator=(const FilterProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Writes to the filter's standard input; false when it is closed.
    bool writeStdin(const std::string& bytes);
    void closeStdin();
    // Waits until standard error holds `text`; false after `limit` (a guard
    // against a hung filter, not a measurement) or when the filter ended.
    bool waitForStderr(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));
    // With Output::Stalled: waits until the output pipe is full, so that the
    // filter's next write blocks; false after `limit` or when it ended.
    bool waitForFullOutput(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void signal(int sig);
    // Closes standard input, waits for the filter to end (killing it after
    // `limit`) and returns what it wrote.
    FilterResult wait(std::chrono::milliseconds limit = std::chrono::seconds(120));

  private:
    pid_t pid_ = -1;
    FilterJob::Output output_ = FilterJob::Output::Read;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    std::thread outReader_;
    std::thread errReader_;
    std::mutex mutex_;
    std::string out_;
    std::string err_;
    bool errClosed_ = false;
    std::optional<FilterResult> result_;
};

// Runs the filter to its end with job.stdinData on standard input.
FilterResult runFilter(const FilterJob& job);

// The "PAGE: " lines the filter wrote, in order ("PAGE: 1 1", ...).
std::vector<std::string> pageLines(const std::string& err);

// The filter's messages without its "DEBUG:" lines, for tests that compare
// what a user sees in the job's log at the default log level.
std::string withoutDebugLines(const std::string& err);

}  // namespace vltest
