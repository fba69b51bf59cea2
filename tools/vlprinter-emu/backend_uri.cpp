/*
 * Splits a device URI into scheme, host, printer URI and settings, and fills the BackendUri that
 * runBackend works from. The scheme is settled first because it decides how the printer's URI must
 * begin. The settings after the first "?" are then taken one at a time, decoded, and either stored
 * here or handed to setPrinterSetting. The first part that fails ends the parse with a reason in
 * `why`. A separate check on argv[0] accepts the same two backend names.
 */
#include "vlprinter-emu/backend_uri.h"

#include <charconv>

namespace vlemu {

namespace {

// Percent-decodes a setting; "+" is a space. None for a broken escape.
std::optional<std::string> decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i] == '+' ? ' ' : text[i];
            continue;
        }
        unsigned byte = 0;
        const char* digits = text.data() + i + 1;
        // A "%4" at the end of the text lacks a second digit, so the range is left empty and
        // refused below; "%4G" is refused because the parse stops before `end`.
        const char* end = i + 2 < text.size() ? digits + 2 : digits;
        if (std::from_chars(digits, end, byte, 16).ptr != end || end == digits) {
            return std::nullopt;
        }
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

// The path check covers only "out" and "faults"; an empty "fault" is a blank script line and adds
// nothing. When setPrinterSetting fails, an empty `needs` is reported as an unknown name, a filled
// one as a bad value. A second "out" replaces the first, while "fault" and "faults" add up.
bool setSetting(BackendUri& out, std::string_view name, const std::string& value,
                std::string& why) {
    std::string needs;
    if ((name == "out" || name == "faults") && value.empty()) {
        why = std::string(name) + " needs a path";
        return false;
    }
    if (name == "fault") {
        out.faultLines.push_back(value);
    } else if (name == "faults") {
        out.faultFiles.push_back(value);
    } else if (name == "out") {
        out.outDir = value;
    } else if (name != "serial" && !setPrinterSetting(out.printer, name, value, needs)) {
        why = needs.empty() ? "unknown setting \"" + std::string(name) + "\""
                            : std::string(name) + " needs " + needs;
        return false;
    }
    return true;
}

}  // namespace

bool parseBackendUri(std::string_view uri, BackendUri& out, std::string& why) {
    // Nothing carries over from an earlier call, but after a false return `out` may hold the parts
    // parsed before the failure.
    out = BackendUri{};
    const std::size_t colon = uri.find("://");
    const std::string_view scheme = uri.substr(0, colon);
    if (colon == std::string_view::npos || (scheme != kBackendCups && scheme != kBackendFifo)) {
        why = "not a device URI of this backend: it begins with " + std::string(kBackendCups) +
              ":// or " + std::string(kBackendFifo) + "://";
        return false;
    }
    out.fifo = scheme == kBackendFifo;
    const std::string_view inner = out.fifo ? "DOZAVOD://" : "usb://";
    std::string_view rest = uri.substr(colon + 3);
    const std::size_t slash = rest.find('/');
    // No host: the printer's URI ("usb://...") right after the scheme.
    if (slash == 0 || slash == std::string_view::npos || rest.substr(slash).starts_with("//")) {
        why = "the URI needs a host and then the printer's URI: " + std::string(scheme) +
              "://localhost/" + std::string(inner) + "Velmora/MODEL";
        return false;
    }
    rest = rest.substr(slash + 1);
    const std::size_t query = rest.find('?');
    out.device = rest.substr(0, query);
    // The maker's backend is a USB one. A CUPS queue may be of any kind: one
    // whose printer URI names neither "usb" nor "DOZAVOD" (which the filter
    // looks for anywhere in it) is one-way.
    out.oneWay = !out.fifo && out.device.find("usb") == std::string::npos &&
                 out.device.find("DOZAVOD") == std::string::npos && !out.device.empty();
    if (!out.oneWay && !out.device.starts_with(inner)) {
        why = "the printer's URI after the host must begin with " + std::string(inner) +
              (out.fifo ? "" : ", or name neither usb nor DOZAVOD for a one-way printer");
        return false;
    }
    std::string_view settings = query == std::string_view::npos ? "" : rest.substr(query + 1);
    while (!settings.empty()) {
        const std::size_t amp = settings.find('&');
        const std::string_view item = settings.substr(0, amp);
        settings = amp == std::string_view::npos ? "" : settings.substr(amp + 1);
        if (item.empty()) {
            continue;
        }
        // Splitting at "&" and the first "=" comes before decoding, so "%26" in a value stays part
        // of it. Names are compared undecoded.
        const std::size_t eq = item.find('=');
        const std::optional<std::string> value =
            decode(eq == std::string_view::npos ? "" : item.substr(eq + 1));
        const std::string_view name = item.substr(0, eq);
        if (eq == std::string_view::npos || !value) {
            why = "setting \"" + std::string(item) + "\" is not NAME=VALUE (percent-encoded)";
            return false;
        }
        if (!setSetting(out, name, *value, why)) {
            return false;
        }
    }
    return true;
}

bool runsAsBackend(std::string_view argv0) {
    const std::size_t colon = argv0.find("://");
    std::string_view name = argv0.substr(0, colon);
    // A plain path is cut to its last component; a URI is not, since its last component would be
    // the model.
    if (colon == std::string_view::npos) {
        const std::size_t slash = name.rfind('/');
        name = slash == std::string_view::npos ? name : name.substr(slash + 1);
    }
    return name == kBackendCups || name == kBackendFifo;
}

}  // namespace vlemu
