/*
 * Turns a setting's name and text into a field of PrinterSettings. setPrinterSetting() picks the
 * field by name and leaves numbers to parseNumber() and the medium to parseMedia(); a refused
 * value leaves the settings as they were.
 */
#include "vlprinter-emu/printer_settings.h"

namespace vlemu {

namespace {

bool parseMedia(std::string_view text, Media& media) {
    std::uint8_t v[3];
    for (int i = 0; i < 3; ++i) {
        // The third part takes the rest of the text, so "1,2,3,4" fails because "3,4" is not a
        // whole number, and "1,2" fails for want of a second comma.
        const std::size_t comma = i < 2 ? text.find(',') : text.size();
        if (comma == std::string_view::npos ||
            !parseNumber<std::uint8_t>(text.substr(0, comma), 0, 255, v[i])) {
            return false;
        }
        text = i < 2 ? text.substr(comma + 1) : std::string_view();
    }
    media = {v[0], v[1], v[2]};
    return true;
}

}  // namespace

bool setPrinterSetting(PrinterSettings& settings, std::string_view name, std::string_view value,
                       std::string& needs) {
    needs.clear();
    if (name == "series" || name == "model") {
        if (value.size() != 1) {
            needs = "one character";
            return false;
        }
        (name == "series" ? settings.series : settings.model) = static_cast<std::uint8_t>(value[0]);
    } else if (name == "media") {
        Media media;
        if (!parseMedia(value, media)) {
            needs = "TYPE,WIDTH,LENGTH (numbers from 0 to 255)";
            return false;
        }
        settings.media = media;
    } else if (name == "print-time") {
        if (!parseNumber<std::uint32_t>(value, 0, 3600000, settings.printTimeMs)) {
            needs = "milliseconds from 0 to 3600000";
            return false;
        }
    } else if (name == "buffer-size") {
        // Parsed into a local because the setting is optional: a given 0 is stored and differs
        // from none given.
        std::uint32_t size = 0;
        if (!parseNumber<std::uint32_t>(value, 0, UINT32_MAX, size)) {
            needs = "a byte count";
            return false;
        }
        settings.bufferSize = size;
    } else if (name == "handshake") {
        settings.handshake = value;
    } else {
        return false;
    }
    return true;
}

}  // namespace vlemu
