#include "drivers.h"

#include <cups/pwg.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <sstream>

#include "filter_job.h"
#include "model_table.h"
#include "printer_status.h"
#include "process.h"
#include "test_page.h"

namespace vlapp {

namespace {

// The label options IPP clients see under the app's own names, and the PPD
// option each sets. Halftoning, print quality, brightness, media and
// resolution go through the attributes IPP has for them (filterOptions);
// so does cutting, through a job's finishings, but its printer defaults
// stay here: PAPPL 1.3 keeps finishings-default at 'none'.
struct VendorOption {
    const char* ipp;
    const char* ppd;
};
constexpr VendorOption kVendorOptions[] = {
    {"velmora-contrast", "VlContrast"},
    {"velmora-mirror", "VlMirror"},
    {"velmora-margin", "VlMargin"},
    {"velmora-tape-length", "VlTapeLength"},
    {"velmora-remove-blank-space", "VlRemoveBlkSpace"},
    {"velmora-auto-cut", "VlAutoTapeCut"},
    {"velmora-cut-every", "VlCutLabel"},
    {"velmora-cut-at-end", "VlCutAtEnd"},
    {"velmora-half-cut", "VlHalfCut"},
    {"velmora-special-tape", "VlSpecialTape"},
    {"velmora-priority", "VlPriority"},
    {"velmora-compress", "VlCompress"},
    {"velmora-bidi", "VlBiDiPrint"},
};

const PpdOption* findOption(const Model& model, const char* name) {
    for (const PpdOption& o : model.options) {
        if (std::strcmp(o.name, name) == 0) {
            return &o;
        }
    }
    return nullptr;
}

// The vendor options the model's PPD offers, each with its PPD option.
struct Offered {
    const char* ipp;
    const PpdOption* option;
};
std::vector<Offered> offeredOptions(const Model& model) {
    std::vector<Offered> out;
    for (const VendorOption& v : kVendorOptions) {
        if (const PpdOption* o = findOption(model, v.ppd)) {
            out.push_back({v.ipp, o});
        }
    }
    return out;
}

std::vector<std::string> choicesOf(const PpdOption& o) {
    std::vector<std::string> out;
    std::istringstream in(o.choices);
    for (std::string c; in >> c;) {
        out.push_back(c);
    }
    return out;
}

enum class Kind { Boolean, Range, Keyword };

Kind kindOf(const PpdOption& o) {
    if (std::strcmp(o.choices, "OFF ON") == 0) {
        return Kind::Boolean;
    }
    return o.max[0] != '\0' ? Kind::Range : Kind::Keyword;
}

// A keyword choice as IPP writes it: "VlQuality" -> "quality".
std::string keywordOf(const std::string& choice) {
    std::string k = choice.rfind("Vl", 0) == 0 ? choice.substr(2) : choice;
    for (char& c : k) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return k;
}

// Lowest numeric bound of a range option: its smallest choice ("0", as
// long as the page) or its minimum, whichever is lower.
int rangeMin(const PpdOption& o) {
    double lo = std::atof(o.min);
    for (const std::string& c : choicesOf(o)) {
        lo = std::min(lo, std::atof(c.c_str()));
    }
    return static_cast<int>(std::floor(lo));
}

// PWG names of every model's papers, kept for the life of the process (the
// driver data holds pointers to them).
const std::vector<std::string>& pwgNames(const Model& model) {
    static std::deque<std::pair<const Model*, std::vector<std::string>>> cache;
    for (const auto& [m, names] : cache) {
        if (m == &model) {
            return names;
        }
    }
    std::vector<std::string> names;
    for (const Paper& p : model.papers) {
        names.push_back(pwgMediaName(p));
    }
    return cache.emplace_back(&model, std::move(names)).second;
}

struct JobData {
    std::unique_ptr<FilterJob> filter;
    bool invert = false;              // PAPPL's lines are gray (255 white)
    std::vector<unsigned char> line;  // a line as ink
};

bool rStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    const Model* model = findModelByDriver(papplPrinterGetDriverName(papplJobGetPrinter(job)));
    std::string why;
    auto data = std::make_unique<JobData>();
    data->filter = model ? FilterJob::start(job, options, device, *model, true, why) : nullptr;
    if (!data->filter) {
        papplJobSetMessage(job, "%s", why.empty() ? "Unknown model" : why.c_str());
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", why.c_str());
        return false;
    }
    papplJobSetData(job, data.release());
    return true;
}

bool rStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/,
                unsigned /*page*/) {
    auto* data = static_cast<JobData*>(papplJobGetData(job));
    if (data == nullptr) {
        return false;
    }
    // 8-bit ink (0 paper, 255 full ink), as CUPS makes it for the PPD.
    cups_page_header2_t header = options->header;
    if (header.cupsBitsPerPixel != 8) {
        papplJobSetMessage(job, "PAPPL made %u-bit raster, not 8-bit", header.cupsBitsPerPixel);
        return false;
    }
    const cups_cspace_t space = header.cupsColorSpace;
    data->invert = space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
    data->line.resize(header.cupsBytesPerLine);
    header.cupsColorSpace = CUPS_CSPACE_K;
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 8;
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsBytesPerLine = header.cupsWidth;
    header.NumCopies = 1;
    return data->filter->writeHeader(header);
}

bool rWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/,
                unsigned /*y*/, const unsigned char* line) {
    auto* data = static_cast<JobData*>(papplJobGetData(job));
    if (data == nullptr) {
        return false;
    }
    const unsigned bytes = options->header.cupsBytesPerLine;
    if (!data->invert) {
        return data->filter->writeLine(line, bytes);
    }
    for (unsigned i = 0; i < bytes; ++i) {
        data->line[i] = static_cast<unsigned char>(255 - line[i]);
    }
    return data->filter->writeLine(data->line.data(), bytes);
}

bool rEndPage(pappl_job_t* /*job*/, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/,
              unsigned /*page*/) {
    return true;
}

bool rEndJob(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/) {
    std::unique_ptr<JobData> data(static_cast<JobData*>(papplJobGetData(job)));
    papplJobSetData(job, nullptr);
    return data != nullptr && data->filter->finish();
}

// What a job's finishings ask of the cutter. 'none' is what CUPS sends
// for every job whose user left cutting alone (finishings-default being
// 'none'), so it leaves the printer's cut settings as they are: cutting is
// switched off with velmora-auto-cut and velmora-cut-at-end.
struct Cuts {
    bool said = false;
    bool betweenLabels = false;  // every velmora-cut-every labels
    bool atEnd = false;
};
Cuts cutsOf(std::span<const int> finishings) {
    struct Trim {
        int finishing;
        bool betweenLabels;
    };
    // A job holds one document: after it is after the job.
    static constexpr Trim kTrims[] = {
        {IPP_FINISHINGS_TRIM, true},
        {IPP_FINISHINGS_TRIM_AFTER_PAGES, true},
        {IPP_FINISHINGS_TRIM_AFTER_DOCUMENTS, false},
        {IPP_FINISHINGS_TRIM_AFTER_JOB, false},
    };
    Cuts cuts;
    for (const int f : finishings) {
        for (const Trim& t : kTrims) {
            if (f == t.finishing) {
                cuts.said = cuts.atEnd = true;
                cuts.betweenLabels = cuts.betweenLabels || t.betweenLabels;
            }
        }
    }
    return cuts;
}

// The filter's brightness (VlMinBrightness..VlMaxBrightness, lighter
// positive) of the printer's darkness (printer-darkness-configured, 0..100,
// 50 the filter's own tone) and the job's print-darkness (-100..100) added
// to it: one printer darkness level per brightness step.
int darknessToBrightness(const PpdOption& brightness, const pappl_pr_options_t& options) {
    const int lo = std::atoi(brightness.min), hi = std::atoi(brightness.max);
    const int darkness = std::clamp(options.darkness_configured + options.print_darkness, 0, 100);
    const long steps = std::lround((darkness - 50) * (hi - lo) / 100.0);
    return std::clamp(static_cast<int>(-steps), lo, hi);
}

}  // namespace

const Paper* paperForPwg(const Model& model, const char* pwg) {
    const std::vector<std::string>& names = pwgNames(model);
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == pwg) {
            return &model.papers[i];
        }
    }
    return nullptr;
}

void setMedia(const Model& model, const Paper& paper, pappl_media_col_t& col) {
    col = {};
    col.size_width = PWG_FROM_POINTS(paper.widthPt);
    col.size_length = PWG_FROM_POINTS(paper.lengthPt);
    std::snprintf(col.size_name, sizeof col.size_name, "%s",
                  pwgNames(model)[static_cast<size_t>(&paper - model.papers.data())].c_str());
    std::snprintf(col.source, sizeof col.source, "main-roll");
    std::snprintf(col.type, sizeof col.type, "%s", paper.dieCut ? "labels" : "continuous");
    col.tracking = paper.dieCut ? PAPPL_MEDIA_TRACKING_GAP : PAPPL_MEDIA_TRACKING_CONTINUOUS;
}

std::string pwgMediaName(const Paper& paper) {
    // The PPD name, lower case with '-' for '_', as IPP allows a name part.
    std::string part = paper.ppdName;
    for (char& c : part) {
        c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    char name[128];
    pwgFormatSizeName(name, sizeof name, "om", part.c_str(), PWG_FROM_POINTS(paper.widthPt),
                      PWG_FROM_POINTS(paper.lengthPt), nullptr);
    return name;
}

const Model* findModelByName(const std::string& name) {
    for (const Model& m : kModels) {
        if (name == m.name) {
            return &m;
        }
    }
    return nullptr;
}

const Model* findModelByDriver(const char* driver) {
    for (const Model& m : kModels) {
        if (driver != nullptr && std::strcmp(driver, m.driver) == 0) {
            return &m;
        }
    }
    return nullptr;
}

pappl_pr_driver_t* driverList(int& count) {
    static std::vector<pappl_pr_driver_t> list;
    static std::vector<std::string> descriptions;
    if (list.empty()) {
        descriptions.reserve(std::size(kModels));
        for (const Model& m : kModels) {
            descriptions.push_back(std::string("Velmora ") + m.name);
            list.push_back({m.driver, descriptions.back().c_str(), m.deviceId, nullptr});
        }
    }
    count = static_cast<int>(list.size());
    return list.data();
}

bool driverCallback(pappl_system_t* /*system*/, const char* driverName, const char* /*deviceUri*/,
                    const char* /*deviceId*/, pappl_pr_driver_data_t* data, ipp_t** attrs,
                    void* /*cbData*/) {
    const Model* model = findModelByDriver(driverName);
    if (model == nullptr) {
        return false;
    }
    data->rstartjob_cb = rStartJob;
    data->rstartpage_cb = rStartPage;
    data->rwriteline_cb = rWriteLine;
    data->rendpage_cb = rEndPage;
    data->rendjob_cb = rEndJob;
    data->identify_cb = identifyCallback;
    data->testpage_cb = testPageCallback;
    data->status_cb = statusCallback;
    // The printers have no light, sound or display: the message goes to the
    // app's log (the web interface's log page), the app's display.
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->has_supplies = true;

    std::snprintf(data->make_and_model, sizeof data->make_and_model, "Velmora %s", model->name);
    data->kind = PAPPL_KIND_LABEL;
    data->ppm = 10;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->color_supported = PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    // The filter halftones itself: 8-bit ink, never dithered by PAPPL.
    data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_BLACK_8;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->duplex = PAPPL_DUPLEX_NONE;
    // Cutting is 'trim' to IPP (filterOptions). PAPPL 1.3 writes
    // finishings-supported from its own few values and keeps
    // finishings-default at 'none'.
    if (findOption(*model, "VlAutoTapeCut") || findOption(*model, "VlCutAtEnd")) {
        data->finishings = PAPPL_FINISHINGS_TRIM;
    }
    // One printer darkness level per brightness step, 50 the filter's own
    // tone (darknessToBrightness).
    if (const PpdOption* o = findOption(*model, "VlBrightness")) {
        data->darkness_supported = std::atoi(o->max) - std::atoi(o->min) + 1;
        data->darkness_configured = 50;
        data->darkness_default = 0;
    }

    data->num_resolution = 0;
    for (const Resolution& r : model->resolutions) {
        data->x_resolution[data->num_resolution] = r.x;
        data->y_resolution[data->num_resolution] = r.y;
        ++data->num_resolution;
        if (r.isDefault) {
            data->x_default = r.x;
            data->y_default = r.y;
        }
    }

    // The filter places the image on the paper itself: the whole page is
    // printable.
    data->borderless = true;
    data->left_right = 0;
    data->bottom_top = 0;
    const std::vector<std::string>& names = pwgNames(*model);
    data->num_media = 0;
    bool dieCut = false;
    for (size_t i = 0; i < model->papers.size() && i < PAPPL_MAX_MEDIA; ++i) {
        data->media[data->num_media++] = names[i].c_str();
        dieCut = dieCut || model->papers[i].dieCut;
        if (model->papers[i].isDefault) {
            setMedia(*model, model->papers[i], data->media_default);
        }
    }
    data->num_source = 1;
    data->source[0] = "main-roll";
    data->media_ready[0] = data->media_default;
    data->tracking_supported = dieCut ? PAPPL_MEDIA_TRACKING_CONTINUOUS | PAPPL_MEDIA_TRACKING_GAP
                                      : PAPPL_MEDIA_TRACKING_CONTINUOUS;
    data->num_type = 0;
    data->type[data->num_type++] = "continuous";
    if (dieCut) {
        data->type[data->num_type++] = "labels";
    }

    // What IPP Everywhere clients ask of every printer, fixed here: no
    // colour management, one-sided pages, no per-page overrides.
    *attrs = ippNew();
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    static const char* const kOverrides[] = {"document-number", "pages"};
    ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr,
                  kOverrides);
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default",
                 nullptr, "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported",
                 nullptr, "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back",
                 nullptr, "normal");

    // The label options the model's PPD offers, each with its default and
    // allowed values.
    data->num_vendor = 0;
    for (const auto& [ipp, o] : offeredOptions(*model)) {
        if (data->num_vendor >= PAPPL_MAX_VENDOR) {
            break;
        }
        data->vendor[data->num_vendor++] = ipp;
        const std::string supported = std::string(ipp) + "-supported";
        const std::string dflt = std::string(ipp) + "-default";
        switch (kindOf(*o)) {
            case Kind::Boolean:
                ippAddBoolean(*attrs, IPP_TAG_PRINTER, supported.c_str(), 1);
                ippAddBoolean(*attrs, IPP_TAG_PRINTER, dflt.c_str(),
                              std::strcmp(o->defaultChoice, "ON") == 0);
                break;
            case Kind::Range:
                ippAddRange(*attrs, IPP_TAG_PRINTER, supported.c_str(), rangeMin(*o),
                            std::atoi(o->max));
                ippAddInteger(*attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, dflt.c_str(),
                              std::atoi(o->defaultChoice));
                break;
            case Kind::Keyword: {
                const std::vector<std::string> choices = choicesOf(*o);
                ipp_attribute_t* a =
                    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported.c_str(),
                                 nullptr, keywordOf(choices[0]).c_str());
                for (size_t i = 1; i < choices.size(); ++i) {
                    ippSetString(*attrs, &a, ippGetCount(a), keywordOf(choices[i]).c_str());
                }
                ippAddString(*attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, dflt.c_str(), nullptr,
                             keywordOf(o->defaultChoice).c_str());
                break;
            }
        }
    }
    return true;
}

void createCallback(pappl_printer_t* printer, void* /*cbData*/) {
    // The loaded tape or labels; their amount is not known.
    pappl_supply_t supply{};
    supply.color = PAPPL_SUPPLY_COLOR_NO_COLOR;
    std::snprintf(supply.description, sizeof supply.description, "Tape or labels");
    supply.is_consumed = true;
    supply.level = -1;
    supply.type = PAPPL_SUPPLY_TYPE_OTHER;
    papplPrinterSetSupplies(printer, 1, &supply);
    addStatusPage(printer);
}

const char* autoAddCallback(const char* /*deviceInfo*/, const char* /*deviceUri*/,
                            const char* deviceId, void* /*cbData*/) {
    if (deviceId == nullptr) {
        return nullptr;
    }
    cups_option_t* id = nullptr;
    const int count = papplDeviceParseID(deviceId, &id);
    const char* mfg = cupsGetOption("MFG", count, id);
    const char* mdl = cupsGetOption("MDL", count, id);
    const Model* model =
        mfg && mdl && std::strcmp(mfg, "Velmora") == 0 ? findModelByName(mdl) : nullptr;
    cupsFreeOptions(count, id);
    return model ? model->driver : nullptr;
}

std::string filterOptions(const Model& model, const pappl_pr_options_t& options,
                          ipp_t* printerDefaults, std::span<const int> finishings) {
    std::string out;
    auto add = [&](const std::string& name, const std::string& value) {
        out += (out.empty() ? "" : " ") + name + "=" + value;
    };
    const Paper* paper = paperForPwg(model, options.media.size_name);
    // A size the PPD does not have goes by its PWG name; the filter matches
    // it by its dimensions.
    add("media", paper ? paper->ppdName : options.media.size_name);
    if (paper) {
        add("PageSize", paper->ppdName);
    }
    const int x = options.printer_resolution[0], y = options.printer_resolution[1];
    add("Resolution", std::to_string(x) + "x" + std::to_string(y) + "dpi");

    if (const PpdOption* o = findOption(model, "VlHalftonePattern")) {
        const char* choice = o->defaultChoice;
        switch (options.print_content_optimize) {
            case PAPPL_CONTENT_TEXT:
                choice = "VlBinary";
                break;
            case PAPPL_CONTENT_GRAPHIC:
                choice = "VlDither";
                break;
            case PAPPL_CONTENT_PHOTO:
                choice = "VlErrorDiffusion";
                break;
            default:
                break;
        }
        add(o->name, choice);
    }
    // A print quality choice that names the raster's resolution: quality
    // for high print quality or when only quality has that resolution.
    if (const PpdOption* o = findOption(model, "VlResolution")) {
        const std::string dpi = std::to_string(x) + "x" + std::to_string(y) + "dpi";
        const std::vector<std::string> choices = choicesOf(*o);
        auto has = [&](const std::string& c) {
            return std::find(choices.begin(), choices.end(), c) != choices.end();
        };
        const std::string quality = "VlQuality" + dpi, speed = "VlSpeed" + dpi;
        if (has(quality) && (options.print_quality == IPP_QUALITY_HIGH || !has(speed))) {
            add(o->name, quality);
        } else if (has(speed)) {
            add(o->name, speed);
        }
    }
    if (const PpdOption* o = findOption(model, "VlBrightness")) {
        add(o->name, std::to_string(darknessToBrightness(*o, options)));
    }
    // Every label option, from the job or else the printer's default (PAPPL
    // hands over only the job's own); the job's finishings decide the cuts.
    const Cuts cuts = cutsOf(finishings);
    for (const auto& [ipp, o] : offeredOptions(model)) {
        std::string value;
        if (cuts.said && std::strcmp(o->name, "VlAutoTapeCut") == 0) {
            value = cuts.betweenLabels ? "true" : "false";
        } else if (cuts.said && std::strcmp(o->name, "VlCutAtEnd") == 0) {
            value = cuts.atEnd ? "true" : "false";
        } else if (const char* own = cupsGetOption(ipp, options.num_vendor, options.vendor)) {
            value = own;
        } else if (ipp_attribute_t* dflt = ippFindAttribute(
                       printerDefaults, (std::string(ipp) + "-default").c_str(), IPP_TAG_ZERO)) {
            char text[256];
            ippAttributeString(dflt, text, sizeof text);
            value = text;
        } else {
            continue;
        }
        switch (kindOf(*o)) {
            case Kind::Boolean:
                add(o->name, value == "true" ? "ON" : "OFF");
                break;
            case Kind::Range:
                add(o->name, std::to_string(std::atoi(value.c_str())));
                break;
            case Kind::Keyword:
                for (const std::string& c : choicesOf(*o)) {
                    if (keywordOf(c) == value) {
                        add(o->name, c);
                    }
                }
                break;
        }
    }
    return out;
}

bool pdfFilter(pappl_job_t* job, pappl_device_t* device, void* /*cbData*/) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    const Model* model = findModelByDriver(papplPrinterGetDriverName(printer));
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, false);
    std::string why;
    std::unique_ptr<FilterJob> filter =
        model ? FilterJob::start(job, options, device, *model, false, why) : nullptr;
    if (!filter) {
        papplJobSetMessage(job, "%s", why.empty() ? "Unknown model" : why.c_str());
        papplJobDeletePrintOptions(options);
        return false;
    }
    // Ghostscript draws the PDF on the job's media at the printer's
    // resolution, as 8-bit ink, where the PDF put it (no fitting): what
    // CUPS's own PDF chain gives the filter.
    const double widthPt = options->media.size_width * 72.0 / 2540.0;
    const double lengthPt = options->media.size_length * 72.0 / 2540.0;
    std::vector<std::string> args = {
        "gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOINTERPOLATE", "-sDEVICE=cups",
        "-dcupsColorSpace=3", "-dcupsBitsPerColor=8", "-dcupsColorOrder=0",
        "-r" + std::to_string(options->printer_resolution[0]) + "x" +
            std::to_string(options->printer_resolution[1]),
        "-dDEVICEWIDTHPOINTS=" + std::to_string(widthPt),
        "-dDEVICEHEIGHTPOINTS=" + std::to_string(lengthPt), "-dFIXEDMEDIA",
        // The copies go in the raster header, where the filter takes them.
        "-dNumCopies=" + std::to_string(options->copies), "-sOutputFile=%stdout",
        papplJobGetFilename(job)};
    papplJobDeletePrintOptions(options);
    int rc = 0;
    const pid_t gs = spawnProgram("gs", std::move(args), withEnvironment({}, {"PATH", "TMPDIR"}),
                                  {{1, filter->inputFd()}}, rc);
    const int status = gs > 0 ? waitChild(gs) : 0;
    const bool drawn = gs > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool printed = filter->finish();
    if (!drawn && !papplJobIsCanceled(job)) {
        papplJobSetMessage(job, "Ghostscript could not draw the PDF");
        return false;
    }
    return printed;
}

}  // namespace vlapp
