// One job through the filter: the model's rastertovelmora runs as a child,
// as cupsd runs it. Its input is a CUPS raster stream (written here page by
// page, or from another program such as Ghostscript), its options the job's
// settings as a CUPS option string, its environment DEVICE_URI, PPD,
// PRINTER and SOFTWARE. What it writes goes to the job's device; on a
// device that can read, the printer's replies go to the child's back
// channel (descriptor 3, a non-blocking pipe as cupsd gives it), but a
// reply whose loaded medium is not the job's never reaches it: the filter
// is stopped before it prints and the job fails with media-needed. Its
// STATE:, ERROR:, INFO: and PAGE: lines drive the printer's state reasons,
// the job's message and its impressions. A child per job keeps the filter's
// process-wide state to one job, and its crash to that job.
#pragma once

#include <cups/raster.h>
#include <pappl/pappl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "media_check.h"
#include "model_data.h"

namespace vlapp {

class FilterJob {
  public:
    // Starts the filter. With `rasterFromHere`, the raster is written with
    // writeHeader()/writeLine(); else inputFd() is the filter's standard
    // input for another program to write. Copies come in the raster: PAPPL
    // repeats its pages, Ghostscript sets the header's copies, which the
    // filter makes. Null with the reason on failure.
    static std::unique_ptr<FilterJob> start(pappl_job_t* job, pappl_pr_options_t* options,
                                            pappl_device_t* device, const Model& model,
                                            bool rasterFromHere, std::string& why);
    ~FilterJob();
    FilterJob(const FilterJob&) = delete;
    FilterJob& operator=(const FilterJob&) = delete;

    bool writeHeader(const cups_page_header2_t& header);
    bool writeLine(const unsigned char* line, unsigned bytes);
    // The writing end of the filter's input, for another program; closed by
    // finish().
    int inputFd() const { return input_; }
    // Ends the input, waits for the filter and for its output to reach the
    // device. True when the filter printed the job; else the job's message
    // says why.
    bool finish();

  private:
    FilterJob(pappl_job_t* job, pappl_device_t* device, const Model& model,
              const pappl_media_col_t& media);
    void pumpOutput();
    void readStatus();
    void feedBackChannel();
    void statusLine(const std::string& line);
    void closeInput();
    void refuseMedia();
    void raisedWords();

    pappl_job_t* job_;
    pappl_printer_t* printer_;
    pappl_device_t* device_;
    const Model& model_;
    pappl_media_col_t media_;  // the job's
    MediaCheck mediaCheck_;    // the back channel's reader's alone
    pid_t child_ = -1;
    int input_ = -1;        // the filter's standard input
    int output_ = -1;       // the filter's standard output
    int errors_ = -1;       // the filter's standard error
    int backChannel_ = -1;  // writing end of the filter's descriptor 3
    cups_raster_t* raster_ = nullptr;
    std::atomic<bool> done_{false};
    std::atomic<bool> outputFailed_{false};
    bool papplCountsPages_ = false;     // PAPPL counts the impressions itself
    std::atomic<bool> writing_{false};  // the filter's output waits for the device
    std::mutex deviceMutex_;            // PAPPL's device calls are not thread-safe
    std::atomic<bool> mediaNeeded_{false};
    std::thread outputThread_;
    std::thread statusThread_;
    std::thread backChannelThread_;
    std::mutex reasonsMutex_;
    std::vector<std::string> raised_;  // reasons this job raised (guarded by reasonsMutex_)
    std::string lastError_;            // guarded by reasonsMutex_
    std::string mediaMessage_;         // guarded by reasonsMutex_
};

// The CUPS option string for the filter: the job's media as the PPD names
// it, resolution, halftoning, quality and brightness, the cuts its
// `finishings` (enum values) ask for, and the label options (the job's, else
// the printer's defaults from `printerDefaults`, its driver attributes).
std::string filterOptions(const Model& model, const pappl_pr_options_t& options,
                          ipp_t* printerDefaults, std::span<const int> finishings);

}  // namespace vlapp
