// The device URI of the emulator as a CUPS backend.
//
//     velmora-emu://HOST/usb://MAKER/MODEL[?SETTINGS]
//     velmora-emu://HOST/socket://PRINTER[?SETTINGS]      (any other URI)
//     DOZAVOD-emu://HOST/DOZAVOD://MAKER/MODEL[?SETTINGS]
//
// The scheme names the backend and its back channel: velmora-emu answers on
// the CUPS back channel (descriptor 3), DOZAVOD-emu plays the maker's USB
// backend and answers through the FIFO the filter announces. A velmora-emu
// printer URI that is not a USB one plays a network printer: one-way, no
// replies (the filter, seeing no "usb", sends compressed pages without
// asking for status). cupsd takes a
// device URI only as scheme://host/..., so the printer's own URI follows the
// host as its path: the filter finds "usb://" or "DOZAVOD://" in it and goes
// bidirectional, and a DOZAVOD-emu URI begins with "DOZAVOD", which the
// filter asks of the maker's backend before it sets up the FIFO.
//
// SETTINGS are NAME=VALUE joined by "&", percent-encoded ("+" is a space):
//     fault=LINE      one fault script line (repeatable)
//     faults=FILE     a fault script file (repeatable)
//     out=DIR         where each job's log, report, stream and pages go
//     series=C model=C media=T,W,L print-time=MS buffer-size=BYTES
//     handshake=TEXT  the printer's settings, as the options of the same name
//     serial=TEXT     the USB serial number; ignored
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vlprinter-emu/printer_settings.h"

namespace vlemu {

inline constexpr std::string_view kBackendCups = "velmora-emu";
inline constexpr std::string_view kBackendFifo = "DOZAVOD-emu";

struct BackendUri {
    bool fifo = false;    // the maker's backend FIFO; else descriptor 3
    bool oneWay = false;  // a network-style printer URI: no replies at all
    std::string device;   // the printer's own URI, without the settings
    PrinterSettings printer;
    std::vector<std::string> faultLines;
    std::vector<std::string> faultFiles;
    std::optional<std::string> outDir;
};

// Parses a device URI. False with the reason when it is not one of the
// backend's or a setting is unknown or wrong.
bool parseBackendUri(std::string_view uri, BackendUri& out, std::string& why);

// Whether a program run as `argv0` runs as the backend: cupsd runs a backend
// with its device URI or its file name as argv[0].
bool runsAsBackend(std::string_view argv0);

}  // namespace vlemu
