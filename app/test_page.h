// The printer's test page and Identify-Printer. The test page is a label of
// the loaded medium (media-ready, else the default) that shows the
// printer's name, the medium and the date, drawn here in a small built-in
// font as a PNG and queued as an ordinary job for that medium: it
// prints through the filter like any other job.
#pragma once

#include <pappl/pappl.h>

namespace vlapp {

// PAPPL's test page callback: queues the label as a job of its own and
// returns null (there is no further file for PAPPL to print).
const char* testPageCallback(pappl_printer_t* printer, char* buffer, size_t bufsize);

// PAPPL's Identify-Printer callback. The printers have no light, sound or
// display: nothing is sent to them, and the log says so.
void identifyCallback(pappl_printer_t* printer, pappl_identify_actions_t actions,
                      const char* message);

}  // namespace vlapp
