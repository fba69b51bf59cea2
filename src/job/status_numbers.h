// The numbers that the status analysis delivers: 0 nothing to report, 1 to 32
// printer errors (each with a text and a state keyword, status_module.h), and
// three printer-phase events.
#pragma once

#include <cstdint>

namespace vl {
// Nothing to report.
inline constexpr std::uint32_t kStatusNone = 0;
// Printer errors that the waits treat specially.
inline constexpr std::uint32_t kErrorCommunication = 15;  // also every status time-out
inline constexpr std::uint32_t kErrorUnknown = 26;
inline constexpr std::uint32_t kErrorCooling = 29;  // the print head is cooling
// Error numbers run from 1 to this.
inline constexpr std::uint32_t kErrorCount = 32;
// Phase events.
inline constexpr std::uint32_t kEventPrintingPhase = 256;  // the printer started printing
inline constexpr std::uint32_t kEventEditingPhase = 257;   // it can take the next page
inline constexpr std::uint32_t kEventPrintCompleted = 258;

// True for the three phase events.
inline constexpr bool isPhaseEvent(std::uint32_t number) {
    return number >= kEventPrintingPhase && number <= kEventPrintCompleted;
}
}  // namespace vl
