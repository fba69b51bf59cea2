// What the emulated printer takes from the model it plays, unless told
// otherwise: its status codes from the PPD, and the loaded medium, buffer
// size and head width from the printerInfo.xml of the filter's bundle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vlprinter-emu/printer.h"
#include "vlprinter-emu/printer_settings.h"
#include "vlprinter-emu/status_reply.h"

namespace vlemu {

struct ModelDefaults {
    std::string modelName;                   // PPD ModelName without the maker
    std::optional<std::uint8_t> seriesCode;  // PPD VlStatusCodeSeries
    std::optional<std::uint8_t> modelCode;   // PPD VlStatusCodeModel
    std::string jobMedia;                    // the job's "media", else DefaultPageSize
    std::optional<Media> media;              // the paper record of jobMedia
    std::uint32_t bufferSize = 0;            // PrintBufferSize with BufferFullPrinting
    std::uint32_t pinCount = 0;              // PinCount
    std::vector<std::string> notes;          // what could not be learnt, and why
};

// Reads the PPD and the bundle's printerInfo.xml (beside the filter's real
// path, in Resources/). `jobOptions` is the filter's options argument.
ModelDefaults readModelDefaults(const std::filesystem::path& ppd,
                                const std::filesystem::path& filter, const std::string& jobOptions);

// The program the PPD's *cupsFilter2 line names (its last field): the filter
// in its bundle. Empty when the PPD names none.
std::filesystem::path ppdFilterProgram(const std::filesystem::path& ppd);

// The printer to play: what the settings say, else what the model gives.
PrinterConfig printerConfig(const PrinterSettings& settings, const ModelDefaults& defaults);

}  // namespace vlemu
