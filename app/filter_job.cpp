#include "filter_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "drivers.h"
#include "emu_device.h"
#include "paths.h"
#include "printer_status.h"
#include "process.h"
#include "status/status_text.h"

namespace vlapp {

namespace {

bool writeAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t rasterWrite(void* ctx, unsigned char* buffer, size_t bytes) {
    return writeAll(*static_cast<int*>(ctx), buffer, bytes) ? static_cast<ssize_t>(bytes) : -1;
}

// What a filter reason means to IPP clients; the keyword itself stays in the
// job's message.
pappl_preason_t reasonBit(const std::string& keyword) {
    struct Entry {
        const char* keyword;
        pappl_preason_t bit;
    };
    static constexpr Entry kBits[] = {
        {"com.velmora-cover-open-error", PAPPL_PREASON_COVER_OPEN},
        {"com.velmora-no-paper-error", PAPPL_PREASON_MEDIA_EMPTY},
        {"com.velmora-paper-end-error", PAPPL_PREASON_MEDIA_EMPTY},
        {"com.velmora-paper-size-error", PAPPL_PREASON_MEDIA_NEEDED},
        {"com.velmora-cassette-size-error", PAPPL_PREASON_MEDIA_NEEDED},
        {"com.velmora-tape-feed-error", PAPPL_PREASON_MEDIA_JAM},
        {"com.velmora-communication-error", PAPPL_PREASON_OFFLINE},
    };
    for (const Entry& e : kBits) {
        if (keyword == e.keyword) {
            return e.bit;
        }
    }
    return keyword.rfind("com.velmora-", 0) == 0 ? PAPPL_PREASON_OTHER : PAPPL_PREASON_NONE;
}

}  // namespace

FilterJob::FilterJob(pappl_job_t* job, pappl_device_t* device, const Model& model,
                     const pappl_media_col_t& media)
    : job_(job),
      printer_(papplJobGetPrinter(job)),
      device_(device),
      model_(model),
      media_(media),
      mediaCheck_([this](const DeviceStatus& reply) { return mediaFits(model_, media_, reply); }) {}

std::unique_ptr<FilterJob> FilterJob::start(pappl_job_t* job, pappl_pr_options_t* options,
                                            pappl_device_t* device, const Model& model,
                                            bool rasterFromHere, std::string& why) {
    const std::string filter = filterProgram(model.name);
    const std::string shipped = ppdFile(model.ppdFile);
    if (filter.empty() || shipped.empty()) {
        why = std::string("The ") + model.name + " filter bundle or PPD is not installed";
        return nullptr;
    }
    std::unique_ptr<FilterJob> fj(new FilterJob(job, device, model, options->media));
    // The server's port and the printer's number: no other printer of this
    // or another running server has the same, so neither its status FIFO.
    const int printerId = papplPrinterGetID(fj->printer_);
    const std::string ppd =
        printerPpd(shipped,
                   std::string(model.name) + "-" +
                       std::to_string(papplSystemGetHostPort(papplPrinterGetSystem(fj->printer_))) +
                       "-" + std::to_string(printerId),
                   printerId, why);
    if (ppd.empty()) {
        return nullptr;
    }
    int in[2], out[2], err[2], bc[2];
    if (!makePipe(in) || !makePipe(out) || !makePipe(err) || !makePipe(bc)) {
        why = std::string("Cannot make pipes: ") + std::strerror(errno);
        return nullptr;
    }
    // The filter reads its back channel without waiting, as from cupsd.
    fcntl(bc[0], F_SETFL, fcntl(bc[0], F_GETFL) | O_NONBLOCK);

    // The job's finishings as sent: PAPPL's options keep only 'trim' of them
    // (which a finishings-col template also gives).
    std::vector<int> finishings;
    if (ipp_attribute_t* a = papplJobGetAttribute(job, "finishings")) {
        for (int i = 0; i < ippGetCount(a); ++i) {
            finishings.push_back(ippGetInteger(a, i));
        }
    }
    if ((options->finishings & PAPPL_FINISHINGS_TRIM) != 0) {
        finishings.push_back(IPP_FINISHINGS_TRIM);
    }
    ipp_t* defaults = papplPrinterGetDriverAttributes(fj->printer_);
    const std::string optionText = filterOptions(model, *options, defaults, finishings);
    ippDelete(defaults);
    const char* deviceUri = papplPrinterGetDeviceURI(fj->printer_);
    emuDeviceSetJob(device, deviceUri, papplJobGetID(job), optionText);

    const char* user = papplJobGetUsername(job);
    const char* title = papplJobGetName(job);
    const std::vector<std::string> env =
        withEnvironment({std::string("DEVICE_URI=") + (deviceUri ? deviceUri : ""), "PPD=" + ppd,
                         std::string("PRINTER=") + papplPrinterGetName(fj->printer_),
                         "CONTENT_TYPE=application/vnd.cups-raster",
                         "FINAL_CONTENT_TYPE=application/vnd.velmora-label",
                         // The app hands the filter the back channel a CUPS 2 server would.
                         "SOFTWARE=CUPS/2.4"},
                        {"PATH", "TMPDIR", "LANG", "HOME"});
    int rc = 0;
    fj->child_ =
        spawnProgram(filter,
                     {papplPrinterGetName(fj->printer_), std::to_string(papplJobGetID(job)),
                      user ? user : "anonymous", title ? title : "untitled", "1", optionText},
                     env, {{0, in[0]}, {1, out[1]}, {2, err[1]}, {3, bc[0]}}, rc);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    close(bc[0]);
    fj->input_ = in[1];
    fj->output_ = out[0];
    fj->errors_ = err[0];
    fj->backChannel_ = bc[1];
    if (fj->child_ < 0) {
        why = "Cannot run " + filter + ": " + std::strerror(rc);
        return nullptr;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "Filter %s, options \"%s\"", filter.c_str(),
                optionText.c_str());
    fj->papplCountsPages_ = rasterFromHere;
    if (rasterFromHere) {
        fj->raster_ = cupsRasterOpenIO(rasterWrite, &fj->input_, CUPS_RASTER_WRITE);
    }
    setJobWords(fj->printer_, {});
    if (deviceCanRead(deviceUri)) {
        clearIdleReasons(fj->printer_);
    }
    fj->outputThread_ = std::thread(&FilterJob::pumpOutput, fj.get());
    fj->statusThread_ = std::thread(&FilterJob::readStatus, fj.get());
    if (deviceCanRead(deviceUri)) {
        fj->backChannelThread_ = std::thread(&FilterJob::feedBackChannel, fj.get());
    }
    return fj;
}

FilterJob::~FilterJob() {
    if (child_ > 0) {
        finish();
    }
    closeInput();
    closeFd(output_);
    closeFd(errors_);
    closeFd(backChannel_);
    jobEnded(printer_);
}

bool FilterJob::writeHeader(const cups_page_header2_t& header) {
    cups_page_header2_t h = header;
    return raster_ != nullptr && cupsRasterWriteHeader2(raster_, &h) != 0;
}

bool FilterJob::writeLine(const unsigned char* line, unsigned bytes) {
    return raster_ != nullptr &&
           cupsRasterWritePixels(raster_, const_cast<unsigned char*>(line), bytes) == bytes;
}

void FilterJob::closeInput() {
    if (raster_ != nullptr) {
        cupsRasterClose(raster_);
        raster_ = nullptr;
    }
    closeFd(input_);
}

// The filter's print stream to the device.
void FilterJob::pumpOutput() {
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        // Until the filter has written all it has, the back channel's
        // reader keeps off the device (see feedBackChannel()).
        pollfd p{output_, POLLIN, 0};
        writing_ = poll(&p, 1, 0) > 0;
        const ssize_t n = read(output_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (outputFailed_) {
            continue;
        }
        writing_ = true;
        std::lock_guard<std::mutex> lock(deviceMutex_);
        if (papplDeviceWrite(device_, buffer.data(), static_cast<size_t>(n)) >= 0) {
            papplDeviceFlush(device_);
        } else {
            // The filter is told the way a failed backend tells it: it stops.
            outputFailed_ = true;
            kill(child_, SIGTERM);
        }
    }
    writing_ = false;
}

// The filter's messages; meanwhile a cancel ends the filter the way cupsd
// does, with SIGTERM, and lets the device go even when the printer has
// stopped reading.
void FilterJob::readStatus() {
    std::string pending;
    char buffer[4096];
    bool canceled = false;
    for (;;) {
        if (!canceled && papplJobIsCanceled(job_)) {
            canceled = true;
            kill(child_, SIGTERM);
            emuDeviceCancel(device_, papplPrinterGetDeviceURI(printer_));
        }
        pollfd p{errors_, POLLIN, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = read(errors_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            statusLine(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    if (!pending.empty()) {
        statusLine(pending);
    }
}

// The printer's replies to the filter, as they come; until one tells a
// loaded medium, the check holds a reply back until it is whole (see
// MediaCheck). One whose medium is not the job's stops the filter before it
// prints.
//
// papplDeviceRead() first flushes the device's write buffer, unguarded: beside
// the writer in pumpOutput() the same bytes can go out twice (a label printed
// twice) or torn. The emulator is read past it. Any other device is read
// only under the device's lock and while the filter has nothing to write, as
// PAPPL's own read of a USB printer waits up to 10 seconds for a reply.
void FilterJob::feedBackChannel() {
    unsigned char buffer[1024];
    const bool emulator = isEmuDevice(papplPrinterGetDeviceURI(printer_));
    while (!done_) {
        ssize_t n = 0;
        if (emulator) {
            n = emuDeviceRead(device_, buffer, sizeof buffer);
        } else if (writing_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        } else {
            std::lock_guard<std::mutex> lock(deviceMutex_);
            n = papplDeviceRead(device_, buffer, sizeof buffer);
        }
        if (n < 0 && emulator) {
            break;  // the emulator has gone
        }
        if (n < 0) {
            // A read that timed out: the line is quiet. A printer gone for
            // good leaves the filter without replies, which it reports.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            n = 0;
        }
        const MediaCheck::Verdict before = mediaCheck_.verdict();
        const std::vector<std::uint8_t> pass =
            mediaCheck_.add(std::span(buffer, static_cast<size_t>(n)), n == 0);
        if (mediaCheck_.verdict() != before) {
            setLoadedMedia(printer_, mediaCheck_.decidingReply());
            if (mediaCheck_.verdict() == MediaCheck::Verdict::Refused) {
                refuseMedia();
            }
        }
        if (!pass.empty() && !writeAll(backChannel_, pass.data(), pass.size())) {
            break;
        }
    }
}

// The loaded medium is not the job's: the job fails with media-needed, and
// its filter stops before it prints.
void FilterJob::refuseMedia() {
    const std::string message = mediaNeededMessage(model_, media_, mediaCheck_.decidingReply());
    {
        std::lock_guard<std::mutex> lock(reasonsMutex_);
        mediaMessage_ = message;
    }
    papplJobSetMessage(job_, "%s", message.c_str());
    papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
    papplPrinterSetReasons(printer_, PAPPL_PREASON_MEDIA_NEEDED, PAPPL_PREASON_NONE);
    mediaNeeded_ = true;
    kill(child_, SIGTERM);
}

void FilterJob::statusLine(const std::string& line) {
    auto text = [&](size_t prefix) {
        std::string t = line.substr(prefix);
        t.erase(0, t.find_first_not_of(' '));
        return t;
    };
    if (line.rfind("STATE:", 0) == 0) {
        const std::string words = text(6);
        std::lock_guard<std::mutex> lock(reasonsMutex_);
        size_t at = 0;
        // An empty line changes nothing, as under cupsd; the filter removes
        // each reason it raised itself.
        if (words.empty()) {
            return;
        }
        const bool replace = words[0] != '+' && words[0] != '-';
        pappl_preason_t add = PAPPL_PREASON_NONE, remove = PAPPL_PREASON_NONE;
        if (replace) {
            // A plain list replaces the reasons this job raised.
            for (const std::string& r : raised_) {
                remove |= reasonBit(r);
            }
            raised_.clear();
        }
        while (at < words.size()) {
            size_t end = words.find_first_of(" ,", at);
            end = end == std::string::npos ? words.size() : end;
            std::string word = words.substr(at, end - at);
            at = end + 1;
            if (word.empty()) {
                continue;
            }
            const char sign = word[0] == '+' || word[0] == '-' ? word[0] : '+';
            if (word[0] == '+' || word[0] == '-') {
                word.erase(0, 1);
            }
            const pappl_preason_t bit = reasonBit(word);
            if (sign == '+') {
                add |= bit;
                raised_.push_back(word);
            } else {
                remove |= bit;
                std::erase(raised_, word);
            }
        }
        std::vector<std::string> texts;
        for (const std::string& r : raised_) {
            add |= reasonBit(r);
            const std::string text = vl::stateKeywordText(r);
            texts.push_back(text.empty() ? r : text);
        }
        papplPrinterSetReasons(printer_, add, remove & ~add);
        setJobWords(printer_, std::move(texts));
    } else if (line.rfind("ERROR:", 0) == 0) {
        const std::string message = text(6);
        if (!message.empty()) {
            papplJobSetMessage(job_, "%s", message.c_str());
            std::lock_guard<std::mutex> lock(reasonsMutex_);
            lastError_ = message;
        }
        papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", message.c_str());
    } else if (line.rfind("INFO:", 0) == 0) {
        // An empty line ends the message before it ("waiting for the
        // printer ..."), as under cupsd.
        const std::string message = text(5);
        papplJobSetMessage(job_, "%s", message.c_str());
        papplLogJob(job_, PAPPL_LOGLEVEL_INFO, "%s", message.c_str());
    } else if (line.rfind("PAGE:", 0) == 0) {
        // "PAGE: n copies": one impression per copy of each page. PAPPL
        // counts the pages it rasterizes itself.
        if (papplCountsPages_) {
            return;
        }
        const std::string words = text(5);
        const size_t space = words.find(' ');
        const int copies = space == std::string::npos ? 1 : std::atoi(words.c_str() + space + 1);
        papplJobSetImpressionsCompleted(job_, copies > 0 ? copies : 1);
    } else {
        papplLogJob(job_, PAPPL_LOGLEVEL_DEBUG, "%s", line.c_str());
    }
}

bool FilterJob::finish() {
    closeInput();
    if (outputThread_.joinable()) {
        outputThread_.join();
    }
    if (statusThread_.joinable()) {
        statusThread_.join();
    }
    // The filter has closed its output and messages: it needs no more
    // replies, and the back channel's reader, which may stop it, ends
    // before it is waited for.
    done_ = true;
    if (backChannelThread_.joinable()) {
        backChannelThread_.join();
    }
    int status = 0;
    if (child_ > 0) {
        status = waitChild(child_);
        child_ = -1;
    }
    {
        // Reasons this job raised leave with it, as the filter's own
        // exit path asks.
        std::lock_guard<std::mutex> lock(reasonsMutex_);
        pappl_preason_t remove = PAPPL_PREASON_NONE;
        for (const std::string& r : raised_) {
            remove |= reasonBit(r);
        }
        raised_.clear();
        if (mediaNeeded_) {
            remove |= PAPPL_PREASON_MEDIA_NEEDED;
        }
        if (remove != PAPPL_PREASON_NONE) {
            papplPrinterSetReasons(printer_, PAPPL_PREASON_NONE, remove);
        }
    }
    jobEnded(printer_);
    if (papplJobIsCanceled(job_)) {
        return false;
    }
    if (mediaNeeded_) {
        std::lock_guard<std::mutex> lock(reasonsMutex_);
        papplJobSetMessage(job_, "%s", mediaMessage_.c_str());
        return false;
    }
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !outputFailed_;
    if (!ok) {
        std::lock_guard<std::mutex> lock(reasonsMutex_);
        std::string why =
            !lastError_.empty() ? lastError_
            : outputFailed_     ? std::string("Cannot write to the printer")
            : WIFSIGNALED(status)
                ? "The filter ended on signal " + std::to_string(WTERMSIG(status))
                : "The filter failed with status " + std::to_string(WEXITSTATUS(status));
        papplJobSetMessage(job_, "%s", why.c_str());
        papplLogJob(job_, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
    }
    return ok;
}

}  // namespace vlapp
