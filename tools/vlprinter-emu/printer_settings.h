// What can be set about the emulated printer, in either mode: on the
// command line (--series R) or in the backend's device URI (series=R). The
// values are checked alike in both places.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vlprinter-emu/status_reply.h"

namespace vlemu {

struct PrinterSettings {
    std::optional<std::uint8_t> series;       // status code, else the PPD's
    std::optional<std::uint8_t> model;        // status code, else the PPD's
    std::optional<Media> media;               // else the job's paper record
    std::uint32_t printTimeMs = 500;          // per page
    std::optional<std::uint32_t> bufferSize;  // else the bundle's
    std::string handshake = VL_BACKEND_HANDSHAKE;
};

// Sets one printer setting by name: "series", "model" (one character each),
// "media" (TYPE,WIDTH,LENGTH), "print-time" (milliseconds), "buffer-size"
// (bytes), "handshake" (text). False when the name is none of them (`needs`
// empty) or the value is wrong (`needs` says what it needs).
bool setPrinterSetting(PrinterSettings& settings, std::string_view name, std::string_view value,
                       std::string& needs);

// A whole decimal number within [low, high].
template <typename T>
bool parseNumber(std::string_view text, T low, T high, T& out) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace vlemu
