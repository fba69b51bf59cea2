#include "printer_status.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "drivers.h"
#include "emu_device.h"
#include "status/reply_stream.h"
#include "status/status_text.h"

namespace vlapp {

namespace {

// The status request the filter sends, and how long a printer may take to
// answer it.
constexpr std::uint8_t kStatusRequest[] = {0x1B, 0x69, 0x53};
constexpr auto kReplyWait = std::chrono::seconds(3);

constexpr std::uint8_t kMediaNone = 0;
// Every other type is a tape or roll, read off as it runs.
constexpr std::uint8_t kMediaDieCut = 11;
constexpr std::uint8_t kMediaWrongCassette = 255;
constexpr std::uint8_t kMediaUncheckedBit = 0x80;

// The reasons these replies set, and so the ones a later reply clears.
constexpr pappl_preason_t kStatusReasons = PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_MEDIA_NEEDED |
                                           PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_MEDIA_JAM |
                                           PAPPL_PREASON_OFFLINE | PAPPL_PREASON_OTHER;

// The error bits (byte, bit) and what each means to IPP clients.
struct ErrorBit {
    int byte;  // 8 or 9
    int bit;
    pappl_preason_t reason;
};
constexpr ErrorBit kErrorBits[] = {
    {8, 0, PAPPL_PREASON_MEDIA_EMPTY},                                      // no paper
    {8, 1, PAPPL_PREASON_MEDIA_EMPTY},                                      // paper end
    {8, 2, PAPPL_PREASON_OTHER},                                            // cutter
    {8, 3, PAPPL_PREASON_OTHER},                                            // power low
    {8, 5, PAPPL_PREASON_OTHER},                                            // communication
    {8, 6, PAPPL_PREASON_OTHER},                                            // AC adapter
    {8, 7, PAPPL_PREASON_OTHER},       {9, 0, PAPPL_PREASON_MEDIA_NEEDED},  // wrong media size
    {9, 1, PAPPL_PREASON_OTHER},                                            // buffer full
    {9, 2, PAPPL_PREASON_OTHER},                                            // transmission
    {9, 4, PAPPL_PREASON_COVER_OPEN},  {9, 5, PAPPL_PREASON_OTHER},         // head too hot
    {9, 6, PAPPL_PREASON_MEDIA_JAM},                                        // tape feed
    {9, 7, PAPPL_PREASON_OTHER},                                            // system
};

int millimetres(double points) {
    return static_cast<int>(std::lround(points * 25.4 / 72.0));
}

// The model's paper the loaded medium is: a die-cut label of its width and
// length, or a roll or tape of its width (the model's default first).
const Paper* loadedPaper(const Model& model, bool dieCut, int widthMm, int lengthMm) {
    const Paper* found = nullptr;
    for (const Paper& p : model.papers) {
        if (p.dieCut != dieCut || millimetres(p.widthPt) != widthMm ||
            (dieCut && millimetres(p.lengthPt) != lengthMm)) {
            continue;
        }
        if (found == nullptr || p.isDefault) {
            found = &p;
        }
    }
    return found;
}

// The reply to a status request, or empty when none came. Replies are
// framed as the filter frames them: noise and fragments go.
std::vector<std::uint8_t> askStatus(pappl_device_t* device) {
    if (papplDeviceWrite(device, kStatusRequest, sizeof kStatusRequest) < 0) {
        return {};
    }
    papplDeviceFlush(device);
    vl::ReplyStream replies;
    DeviceStatus reply;
    const auto until = std::chrono::steady_clock::now() + kReplyWait;
    std::uint8_t buffer[64];
    for (;;) {
        const ssize_t n = std::chrono::steady_clock::now() < until
                              ? papplDeviceRead(device, buffer, sizeof buffer)
                              : -1;
        if (n > 0) {
            replies.add(std::span(buffer, static_cast<size_t>(n)));
        } else {
            // The line is quiet: a begun reply is whole now or never.
            replies.quiet();
        }
        if (replies.take(reply)) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&reply);
            return {bytes, bytes + sizeof reply};
        }
        if (n < 0) {
            return {};
        }
    }
}

// What a status reply says, as IPP shows it.
struct PrinterStatus {
    pappl_preason_t reasons = PAPPL_PREASON_NONE;
    bool loaded = false;  // a medium is loaded and known
    pappl_media_col_t media{};
};

PrinterStatus decodeStatus(const Model& model, const std::vector<std::uint8_t>& reply) {
    PrinterStatus status;
    if (reply.size() != sizeof(DeviceStatus)) {
        status.reasons = PAPPL_PREASON_OFFLINE;
        return status;
    }
    DeviceStatus s;
    std::memcpy(&s, reply.data(), sizeof s);
    for (const ErrorBit& e : kErrorBits) {
        const std::uint8_t byte = e.byte == 8 ? s.errorInfo1 : s.errorInfo2;
        if ((byte >> e.bit) & 1U) {
            status.reasons |= e.reason;
        }
    }
    if (s.mediaType == kMediaNone) {
        status.reasons |= PAPPL_PREASON_MEDIA_EMPTY;
        return status;
    }
    if (s.mediaType == kMediaWrongCassette || (s.mediaType & kMediaUncheckedBit) != 0) {
        // A cassette the printer cannot use, or one it has not checked.
        status.reasons |= PAPPL_PREASON_MEDIA_NEEDED;
        return status;
    }
    const bool dieCut = s.mediaType == kMediaDieCut;
    if (const Paper* p = loadedPaper(model, dieCut, s.mediaWidth, s.mediaLength)) {
        setMedia(model, *p, status.media);
    } else {
        // A medium of the model's kind that no paper of its own describes.
        status.media = {};
        status.media.size_width = s.mediaWidth * 100;
        status.media.size_length = (dieCut ? s.mediaLength : s.mediaWidth) * 100;
        pwgFormatSizeName(status.media.size_name, sizeof status.media.size_name, "custom", "loaded",
                          status.media.size_width, status.media.size_length, nullptr);
        std::snprintf(status.media.source, sizeof status.media.source, "main-roll");
        std::snprintf(status.media.type, sizeof status.media.type, "%s",
                      dieCut ? "labels" : "continuous");
        status.media.tracking = dieCut ? PAPPL_MEDIA_TRACKING_GAP : PAPPL_MEDIA_TRACKING_CONTINUOUS;
    }
    status.loaded = true;
    return status;
}

// What each printer's state is in words, by printer number. Process-wide:
// the status callback, the jobs' filters and the web pages all write or
// read it, each from its own thread.
struct Words {
    std::vector<std::string> idle;                                // from the last status reply
    std::chrono::steady_clock::time_point asked;                  // when it came
    std::optional<std::vector<std::string>> job;                  // the running job's reasons
    std::optional<std::chrono::steady_clock::time_point> jobEnd;  // when the last job ended
};
std::mutex gWordsMutex;
std::map<int, Words> gWords;

std::vector<std::string> replyWords(const Model& model, const std::vector<std::uint8_t>& reply) {
    if (reply.size() != sizeof(DeviceStatus)) {
        return {"state: the printer does not answer status requests"};
    }
    DeviceStatus s;
    std::memcpy(&s, reply.data(), sizeof s);
    std::vector<std::string> words = {"media: " + vl::mediaText(s)};
    for (const std::string& e : vl::errorTexts(s, model.name)) {
        words.push_back("error: " + e);
    }
    if (words.size() == 1) {
        words.emplace_back("errors: none");
    }
    return words;
}

void setIdleWords(pappl_printer_t* printer, std::vector<std::string> words) {
    std::lock_guard<std::mutex> lock(gWordsMutex);
    Words& w = gWords[papplPrinterGetID(printer)];
    w.idle = std::move(words);
    w.asked = std::chrono::steady_clock::now();
}

// Whether the printer answered within the last second: pages that reload
// do not ask it again and again.
bool askedJustNow(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gWordsMutex);
    const auto& w = gWords[papplPrinterGetID(printer)];
    return std::chrono::steady_clock::now() - w.asked < std::chrono::seconds(1);
}

// PAPPL 1.3 says a job is done, and lets go of its device, before it closes
// that device; a status query that opens the device in between takes its
// place, and PAPPL then closes the query's device and leaves the job's open.
// So a printer whose job has just ended is asked only after a moment.
constexpr auto kQuietAfterJob = std::chrono::seconds(2);

void waitAfterJob(pappl_printer_t* printer) {
    std::chrono::steady_clock::time_point until;
    {
        std::lock_guard<std::mutex> lock(gWordsMutex);
        const Words& w = gWords[papplPrinterGetID(printer)];
        if (!w.jobEnd) {
            return;
        }
        until = *w.jobEnd + kQuietAfterJob;
    }
    std::this_thread::sleep_until(until);
}

// The status page: the printer is asked first when no job has it, as
// for IPP clients.
bool statusPage(pappl_client_t* client, void* data) {
    pappl_printer_t* printer =
        papplSystemFindPrinter(papplClientGetSystem(client), nullptr,
                               static_cast<int>(reinterpret_cast<intptr_t>(data)), nullptr);
    if (printer == nullptr) {
        return false;
    }
    if (!askedJustNow(printer)) {
        statusCallback(printer);
    }
    papplClientHTMLPrinterHeader(client, printer, "Status", 5, nullptr, nullptr);
    papplClientHTMLPuts(client,
                        "<div class=\"row\"><div class=\"col-12\"><h2 class=\"title\">"
                        "The printer says</h2><ul>\n");
    for (const std::string& w : printerWords(printer)) {
        papplClientHTMLPuts(client, "<li>");
        papplClientHTMLEscape(client, w.c_str(), 0);
        papplClientHTMLPuts(client, "</li>\n");
    }
    papplClientHTMLPuts(client, "</ul></div></div>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

}  // namespace

std::optional<bool> mediaFits(const Model& model, const pappl_media_col_t& jobMedia,
                              const DeviceStatus& reply) {
    if (reply.mediaType == kMediaNone || reply.mediaType == kMediaWrongCassette ||
        (reply.mediaType & kMediaUncheckedBit) != 0 || reply.mediaWidth == 0) {
        return std::nullopt;
    }
    const bool dieCut = reply.mediaType == kMediaDieCut;
    const Paper* paper = paperForPwg(model, jobMedia.size_name);
    if (paper == nullptr) {
        // A size the driver does not offer: the filter chooses its paper.
        return std::nullopt;
    }
    return paper->dieCut == dieCut && paper->mediaWidthMm == reply.mediaWidth &&
           (!dieCut || paper->mediaLengthMm == reply.mediaLength);
}

std::string mediaNeededMessage(const Model& model, const pappl_media_col_t& jobMedia,
                               const DeviceStatus& reply) {
    const Paper* paper = paperForPwg(model, jobMedia.size_name);
    const std::string wanted = paper != nullptr ? paper->text : jobMedia.size_name;
    return "media-needed: the job is for " + wanted + " but the printer has " +
           vl::mediaText(reply) + " loaded; load the job's media and print it again";
}

void setLoadedMedia(pappl_printer_t* printer, const DeviceStatus& reply) {
    std::lock_guard<std::mutex> lock(gWordsMutex);
    std::vector<std::string>& idle = gWords[papplPrinterGetID(printer)].idle;
    std::erase_if(idle, [](const std::string& line) { return !line.starts_with("media: "); });
    idle.insert(idle.begin(), "media: " + vl::mediaText(reply));
}

void setJobWords(pappl_printer_t* printer, std::vector<std::string> words) {
    std::lock_guard<std::mutex> lock(gWordsMutex);
    gWords[papplPrinterGetID(printer)].job = std::move(words);
}

void jobEnded(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gWordsMutex);
    Words& w = gWords[papplPrinterGetID(printer)];
    w.job.reset();
    w.jobEnd = std::chrono::steady_clock::now();
}

std::vector<std::string> printerWords(pappl_printer_t* printer) {
    std::lock_guard<std::mutex> lock(gWordsMutex);
    const Words& w = gWords[papplPrinterGetID(printer)];
    if (!w.job) {
        return !w.idle.empty() ? w.idle : std::vector<std::string>{"state: not asked yet"};
    }
    // While a job runs its filter follows the printer: the medium from
    // before, the errors from the job.
    std::vector<std::string> words;
    for (const std::string& line : w.idle) {
        if (line.starts_with("media: ")) {
            words.push_back(line);
        }
    }
    for (const std::string& e : *w.job) {
        words.push_back("error: " + e);
    }
    if (w.job->empty()) {
        words.emplace_back("errors: none");
    }
    return words;
}

void addStatusPage(pappl_printer_t* printer) {
    char path[256];
    papplPrinterGetPath(printer, "status", path, sizeof path);
    papplSystemAddResourceCallback(
        papplPrinterGetSystem(printer), path, "text/html", statusPage,
        reinterpret_cast<void*>(static_cast<intptr_t>(papplPrinterGetID(printer))));
    papplPrinterAddLink(printer, "Label printer status", path, PAPPL_LOPTIONS_STATUS);
}

void clearIdleReasons(pappl_printer_t* printer) {
    papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, kStatusReasons);
}

bool statusCallback(pappl_printer_t* printer) {
    const Model* model = findModelByDriver(papplPrinterGetDriverName(printer));
    if (model == nullptr || !deviceCanRead(papplPrinterGetDeviceURI(printer))) {
        setIdleWords(printer, {"state: not known (the printer's replies cannot be read on "
                               "its connection)"});
        return true;
    }
    waitAfterJob(printer);
    if (papplPrinterGetNumberOfActiveJobs(printer) > 0) {
        return true;
    }
    // A printer with jobs, printing or about to, is left to the jobs'
    // filters, which report its state: a status request must never land in
    // a job's stream nor its reply be taken from a filter.
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    if (device == nullptr) {
        return true;
    }
    if (papplPrinterGetNumberOfActiveJobs(printer) > 0) {
        papplPrinterCloseDevice(printer);
        return true;
    }
    const std::vector<std::uint8_t> reply = askStatus(device);
    // What the reply says is shown before the device is let go: a job
    // waiting for it then finds it shown, and its filter's own reports come
    // after.
    setIdleWords(printer, replyWords(*model, reply));
    const PrinterStatus status = decodeStatus(*model, reply);
    papplPrinterSetReasons(printer, status.reasons, kStatusReasons & ~status.reasons);
    if (status.loaded) {
        pappl_media_col_t ready = status.media;
        papplPrinterSetReadyMedia(printer, 1, &ready);
    } else if (!reply.empty()) {
        // Nothing loaded: the source holds no size.
        pappl_media_col_t none{};
        papplPrinterSetReadyMedia(printer, 1, &none);
    }
    papplPrinterCloseDevice(printer);
    return true;
}

}  // namespace vlapp
