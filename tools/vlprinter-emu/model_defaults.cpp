/*
 * Works out how the emulated printer should be set up when the command line leaves it open. The
 * PPD gives the model name, status codes and default page size; the job's options may choose
 * another medium, and the property list in the filter's bundle supplies buffer size, pin count and
 * the paper record for that medium. Sources that cannot be read leave a note and the values found
 * so far instead of an error. printerConfig then lays explicit settings over these defaults, so
 * readModelDefaults has to run before it. A separate lookup takes the filter program's path from
 * the PPD.
 */
#include "vlprinter-emu/model_defaults.h"

#include <cups/cups.h>
#include <plist/plist.h>

#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "job/job_infomation.h"
#include "settings/media_size.h"
#include "settings/property_list.h"

// The PPD interface is deprecated in libcups but is the one the filter reads.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vlemu {

namespace {

// Largest PPD line the emulator looks at.
constexpr std::size_t kMaxPpdLine = 4096;

// Main keywords of a PPD ("*Key: value", quotes removed); option choices
// ("*PageSize 62mm/...: ...") are skipped.
std::map<std::string, std::string> ppdAttributes(const std::filesystem::path& ppd) {
    // A file that cannot be opened gives an empty map, which readModelDefaults turns into a note.
    std::map<std::string, std::string> out;
    std::ifstream in(ppd);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kMaxPpdLine || line.size() < 2 || line[0] != '*' || line[1] == '%') {
            continue;
        }
        const std::size_t colon = line.find(':');
        // A space before the colon marks an option choice. With no space in the line at all, find
        // returns npos, which is larger than any position, so the line is kept.
        if (colon == std::string::npos || line.find(' ') < colon) {
            continue;
        }
        std::string value = line.substr(colon + 1);
        const std::size_t first = value.find_first_not_of(" \t");
        value = first == std::string::npos ? "" : value.substr(first);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
            value.pop_back();
        }
        // Quotes go only as a pair. The line "*ModelName: "Velmora AB 12"" ends up as Velmora AB
        // 12 under the key ModelName.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // emplace leaves an existing key alone, so the first of several lines with the same
        // keyword counts.
        out.emplace(line.substr(1, colon - 1), value);
    }
    return out;
}

std::optional<std::uint64_t> unsignedValue(PlistRef dict, const char* key) {
    PlistRef node = vl::plistDictValue(dict, key);
    // The type is checked first so that a missing or differently typed entry gives no value rather
    // than a 0 that looks real.
    if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return value;
}

std::string jobOption(const std::string& options, const char* name) {
    cups_option_t* list = nullptr;
    const int count = cupsParseOptions(options.c_str(), 0, &list);
    const char* value = cupsGetOption(name, count, list);
    // The value points into the option list, so it is copied before the list is freed. A missing
    // option and an empty one both come back as "".
    std::string out = value != nullptr ? value : "";
    cupsFreeOptions(count, list);
    return out;
}

// The paper a media name selects: the same name, or a custom size of it
// ("C_<name>_...").
bool paperMatches(const std::string& media, const char* paper) {
    const std::string name = paper;
    // The underscore after the name keeps a size from matching a longer one: "C_62mm_x" fits the
    // paper "62mm" but not "62". An empty paper name is refused, as it would match an empty
    // medium.
    return !name.empty() && (media == name || media.starts_with("C_" + name + "_"));
}

}  // namespace

ModelDefaults readModelDefaults(const std::filesystem::path& ppd,
                                const std::filesystem::path& filter,
                                const std::string& jobOptions) {
    ModelDefaults d;
    const auto attributes = ppdAttributes(ppd);
    if (attributes.empty()) {
        d.notes.push_back("no attributes read from the PPD " + ppd.string());
    }
    auto attribute = [&](const char* key) {
        const auto it = attributes.find(key);
        return it == attributes.end() ? std::string() : it->second;
    };
    // The maker's name before the model's, as the filter drops it too.
    d.modelName = attribute("ModelName");
    if (const std::size_t maker = d.modelName.find("Velmora "); maker != std::string::npos) {
        // 8 is the length of "Velmora " with its space. Whatever stands before the maker's name
        // goes as well.
        d.modelName.erase(0, maker + 8);
    }
    if (const std::string s = attribute("VlStatusCodeSeries"); !s.empty()) {
        // The code is the character itself, not the number it shows: "4" gives 0x34. Only the
        // first character counts.
        d.seriesCode = static_cast<std::uint8_t>(s[0]);
    }
    if (const std::string s = attribute("VlStatusCodeModel"); !s.empty()) {
        d.modelCode = static_cast<std::uint8_t>(s[0]);
    }
    // The paper loaded is the one the job asks for, by the options the
    // filter reads, else the queue's default.
    for (const char* name : {"media", "PageSize", "PageRegion"}) {
        // The first option with a value wins, so "media" goes before "PageSize" and that before
        // "PageRegion".
        if (d.jobMedia.empty()) {
            d.jobMedia = jobOption(jobOptions, name);
        }
    }
    if (d.jobMedia.empty()) {
        d.jobMedia = attribute("DefaultPageSize");
    }
    // A PWG or IPP name stands for the PPD size of its dimensions, as for
    // the filter.
    {
        const std::unique_ptr<ppd_file_t, decltype(&ppdClose)> file(ppdOpenFile(ppd.c_str()),
                                                                    &ppdClose);
        if (const ppd_size_t* size = vl::findPageSize(file.get(), d.jobMedia.c_str())) {
            // The name lies in memory of the opened PPD, so it is copied here, before the block
            // ends and ppdClose frees it.
            d.jobMedia = size->name;
        }
    }

    std::error_code ec;
    // Resolves symbolic links, so a linked filter still leads to the Resources directory beside
    // the real program. On failure exe is empty and the path below would be relative to the
    // current directory; the test of ec keeps such a file from being read.
    const std::filesystem::path exe = std::filesystem::canonical(filter, ec);
    const std::filesystem::path infoPath = exe.parent_path() / "Resources" / "printerInfo.xml";
    const auto bytes = ec ? std::nullopt : vl::readWholeFile(infoPath, vl::kMaxPlistBytes);
    if (!bytes) {
        d.notes.push_back("cannot read " + infoPath.string());
        // What the PPD gave is kept; only the bundle's values are left at their defaults.
        return d;
    }
    const vl::PlistTree info = vl::plistParse(*bytes);
    if (!info) {
        d.notes.push_back("cannot parse " + infoPath.string());
        return d;
    }
    if (vl::plistIsTrue(vl::plistDictValue(info.get(), "BufferFullPrinting"))) {
        // Clamped before narrowing: 5000000000 becomes 4294967295, where a plain cast would wrap
        // to 705032704. The size is taken only with BufferFullPrinting set.
        d.bufferSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            unsignedValue(info.get(), "PrintBufferSize").value_or(0), UINT32_MAX));
    }
    d.pinCount = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(unsignedValue(info.get(), "PinCount").value_or(0), UINT32_MAX));
    PlistRef papers = vl::plistDictValue(info.get(), "Papers");
    for (std::size_t i = 0; i < vl::plistArrayCount(papers); ++i) {
        PaperInfo paper;
        decodePaperInfo(vl::plistData(vl::plistArrayElement(papers, i)), &paper);
        // Stops at the first record that fits, so the order of the Papers array decides between
        // several.
        if (paperMatches(d.jobMedia, paper.paperName)) {
            d.media = Media{paper.mediaType, paper.mediaWidthMm, paper.mediaLengthMm};
            break;
        }
    }
    if (!d.media) {
        d.notes.push_back("no paper record for the media \"" + d.jobMedia + "\"");
    }
    return d;
}

std::filesystem::path ppdFilterProgram(const std::filesystem::path& ppd) {
    const auto attributes = ppdAttributes(ppd);
    const auto it = attributes.find("cupsFilter2");
    if (it == attributes.end()) {
        return {};
    }
    // The program is the last field of the cupsFilter2 value, after the types and the cost: "a/b
    // c/d 0 /x/filter" gives /x/filter. Without the keyword or a space the path is empty.
    const std::size_t space = it->second.rfind(' ');
    return space == std::string::npos ? std::filesystem::path()
                                      : std::filesystem::path(it->second.substr(space + 1));
}

PrinterConfig printerConfig(const PrinterSettings& settings, const ModelDefaults& defaults) {
    PrinterConfig config;
    config.printTimeMs = settings.printTimeMs;
    // An explicit setting comes first, then the PPD's code, then 0. The buffer size and the medium
    // follow the same order, while the pin count comes from the bundle alone.
    config.seriesCode = settings.series.value_or(defaults.seriesCode.value_or(0));
    config.modelCode = settings.model.value_or(defaults.modelCode.value_or(0));
    config.bufferSize = settings.bufferSize.value_or(defaults.bufferSize);
    config.decode.pinCount = defaults.pinCount;
    if (settings.media) {
        config.media = *settings.media;
    } else if (defaults.media) {
        config.media = *defaults.media;
    }
    return config;
}

}  // namespace vlemu
