// The printer's state between jobs: PAPPL's status callback asks a printer
// whose replies can be read for its status, as the filter does, and shows
// its errors as printer-state-reasons and its loaded medium as media-ready.
#pragma once

#include <pappl/pappl.h>

namespace vlapp {

bool statusCallback(pappl_printer_t* printer);

// Tells the status callback that a job of the printer has just ended.
void noteJobEnded(pappl_printer_t* printer);

}  // namespace vlapp
