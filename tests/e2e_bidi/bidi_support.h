// Bidirectional jobs of the built filter against the printer emulator
// (vlprinter-emu): rasters of noise pages, bundles of the shipped models with
// short time-outs, runs of the emulator and what they left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/support.h"
#include "vldecode/command_parser.h"

namespace bidi {

// A raster of 8-bit gray pages (ink 0 or 255 at random, a new pattern per
// page), sized for a paper of the PPD, each asking for `copies` uncollated
// copies.
struct RasterSpec {
    std::uint32_t width = 0;  // dots
    std::uint32_t height = 0;
    std::uint32_t dpi = 300;
    std::uint32_t verticalDpi = 0;  // 0: dpi
    std::uint32_t pages = 3;
    std::uint32_t seed = 1;
    std::uint32_t copies = 1;  // uncollated
};
void writeRaster(const std::filesystem::path& path, const RasterSpec& layout);

// The RV-316K's 62 mm roll at 300 dpi: 732 dots across.
RasterSpec rvPages(std::uint32_t height, std::uint32_t pages = 3);
// The LX-50's 18 mm tape at 180 dpi: 127 dots across.
RasterSpec lxPages(std::uint32_t height, std::uint32_t pages = 2);

// A bundle of a shipped model in `dir` whose printerInfo.xml waits at most
// `connectionMs` for a printer that reports an error and `pageEndMs` for a
// page to end. Returns the filter's path.
std::filesystem::path shortTimeOutBundle(const std::filesystem::path& dir, const std::string& model,
                                         std::uint32_t connectionMs, std::uint32_t pageEndMs);

// One emulator run.
struct EmuJob {
    std::filesystem::path filter;
    std::filesystem::path ppd;
    std::filesystem::path raster;
    std::string carrier = "cups";
    std::string options;
    std::vector<std::string> faults;
    std::uint32_t printTimeMs = 300;
    std::uint32_t pipeSize = 0;  // 0: the default
    bool packetStream = false;
    std::filesystem::path tmpdir;  // TMPDIR of the filter
};

struct PrintedPage {
    std::uint32_t received = 0;
    std::string start;  // first, next, none
    std::uint64_t hash = 0;
};

struct LogLine {
    double seconds = 0;
    std::string text;
};

struct EmuRun {
    int exitStatus = -1;  // the emulator's, which is the filter's
    std::vector<PrintedPage> pages;
    bool streamValid = false;
    std::optional<std::uint64_t> msAfterSigterm;
    std::string report;
    std::vector<LogLine> log;
    std::string filterErr;  // the filter's standard error
    std::string emuErr;     // the emulator's own standard error
    std::string stream;     // the print stream as the printer received it

    std::vector<std::uint64_t> hashes() const;
    std::vector<std::string> starts() const;
    // Index of the first log line at or after `from` that contains `text`;
    // none when there is none.
    std::optional<std::size_t> find(const std::string& text, std::size_t from = 0) const;
    // Index of the first log line at or after `from` that is exactly `text`.
    std::optional<std::size_t> findExact(const std::string& text, std::size_t from = 0) const;
    // The whole log as text, for failure messages.
    std::string logText() const;
};

// Runs vlprinter-emu on the job; `dir` receives its files.
EmuRun runEmu(const EmuJob& job, const std::filesystem::path& dir);

// Hashes of the pages the filter prints for `raster` on a one-way job (no
// printer to talk to), decoded from its stream: what each page must print.
std::vector<std::uint64_t> oneWayHashes(const std::filesystem::path& filter,
                                        const std::filesystem::path& ppd,
                                        const std::filesystem::path& raster,
                                        const std::string& options);

// The "STATE:" lines of a filter's standard error, in order.
std::vector<std::string> stateLines(const std::string& err);

// The commands of a stream, in order.
std::vector<vldecode::CommandKind> commandKinds(const std::string& stream);

// Files left in a directory.
std::vector<std::string> leftIn(const std::filesystem::path& dir);

// The status-monitor FIFO of a model.
std::filesystem::path statusFifo(const std::string& model);

// The name a shipped model takes in this test run: its own name (so its
// family prefix) and the test process's id. The status-monitor FIFO follows
// the model name and lives in /var/tmp, one path for the whole machine: with
// the run's own name no other job, test or real, ever shares it.
std::string runModelName(const std::string& model);
// The shipped PPD of `model` copied into `dir`, its ModelName the run's own.
std::filesystem::path runModelPpd(const std::filesystem::path& dir, const std::string& model);

}  // namespace bidi
