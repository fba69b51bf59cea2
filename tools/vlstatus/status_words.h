// The printer's state in words, from one 32-byte status record as the
// filter offers it in the status-monitor FIFO: what kind of report it is,
// the loaded medium, the phase, and each printer error by the filter's own
// text for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "status/device_status.h"

namespace vlstatus {

// Path of the status-monitor FIFO of a model, as the filter makes it.
std::string statusFifoPath(std::string_view model);

// Whether `model` can name a FIFO in the FIFO directory (not empty, no
// slash, not "." or "..").
bool usableModelName(std::string_view model);

// One line per fact, without newlines: "report: ...", "media: ...",
// "phase: ..." (phase changes and completed prints only), "notice: ..."
// (notifications only), then "errors: none" or one "error: ..." per error,
// the one the filter acts on first. The model's name chooses how an
// ambiguous error bit reads: the tape printers (names beginning with "LX")
// report a wrong cassette where the label-roll printers report a wrong
// paper size.
std::vector<std::string> describeStatus(const DeviceStatus& record, std::string_view model);

}  // namespace vlstatus
