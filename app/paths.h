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

}  // namespace vlapp
