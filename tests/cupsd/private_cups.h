// A private cupsd for integration tests: the build installed into a fresh
// temporary root (0755, root-owned, as cupsd demands of filters and
// backends), and cupsd started there from a generated configuration on a
// free loopback port, with its own spool, state, cache and log directories.
// Only cupsd's own programs (daemon/, filter/) and data come from the system,
// by links. cupsd is stopped by its process id and the root removed when the
// object goes away; nothing is written to /etc/cups, /var/spool/cups or the
// system's cupsd.
//
// The installed PPDs get model names unique to the run ("RV-316K-t123-Ab3xYz"), so
// the filter's status-monitor FIFO (/var/tmp/vlLabelixFifoFile-<model>) is
// this run's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/support.h"

namespace vlcups {

// IPP job states at which a job has ended (stopped, canceled, aborted,
// completed).
inline constexpr int kJobStopped = 6;
inline constexpr int kJobCanceled = 7;
inline constexpr int kJobCompleted = 9;

class PrivateCups {
  public:
    PrivateCups();
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // Why cupsd cannot run here (the test is skipped); empty when it runs.
    const std::string& unavailable() const { return unavailable_; }
    // What went wrong setting it up (the test fails); empty when all is well.
    const std::string& failure() const { return failure_; }

    const std::filesystem::path& root() const { return root_; }
    // Where the emulator backends of the queues write each job's files.
    std::filesystem::path outDir() const { return root_ / "out"; }
    // cupsd's temporary directory: the filter's spool files and back-channel
    // FIFOs.
    std::filesystem::path tempDir() const { return root_ / "var/spool/cups/tmp"; }
    // The installed PPD of a shipped model ("RV-316K").
    std::filesystem::path ppd(const std::string& model) const;
    // The model name the installed PPD of a shipped model gives the filter.
    std::string runModel(const std::string& model) const { return model + "-" + tag_; }
    // The word unique to this run in every model name it installs.
    const std::string& tag() const { return tag_; }
    std::string errorLog() const;

    // Runs a CUPS client program (lp, lpadmin, lpinfo, cancel, cupsfilter...)
    // with CUPS_SERVER set to this cupsd.
    vltest::ProgramResult client(const std::vector<std::string>& args) const;

    // Adds an enabled queue for a shipped model whose device is the emulator
    // backend: fifo chooses DOZAVOD-emu, else velmora-emu; `settings` are
    // more URI settings ("fault=..."). Empty on success, else why not.
    std::string addQueue(const std::string& queue, const std::string& model, bool fifo,
                         const std::string& settings = "") const {
        return addQueue(queue, model, fifo ? Carrier::kFifo : Carrier::kBackChannel, settings);
    }
    // How the emulator backend of a queue answers: on the CUPS back channel
    // (velmora-emu with a usb:// printer), through the maker's backend FIFO
    // (DOZAVOD-emu), or not at all (velmora-emu with a network printer).
    enum class Carrier { kBackChannel, kFifo, kOneWay };
    std::string addQueue(const std::string& queue, const std::string& model, Carrier carrier,
                         const std::string& settings = "") const;
    // Sets queue defaults (lpadmin -p QUEUE -o NAME=VALUE each). Empty on
    // success, else why not.
    std::string setDefaults(const std::string& queue,
                            const std::vector<std::string>& options) const;
    // The print stream the emulator backend received for a job.
    std::string stream(int job) const;
    // Submits a file with options (lp -o each); the job id, or 0 when lp
    // refused it.
    int print(const std::string& queue, const std::filesystem::path& file,
              const std::vector<std::string>& options) const;

    // The IPP job state (3 pending ... 9 completed); 0 when unknown.
    int jobState(int job) const;
    // An integer or enum attribute of a job (job-impressions-completed...);
    // 0 when unknown.
    int jobInteger(int job, const std::string& name) const;
    // Waits until the job has ended (state 6 or above) and returns its
    // state; 0 after `limit`.
    int waitForJob(int job, std::chrono::seconds limit = std::chrono::seconds(90)) const;
    // The values of one of the printer's attributes (printer-state-reasons,
    // media-supported, ...).
    std::vector<std::string> printerAttribute(const std::string& queue,
                                              const std::string& name) const;
    std::vector<std::string> printerReasons(const std::string& queue) const {
        return printerAttribute(queue, "printer-state-reasons");
    }

  private:
    bool setUp();
    bool start();
    void stop();

    std::string unavailable_;
    std::string failure_;
    std::filesystem::path root_;
    std::string tag_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vlcups
