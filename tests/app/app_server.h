// A private velmora-printer-app server for a test: its own loopback port,
// spool directory, state file and log, and a program name unique to the run
// (the command-line sub-commands find the server by a socket named after
// it). Stopped by its process id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/support.h"

namespace vltest {

class AppServer {
  public:
    AppServer();
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::string printerUri(const std::string& printer) const;

    // Runs a sub-command against the server ("add", "submit", ...).
    ProgramResult cli(const std::vector<std::string>& args) const;
    // Adds a printer of `model` on the emulator device; the emulator keeps
    // each job's stream and report in the directory returned. `settings`
    // are further device URI settings ("fault=...").
    std::filesystem::path addPrinter(const std::string& name, const std::string& model,
                                     const std::string& settings = "");
    // Submits a file; the job's number (0 on failure).
    int submit(const std::string& printer, const std::filesystem::path& file,
               const std::vector<std::string>& options = {});
    // The job's state as `jobs` lists it ("processing", "completed", ...).
    std::string jobState(const std::string& printer, int job) const;
    // Waits until the job has ended (completed, canceled or aborted), with
    // a generous guard against a hung server; its final state.
    std::string waitJob(const std::string& printer, int job) const;
    // Runs an ipptool test file (text) against a printer; its result.
    ProgramResult ipptool(const std::string& printer, const std::string& test,
                          const std::vector<std::string>& extra = {}) const;
    // The server's log so far.
    std::string log() const;
    // Stops the server and starts it again on the same port, spool and
    // state file.
    void restart();

  private:
    void start();
    void stop();

    TempDir dir_;
    std::filesystem::path program_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// Printer attributes (names separated by commas), as ipptool prints them.
std::string printerAttributes(const AppServer& app, const std::string& printer,
                              const std::string& names);
// The same for one of the printer's jobs.
std::string jobAttributes(const AppServer& app, const std::string& printer, int job,
                          const std::string& names);
std::string stateReasons(const AppServer& app, const std::string& printer);
// The job's job-state-message as ipptool prints it.
std::string jobMessage(const AppServer& app, const std::string& printer, int job);

// Labels the emulated printer printed for a job (its report's page lines):
// a page the filter sent again counts once.
std::size_t labelsPrinted(const std::filesystem::path& out, int job);
// The printed labels of an emulator report: each page line from its size
// on (lines, line bytes, dots, hash).
std::vector<std::string> printedLabels(const std::string& report);

// Waits until `done` holds, with a generous guard; whether it did.
template <typename F>
bool eventually(F done) {
    for (int i = 0; i < 600; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Makes a PNG, JPEG or PDF of a picture with Ghostscript (PNG/JPEG: the
// picture at `dpi`; PDF: a page of `widthPt` x `heightPt` points whose top
// half is black).
bool makeImage(const std::filesystem::path& file, const std::string& device, unsigned width,
               unsigned height, unsigned dpi);
bool makePdf(const std::filesystem::path& file, double widthPt, double heightPt);

// One page of a test picture (gray ramps, blocks of ink and paper, so that
// halftoning and compression both show in the stream) as raster: PWG (gray,
// 255 paper) for the app, CUPS (ink, 255 full) for the filter alone, with
// the same header otherwise.
std::string rasterOf(const std::string& pwgMedia, int xdpi, int ydpi, bool pwg);
// What the emulated printer in `out` received for a job.
std::string jobStream(const std::filesystem::path& out, int job);
// What the filter alone sends for the raster and options, run as the app
// runs it: with the same device URI, on the same emulated printer.
std::string filterAlone(const std::filesystem::path& dir, const std::string& model,
                        const std::string& raster, const std::string& options,
                        const std::string& copies, const std::string& deviceUri);
// The emulator device URI AppServer::addPrinter gives a printer.
std::string emuUri(const std::string& model, const std::filesystem::path& out);

}  // namespace vltest
