// The printer's test page and Identify-Printer. The test page is a label of
// the loaded medium (media-ready, else the default) that shows the
// printer's name, the medium and the date, drawn here in a small built-in
// font as a PNG and queued as an ordinary job for that medium: it
// prints through the filter like any other job.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vlapp {

// A page of 8-bit gray (255 paper, 0 ink), one byte per dot.
struct GrayPage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> dots;
};

// Writes `lines` of text on a blank page, as large as they fit inside a
// margin, along the page's longer side when that gives larger letters
// (tape and rolls) or across it (labels wider than long).
void drawText(GrayPage& page, const std::vector<std::string>& lines);

// PAPPL's test page callback: queues the label as a job of its own and
// returns null (there is no further file for PAPPL to print).
const char* testPageCallback(pappl_printer_t* printer, char* buffer, size_t bufsize);

// PAPPL's Identify-Printer callback. The printers have no light, sound or
// display: nothing is sent to them, and the log says so.
void identifyCallback(pappl_printer_t* printer, pappl_identify_actions_t actions,
                      const char* message);

}  // namespace vlapp
