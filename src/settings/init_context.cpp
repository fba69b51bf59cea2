#include "settings/init_context.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/tone.h"
#include "settings/cf_utility.h"
#include "settings/media_size.h"
#include "settings/property_list.h"

namespace {

// The PPD interface is deprecated in libcups but is the only way to read a
// printer's PPD; its warnings are silenced for these wrappers alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

ppd_file_t* openPpd(const char* path) {
    return path == nullptr ? nullptr : ppdOpenFile(path);
}

// Why the PPD named by `path` could not be opened, for the "ERROR:" line;
// right after openPpd failed, while libcups still holds its last error.
std::string ppdOpenProblem(const char* path) {
    const int openError = errno;
    if (path == nullptr) {
        return "No PPD file for the job: the PPD environment variable is not set";
    }
    int line = 0;
    const ppd_status_t status = ppdLastError(&line);
    if (status == PPD_FILE_OPEN_ERROR) {
        return std::string("Unable to open the PPD file ") + path + ": " + std::strerror(openError);
    }
    return std::string("Unable to read the PPD file ") + path + ": " + ppdErrorString(status) +
           (line > 0 ? " on line " + std::to_string(line) : "");
}

ppd_attr_t* findAttr(ppd_file_t* ppd, const char* name) {
    return ppd == nullptr ? nullptr : ppdFindAttr(ppd, name, nullptr);
}

ppd_option_t* findOption(ppd_file_t* ppd, const char* keyword) {
    return ppd == nullptr ? nullptr : ppdFindOption(ppd, keyword);
}

ppd_size_t* pageSizeNamed(ppd_file_t* ppd, const char* name) {
    return ppd == nullptr ? nullptr : ::ppdPageSize(ppd, name);
}

// Marks the PPD's defaults, then the job's choices, as CUPS's own filters
// do: a queue default set with lpadmin lives only in the PPD's *Default
// lines, and the job does not carry it. The IPP options that cupsMarkOptions
// maps through its PWG cache (media, output-bin, print-color-mode,
// output-mode, print-quality, sides) are left out: libcups 2.4.2 leaks part
// of that cache, and the filter reads media from the job itself while our
// PPDs map none of the others.
void markChoices(ppd_file_t* ppd, int count, cups_option_t* options) {
    if (ppd == nullptr) {
        return;
    }
    static constexpr const char* kMappedThroughCache[] = {
        "media", "output-bin", "print-color-mode", "output-mode", "print-quality", "sides"};
    std::vector<cups_option_t> marked;
    for (int i = 0; i < count; ++i) {
        const bool mapped =
            std::any_of(std::begin(kMappedThroughCache), std::end(kMappedThroughCache),
                        [&](const char* name) { return strcasecmp(options[i].name, name) == 0; });
        if (!mapped) {
            marked.push_back(options[i]);
        }
    }
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, static_cast<int>(marked.size()), marked.data());
}

// The marked choice of the PPD option `keyword`, when the PPD has the option.
const char* markedChoice(ppd_file_t* ppd, const char* keyword) {
    const ppd_choice_t* choice = ppd == nullptr ? nullptr : ppdFindMarkedChoice(ppd, keyword);
    if (choice != nullptr) {
        return choice->choice;
    }
    const ppd_option_t* option = findOption(ppd, keyword);
    return option == nullptr ? nullptr : option->defchoice;
}

#pragma GCC diagnostic pop

// The value of a PPD attribute that has one (found, not null, not empty).
const char* attrValue(ppd_file_t* ppd, const char* name) {
    const ppd_attr_t* attr = findAttr(ppd, name);
    if (attr == nullptr || attr->value == nullptr || attr->value[0] == '\0') {
        return nullptr;
    }
    return attr->value;
}

// The job's CUPS options. The list is parsed once per job and kept until the
// process ends (or releaseJobOptionLists), because the job's media name may
// point into it.
class JobOptions {
  public:
    JobOptions(int count, cups_option_t* options) : count_(count), options_(options) {}
    ~JobOptions() { cupsFreeOptions(count_, options_); }
    JobOptions(const JobOptions&) = delete;
    JobOptions& operator=(const JobOptions&) = delete;

    const char* get(const char* name) const { return cupsGetOption(name, count_, options_); }
    void mark(ppd_file_t* ppd) const { markChoices(ppd, count_, options_); }

  private:
    int count_;
    cups_option_t* options_;
};

// Every option list parsed in this process, released at exit.
std::vector<std::unique_ptr<JobOptions>>& gJobOptionLists() {
    static std::vector<std::unique_ptr<JobOptions>> lists;
    return lists;
}

// Parses the options argument; null when it yields no option list.
const JobOptions* parseJobOptions(const char* text) {
    cups_option_t* options = nullptr;
    const int count = cupsParseOptions(text, 0, &options);
    if (options == nullptr) {
        return nullptr;
    }
    auto& lists = gJobOptionLists();
    lists.push_back(std::make_unique<JobOptions>(count, options));
    return lists.back().get();
}

// The integer at the start of `text` as atoi reads it (leading white space,
// a sign, digits), but saturating at the 32-bit limits instead of overflowing.
std::int32_t toInt(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::int64_t value = 0;
    for (; std::isdigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > static_cast<std::int64_t>(INT32_MAX) + 1) {
            value = static_cast<std::int64_t>(INT32_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT32_MAX) {
        value = INT32_MAX;
    }
    return static_cast<std::int32_t>(value);
}

// Resolutions the page build works with, in dpi.
constexpr std::uint32_t kMaxResolutionDpi = 9600;

bool isUsableResolution(std::uint32_t dpi) {
    return dpi >= 1 && dpi <= kMaxResolutionDpi;
}

// True when `text` contains `part`, ignoring ASCII letter case.
bool containsIgnoringCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) {
        return false;
    }
    for (std::size_t start = 0; start + part.size() <= text.size(); ++start) {
        bool same = true;
        for (std::size_t i = 0; i < part.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(text[start + i])) ==
                   std::tolower(static_cast<unsigned char>(part[i]));
        }
        if (same) {
            return true;
        }
    }
    return false;
}

bool contains(const char* text, const char* part) {
    return text != nullptr && std::strstr(text, part) != nullptr;
}

// A numeric option with its PPD limits (applied only to the option) and its
// PPD choice (not limited), as an integer.
struct IntSetting {
    const char* keyword;
    const char* minAttr;
    const char* maxAttr;
};

void readIntSetting(const JobOptions& options, ppd_file_t* ppd, const IntSetting& setting,
                    Boolean* has, std::int32_t* value) {
    if (const char* given = options.get(setting.keyword)) {
        *has = 1;
        *value = toInt(given);
        // The lower limit first, so that crossed limits leave the upper one.
        if (const char* min = attrValue(ppd, setting.minAttr)) {
            *value = std::max(*value, toInt(min));
        }
        if (const char* max = attrValue(ppd, setting.maxAttr)) {
            *value = std::min(*value, toInt(max));
        }
    } else if (const char* byDefault = markedChoice(ppd, setting.keyword)) {
        *has = 1;
        *value = toInt(byDefault);
    }
}

// The option `keyword`, else its marked PPD choice (the queue's default).
const char* choiceOf(const JobOptions& options, ppd_file_t* ppd, const char* keyword) {
    const char* given = options.get(keyword);
    return given != nullptr ? given : markedChoice(ppd, keyword);
}

// An OFF/ON option: any source marks it supplied; only "ON" switches it on.
void readOnOff(const JobOptions& options, ppd_file_t* ppd, const char* keyword, Boolean* has,
               Boolean* value) {
    const char* choice = choiceOf(options, ppd, keyword);
    if (choice == nullptr) {
        return;
    }
    *has = 1;
    *value = std::strcmp(choice, "ON") == 0 ? 1 : 0;
}

// A decimal number of an option or a PPD limit, as strtof reads it. NaN
// counts as no value: no comparison with a limit could hold it.
std::optional<float> toFloat(const char* text) {
    const float value = std::strtof(text, nullptr);
    if (std::isnan(value)) {
        return std::nullopt;
    }
    return value;
}

// The PPD limit `name` as a number, when it has a usable value.
std::optional<float> floatLimit(ppd_file_t* ppd, const char* name) {
    const char* text = attrValue(ppd, name);
    return text != nullptr ? toFloat(text) : std::nullopt;
}

// Tape length from a title made by the maker's print tool: "LabelixPrint",
// then after the first space four characters and up to six digits of the
// length in dots. A title that ends before the digits reads as 0 dots; one
// without a space, or with no number there (NaN), sets nothing.
void readTitleTapeLength(JobContext* cxt) {
    const std::string_view title(cxt->jobTitle);
    const std::size_t space = title.find(' ');
    if (space == std::string_view::npos || cxt->defVerticalReso == 0) {
        return;
    }
    const std::string digits(title.substr(std::min(space + 5, title.size()), 6));
    const double dots = std::strtod(digits.c_str(), nullptr);
    if (std::isnan(dots)) {
        return;
    }
    cxt->tapeLength = static_cast<float>(dots * 25.4 / cxt->defVerticalReso);
    cxt->hasTapeLength = 1;
}

// A tape length of 0 is none: the page keeps its own length (the PPD's
// choice "0" says so).
void readTapeLength(JobContext* cxt, const JobOptions& options, ppd_file_t* ppd) {
    if (contains(cxt->jobTitle, "LabelixPrint")) {
        readTitleTapeLength(cxt);
    } else if (const char* given = choiceOf(options, ppd, "VlTapeLength")) {
        if (const std::optional<float> length = toFloat(given); length && *length != 0) {
            cxt->hasTapeLength = 1;
            cxt->tapeLength = *length;
        }
    }
    // The limits are kept even when no tape length was given.
    if (const std::optional<float> min = floatLimit(ppd, "VlMinTapeLength")) {
        const float m = std::ceil(*min);
        if (m > cxt->tapeLength) {
            cxt->tapeLength = m;
        }
        cxt->tapeLengthMin = m;
    }
    if (const std::optional<float> max = floatLimit(ppd, "VlMaxTapeLength")) {
        if (cxt->tapeLength > *max) {
            cxt->tapeLength = *max;
        }
        cxt->tapeLengthMax = *max;
    }
}

void readMargin(JobContext* cxt, const JobOptions& options, ppd_file_t* ppd) {
    const char* given = choiceOf(options, ppd, "VlMargin");
    const std::optional<float> margin = given != nullptr ? toFloat(given) : std::nullopt;
    if (!margin) {
        return;
    }
    cxt->hasMargin = 1;
    cxt->margin = *margin;
    if (const std::optional<float> min = floatLimit(ppd, "VlMinMargin");
        min && *min > cxt->margin) {
        cxt->margin = *min;
    }
    if (const std::optional<float> max = floatLimit(ppd, "VlMaxMargin");
        max && *max < cxt->margin) {
        cxt->margin = *max;
    }
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Bytes of a hexadecimal text, two characters a byte; an odd last character
// is ignored. A pair is read as a base-16 number up to its first character
// that is not a hex digit.
std::vector<std::uint8_t> hexBytes(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        int value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const int digit = hexDigit(text[2 * i + k]);
            if (digit < 0) {
                break;
            }
            value = value * 16 + digit;
        }
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return bytes;
}

// A ticket paper name in a 41-byte buffer: none when the value is no string
// or does not fit, so that it matches no choice.
std::optional<std::string> ticketName(PlistRef value) {
    const std::optional<std::string_view> text = vl::plistString(value);
    char buffer[kLxPaperNameSize];
    if (!text || !vl::copyUtf8(*text, buffer)) {
        return std::nullopt;
    }
    return std::string(buffer);
}

// The PageSize choice that the label editor's print-settings ticket names:
// "LxPaperName2" matches a choice keyword, else the two texts of
// "LxPaperName" match a choice's display text. A malformed ticket changes
// nothing.
void readEditorPaperName(JobContext* cxt, const char* ticket) {
    const std::string_view hex(ticket);
    if (hex.size() / 2 == 0 || hex.size() / 2 > vl::kMaxPlistBytes) {
        return;
    }
    const vl::PlistTree settings = vl::plistParse(hexBytes(hex));
    if (!settings) {
        return;
    }
    const ppd_option_t* pageSize = findOption(cxt->ppdInfo, "PageSize");
    const int choiceCount = pageSize == nullptr ? 0 : pageSize->num_choices;

    if (const PlistRef byKeyword = vl::plistDictValue(settings.get(), "LxPaperName2")) {
        const std::optional<std::string> name = ticketName(byKeyword);
        cxt->lxPaperName[0] = '\0';
        for (int i = 0; name && i < choiceCount; ++i) {
            if (*name == pageSize->choices[i].choice) {
                vl::copyUtf8(pageSize->choices[i].choice, cxt->lxPaperName);
                break;
            }
        }
    } else if (const PlistRef byText = vl::plistDictValue(settings.get(), "LxPaperName")) {
        const std::optional<std::string> first = ticketName(vl::plistArrayElement(byText, 0));
        const std::optional<std::string> second = ticketName(vl::plistArrayElement(byText, 1));
        cxt->lxPaperName[0] = '\0';
        for (int i = 0; i < choiceCount; ++i) {
            const char* text = pageSize->choices[i].text;
            if ((first && *first == text) || (second && *second == text)) {
                vl::copyUtf8(pageSize->choices[i].choice, cxt->lxPaperName);
                break;
            }
        }
    }
}

// The choice-driven settings: quality, resolution, transfer and halftoning.
void readChoices(JobContext* cxt, const JobOptions& options, ppd_file_t* ppd,
                 PrinterInfo printerInfo) {
    if (const char* priority = choiceOf(options, ppd, "VlPriority")) {
        cxt->hasQuality = 1;
        if (std::strcmp(priority, "VlSpeed") == 0) {
            cxt->quality = 1;
        } else if (std::strcmp(priority, "VlQuality") == 0) {
            cxt->quality = 2;
        }
    }

    struct ResolutionChoice {
        const char* choice;
        std::int32_t quality;
        std::uint32_t horizontal, vertical;
    };
    static constexpr ResolutionChoice kResolutions[] = {
        {"VlSpeed300x300dpi", 1, 300, 300},
        {"VlQuality300x300dpi", 2, 300, 300},
        {"VlQuality300x600dpi", 2, 300, 600},
    };
    if (const char* resolution = choiceOf(options, ppd, "VlResolution")) {
        cxt->hasQuality = 1;
        for (const ResolutionChoice& r : kResolutions) {
            if (std::strcmp(resolution, r.choice) == 0) {
                cxt->quality = r.quality;
                cxt->horizontalReso = r.horizontal;
                cxt->verticalReso = r.vertical;
            }
        }
    }

    // Transfer mode: the option, else the model's default; networks always
    // get compressed, buffered pages.
    cxt->hasStartPrinting = 1;
    if (const char* compress = choiceOf(options, ppd, "VlCompress")) {
        if (std::strcmp(compress, "OFF") == 0) {
            cxt->startPrinting = 1;
        } else if (std::strcmp(compress, "ON") == 0) {
            cxt->startPrinting = 2;
        }
    } else {
        std::uint32_t defaultTransfer = 0;
        CFUtility_DictGetUInt32(printerInfo, "DefaultDataTransfer", &defaultTransfer);
        cxt->startPrinting = defaultTransfer == 0 ? 1 : 2;
    }
    if (cxt->connectType == kConnectOther) {
        cxt->startPrinting = 2;
    }

    if (const char* halftone = choiceOf(options, ppd, "VlHalftonePattern")) {
        cxt->hasHalftone = 1;
        if (std::strcmp(halftone, "VlBinary") == 0) {
            cxt->halftone = 1;
        } else if (std::strcmp(halftone, "VlDither") == 0) {
            cxt->halftone = 2;
        } else if (std::strcmp(halftone, "VlErrorDiffusion") == 0) {
            cxt->halftone = 3;
        }
    }
}

// Everything the job's options decide, with the PPD's limits and defaults.
// Gives vl::kResultFailed when no media can be chosen, else vl::kResultOk.
std::uint32_t readJobOptions(JobContext* cxt, const JobOptions& options, const char* modelText) {
    ppd_file_t* ppd = cxt->ppdInfo;

    // Media: the media option, else PageSize, else PageRegion (as CUPS's
    // own filters take them), the PPD's default page size (the queue's),
    // else the family's widest tape or roll.
    cxt->mediaName = options.get("media");
    for (const char* keyword : {"PageSize", "PageRegion"}) {
        if (cxt->mediaName == nullptr) {
            cxt->mediaName = options.get(keyword);
        }
    }
    if (cxt->mediaName != nullptr && pageSizeNamed(ppd, cxt->mediaName) == nullptr) {
        // A name CUPS sends that the PPD does not list (an IPP client's PWG
        // name): the PPD size of its dimensions, else the PageSize option
        // cupsd adds for it. Still unknown, the name stays for the page
        // set-up, which also tries the raster's own page size name.
        if (const ppd_size_t* size = vl::findPageSize(ppd, cxt->mediaName)) {
            cxt->mediaName = size->name;
        } else if (const char* pageSize = options.get("PageSize");
                   pageSize != nullptr && pageSizeNamed(ppd, pageSize) != nullptr) {
            cxt->mediaName = pageSize;
        }
    }
    if (cxt->mediaName == nullptr) {
        const ppd_attr_t* defaultSize = findAttr(ppd, "DefaultPageSize");
        if (defaultSize != nullptr && defaultSize->value != nullptr) {
            cxt->mediaName = defaultSize->value;
        } else if (modelText != nullptr && std::strncmp(modelText, "LX", 2) == 0) {
            cxt->mediaName = "18mm";
        } else if (modelText != nullptr && std::strncmp(modelText, "RV", 2) == 0) {
            cxt->mediaName = "62mm";
        } else {
            return vl::kResultFailed;
        }
    }

    // The Resolution option, else the queue's: CUPS renders the raster at
    // it. One the filter cannot print at (outside 1 to 9600 dpi, or not
    // read as one) counts as none.
    const char* resolution = choiceOf(options, ppd, "Resolution");
    if (resolution == nullptr ||
        !getPrintResolution(resolution, &cxt->horizontalReso, &cxt->verticalReso) ||
        !isUsableResolution(cxt->horizontalReso) || !isUsableResolution(cxt->verticalReso)) {
        cxt->horizontalReso = cxt->defHorizontalReso;
        cxt->verticalReso = cxt->defVerticalReso;
    }

    const char* orientation = options.get("orientation-requested");
    cxt->orientation = orientation != nullptr ? toInt(orientation) : 3;

    const char* application = options.get("com.apple.print.JobInfo.PMApplicationName");
    cxt->isLxEditor = application != nullptr && containsIgnoringCase(application, "Labelix Editor");

    readTapeLength(cxt, options, ppd);
    readMargin(cxt, options, ppd);

    const char* ticket = options.get("com.apple.print.PrintSettingsTicket.LxE5..D.");
    if (cxt->isLxEditor && ticket != nullptr && ppd != nullptr) {
        readEditorPaperName(cxt, ticket);
    }

    readChoices(cxt, options, ppd, cxt->printerInfo);

    readIntSetting(options, ppd, {"VlBrightness", "VlMinBrightness", "VlMaxBrightness"},
                   &cxt->hasBrightness, &cxt->brightness);
    // The tone tables take brightness as less ink for a brighter print.
    cxt->brightness = cxt->brightness == INT32_MIN ? INT32_MAX : -cxt->brightness;
    readIntSetting(options, ppd, {"VlContrast", "VlMinContrast", "VlMaxContrast"},
                   &cxt->hasContrast, &cxt->contrast);

    setEffect(0, static_cast<std::int16_t>(cxt->brightness));
    setEffect(1, 0);
    setEffect(2, 0);
    setEffect(3, 0);
    setEffect(4, static_cast<std::int16_t>(cxt->contrast));
    setEffect(5, 77);
    setEffect(6, 150);
    setEffect(7, 28);

    readOnOff(options, ppd, "VlAutoTapeCut", &cxt->hasAutoCut, &cxt->autoCut);
    readIntSetting(options, ppd, {"VlCutLabel", "VlMinCutLabel", "VlMaxCutLabel"},
                   &cxt->hasCutLabel, &cxt->cutLabel);
    readOnOff(options, ppd, "VlCutAtEnd", &cxt->hasCutAtEnd, &cxt->cutAtEnd);
    readOnOff(options, ppd, "VlMirror", &cxt->hasMirrorPrinting, &cxt->mirrorPrinting);
    readOnOff(options, ppd, "VlHalfCut", &cxt->hasHalfCut, &cxt->halfCut);
    readOnOff(options, ppd, "VlChainPrint", &cxt->hasChainPrinting, &cxt->chainPrinting);
    readOnOff(options, ppd, "VlSpecialTape", &cxt->hasSpecialTapeNoCut, &cxt->specialTapeNoCut);
    readOnOff(options, ppd, "VlRemoveBlkSpace", &cxt->hasRemoveBlkSpace, &cxt->removeBlkSpace);

    // Page ends are watched on USB unless the job switches it off.
    if (cxt->connectType == kConnectUsb) {
        const char* bidi = choiceOf(options, ppd, "VlBiDiPrint");
        cxt->isMonitorPageEnd = bidi == nullptr || std::strcmp(bidi, "OFF") != 0;
    }
    return vl::kResultOk;
}

std::int32_t connectTypeOf(const char* uri) {
    if (uri == nullptr || uri[0] == '\0') {
        return kConnectNone;
    }
    if (contains(uri, "usb") || contains(uri, "DOZAVOD")) {
        return kConnectUsb;
    }
    return kConnectOther;
}

// Whether the printer's status can be read back: the maker's backend always,
// the CUPS USB backend from CUPS 1.2 on (later than "1.2").
Boolean isBidirectional(const char* uri) {
    if (uri == nullptr || uri[0] == '\0') {
        return 0;
    }
    if (!contains(uri, "usb")) {
        return contains(uri, "DOZAVOD") ? 1 : 0;
    }
    const char* software = std::getenv("SOFTWARE");
    if (software == nullptr) {
        return 0;
    }
    const std::optional<std::string> name = vl::makeUtf8String(software);
    if (!name) {
        return 0;
    }
    const std::optional<std::string> version = CFUtility_getVersion(*name);
    if (!version) {
        return 0;
    }
    std::int64_t order = 0;
    return CFUtility_versionCompare(*version, "1.2", &order) == vl::kCFUtilityOk && order == 1;
}

// Values of the model's printerInfo.xml. Gives the result of the last read.
std::uint32_t readResourceValues(JobContext* cxt) {
    const PrinterInfo info = cxt->printerInfo;
    std::uint32_t mirror = 0;
    CFUtility_DictGetUInt32(info, "MirrorPrintingMethod", &mirror);
    cxt->mirrorPrnType = mirror;
    std::uint32_t statusType = 0;
    CFUtility_DictGetUInt32(info, "PrinterStatusType", &statusType);
    cxt->printerStatusType = statusType;
    std::uint32_t tapeType = 0;
    CFUtility_DictGetUInt32(info, "PrinterTapeType", &tapeType);
    cxt->printerTapeType = tapeType;
    // One variable for both masks: a missing second mask repeats the first.
    std::uint8_t mask = 0;
    CFUtility_DictGetUInt8(info, "StatusErr1Mask", &mask);
    cxt->statusErr1Mask = mask;
    CFUtility_DictGetUInt8(info, "StatusErr2Mask", &mask);
    cxt->statusErr2Mask = mask;
    Boolean cooling = 0;
    const std::int32_t result = CFUtility_DictGetBoolean(info, "CoolingSupported", &cooling);
    cxt->coolingSupported = cooling;
    return static_cast<std::uint32_t>(result);
}

// The send buffer is used whole only when the printer's status is read back.
std::uint32_t readSendBuffer(JobContext* cxt, std::uint32_t result) {
    cxt->bufferFullPrinting = 0;
    if (!cxt->isBidiPrinting) {
        return result;
    }
    Boolean fullPrinting = 0;
    result = static_cast<std::uint32_t>(
        CFUtility_DictGetBoolean(cxt->printerInfo, "BufferFullPrinting", &fullPrinting));
    cxt->bufferFullPrinting = fullPrinting;
    if (cxt->bufferFullPrinting) {
        result = static_cast<std::uint32_t>(
            CFUtility_DictGetUInt32(cxt->printerInfo, "PrintBufferSize", &cxt->printBufferSize));
        if (cxt->printBufferSize == 0) {
            cxt->bufferFullPrinting = 0;
        }
    } else {
        cxt->printBufferSize = 0;
    }
    return result;
}

}  // namespace

Boolean getPrintResolution(const char* text, std::uint32_t* horizontal, std::uint32_t* vertical) {
    if (text == nullptr || horizontal == nullptr || vertical == nullptr) {
        return 0;
    }
    *horizontal = 0;
    *vertical = 0;
    if (!containsIgnoringCase(text, "x") || !containsIgnoringCase(text, "dpi")) {
        return 0;
    }
    *horizontal = static_cast<std::uint32_t>(toInt(text));
    const char* x = text + std::strcspn(text, "xX");
    *vertical = static_cast<std::uint32_t>(toInt(x + 1));
    return 1;
}

std::uint32_t InitContextData(int argc, char** argv, int rasterFd, JobContext** handle) {
    const std::optional<std::filesystem::path> printerInfo =
        vl::bundleResourceLocation(vl::kPrinterInfoResource, vl::kPrinterInfoType);
    if (!printerInfo) {
        if (handle != nullptr) {
            *handle = nullptr;
        }
        std::fputs("ERROR: Unable to find the filter's bundle: /proc/self/exe cannot be read\n",
                   stderr);
        return vl::kResultMissingArgument;
    }
    return vl::initContextDataFrom(argc, argv, rasterFd, handle, *printerInfo);
}

namespace vl {

std::uint32_t initContextDataFrom(int argc, char** argv, int rasterFd, JobContext** handle,
                                  const std::filesystem::path& printerInfoPath) {
    if (handle == nullptr) {
        return kResultMissingArgument;
    }
    *handle = nullptr;
    if (argv == nullptr || argc < 6) {
        return kResultMissingArgument;
    }
    // Released with everything it holds unless it is delivered at the end.
    JobContextPtr cxt = makeJobContext();
    if (!cxt) {
        std::fputs("ERROR: Not enough memory for the job's settings\n", stderr);
        return kResultFailed;
    }

    cxt->jobID = argv[1];
    cxt->userName = argv[2];
    cxt->jobTitle = argv[3];
    cxt->deviceURI = std::getenv("DEVICE_URI");
    cxt->rasterFd = rasterFd;
    const char* ppdPath = std::getenv("PPD");
    cxt->ppdInfo = openPpd(ppdPath);
    ppd_file_t* ppd = cxt->ppdInfo;
    const std::string ppdProblem = ppd == nullptr ? ppdOpenProblem(ppdPath) : std::string();

    // Model name without the maker's name in front.
    const char* modelText = attrValue(ppd, "ModelName");
    if (modelText != nullptr && std::strstr(modelText, "Velmora ") != nullptr) {
        modelText += 8;
    }
    if (modelText != nullptr) {
        const std::size_t length = std::min(std::strlen(modelText), kPrinterNameSize - 1);
        std::memcpy(cxt->printerName, modelText, length);
        cxt->printerName[length] = '\0';
    }

    if (const char* series = attrValue(ppd, "VlStatusCodeSeries")) {
        cxt->seriseCode = series[0];
    }
    if (const char* model = attrValue(ppd, "VlStatusCodeModel")) {
        cxt->modelCode = model[0];
    }

    cxt->connectType = connectTypeOf(std::getenv("DEVICE_URI"));
    cxt->isBidiPrinting = isBidirectional(std::getenv("DEVICE_URI"));

    std::error_code ec;
    if (!std::filesystem::is_regular_file(printerInfoPath, ec)) {
        std::fprintf(stderr, "ERROR: The printer description %s is missing from the bundle\n",
                     printerInfoPath.c_str());
        return kResultMissingArgument;
    }
    PlistTree printerInfo;
    const std::uint32_t loaded = loadPrinterInfoFile(printerInfoPath, &printerInfo);
    if (loaded != kResultOk) {
        // loadPrinterInfoFile has said why.
        return loaded;
    }
    std::fprintf(stderr, "DEBUG: Printer description %s\n", printerInfoPath.c_str());
    cxt->printerInfo = printerInfo.release();
    if (ppd == nullptr) {
        std::fprintf(stderr, "ERROR: %s\n", ppdProblem.c_str());
        return kResultOk;
    }

    // The model's standard resolution, which the fine and draft modes are
    // measured from. A queue default of Resolution rewrites the queue PPD's
    // DefaultResolution, so the shipped PPDs state it apart.
    const char* standardResolution = attrValue(ppd, "VlStandardResolution");
    if (standardResolution == nullptr) {
        standardResolution = attrValue(ppd, "DefaultResolution");
    }
    if (standardResolution == nullptr ||
        !getPrintResolution(standardResolution, &cxt->defHorizontalReso, &cxt->defVerticalReso)) {
        std::fprintf(stderr, "ERROR: The PPD file %s has no usable DefaultResolution\n", ppdPath);
        return kResultOk;
    }

    std::uint32_t result = readResourceValues(cxt.get());

    // Without an option list nothing the options decide is set, and startJob
    // refuses the job.
    if (const JobOptions* options = parseJobOptions(argv[5])) {
        options->mark(ppd);
        const std::uint32_t chosen = readJobOptions(cxt.get(), *options, modelText);
        if (chosen != kResultOk) {
            std::fprintf(stderr,
                         "ERROR: No page size for the job: no media option, no DefaultPageSize "
                         "in the PPD, and no default paper for the model \"%s\"\n",
                         modelText != nullptr ? modelText : "");
            return chosen;
        }
    }

    result = readSendBuffer(cxt.get(), result);
    *handle = cxt.release();
    return result;
}

void releaseJobOptionLists() {
    gJobOptionLists().clear();
}

}  // namespace vl
