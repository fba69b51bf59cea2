// The printer's state in words, as its users read it: the loaded medium and
// each error of a status reply by the filter's own texts (MSGKEYWORD), and
// the text of a state keyword the filter writes on a STATE: line. vlstatus
// and the Printer Application both speak so, from this one table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "status/device_status.h"

namespace vl {

// The status dialect a model's replies are read in: the tape printers
// (names beginning with "LX") report a wrong cassette where the label-roll
// printers report a wrong paper size.
std::uint32_t statusDialectOfModel(std::string_view model);

// "die-cut labels, 62 mm wide, 29 mm long", "none loaded", ...
std::string mediaText(const DeviceStatus& reply);

// The texts of the reply's errors, each bit on its own by the filter's
// rules, the error the filter acts on (the first rule that matches all
// bits) first; empty when the reply reports none.
std::vector<std::string> errorTexts(const DeviceStatus& reply, std::string_view model);

// The text of a state keyword ("com.velmora-cover-open-error" -> "cover open
// error"); empty for a keyword the filter does not write.
std::string stateKeywordText(std::string_view keyword);

}  // namespace vl
