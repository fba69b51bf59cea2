// The printer's state between jobs: PAPPL's status callback asks a printer
// whose replies can be read for its status, as the filter does, and shows
// its errors as printer-state-reasons and its loaded medium as media-ready.
// People read the same state in words (the texts vlstatus gives) on the
// printer's status page; while a job runs, the reasons its filter raised
// stand there instead of the errors.
#pragma once

#include <pappl/pappl.h>

#include <optional>
#include <string>
#include <vector>

#include "model_data.h"
#include "status/device_status.h"

namespace vlapp {

bool statusCallback(pappl_printer_t* printer);
// A job's filter now asks the printer itself: the reasons the last idle
// reply set go, so that none stays standing that the printer no longer
// reports (the filter raises what is still wrong).
void clearIdleReasons(pappl_printer_t* printer);

// Whether the medium a reply reports loaded is the one the job's paper
// needs: no when the kind (die-cut labels or a roll/tape), the width or a
// label's length differ; nothing when the reply tells no usable medium
// (none, a wrong cassette, one not checked yet) or the job's size is none
// of the driver's.
std::optional<bool> mediaFits(const Model& model, const pappl_media_col_t& jobMedia,
                              const DeviceStatus& reply);
// The job's medium and the one a reply reports, in words, for the message
// of a job that cannot print on it.
std::string mediaNeededMessage(const Model& model, const pappl_media_col_t& jobMedia,
                               const DeviceStatus& reply);

// The medium a reply during a job reports, for the printer's words.
void setLoadedMedia(pappl_printer_t* printer, const DeviceStatus& reply);
// The texts of the reasons the printer's running job raised (empty: none);
// they stand in the printer's words until jobEnded(), which also keeps the
// status callback off the printer's device for a few seconds.
void setJobWords(pappl_printer_t* printer, std::vector<std::string> words);
void jobEnded(pappl_printer_t* printer);
// The printer's state in words: "media: ...", then "error: ..." lines or
// "errors: none", or why the printer's state is not known.
std::vector<std::string> printerWords(pappl_printer_t* printer);

// The printer's status page (<printer path>/status), linked from its page.
void addStatusPage(pappl_printer_t* printer);

}  // namespace vlapp
