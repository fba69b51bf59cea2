// Where the app finds the filter bundles, the PPDs and the emulator: beside
// its own real path, in the build tree (bin/, bundles/, ppd/) or under the
// install prefix (bin/ or sbin/, lib/velmora/, share/ppd/velmora/).
#pragma once

#include <string>

namespace vlapp {

// The model's filter inside its bundle ("" when none is found).
std::string filterProgram(const std::string& model);
// The model's shipped PPD ("" when none is found).
std::string ppdFile(const std::string& ppdName);
// The printer emulator (vlprinter-emu), "" when none is found.
std::string emulatorProgram();

// The directory the server keeps its files in (its spool directory).
void setSpoolDirectory(const std::string& directory);
std::string spoolDirectory();
// A copy of the shipped PPD `shipped` for one printer, written to the spool
// directory, whose ModelName is `modelName`: the filter names its status
// FIFO after the model, so each printer of the app gets its own. "" and
// `why` set when it cannot be written.
std::string printerPpd(const std::string& shipped, const std::string& modelName, int printerId,
                       std::string& why);

}  // namespace vlapp
