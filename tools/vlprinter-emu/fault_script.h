// Fault scripts: what goes wrong with the emulated printer, and when.
//
// One fault per line; `#` starts a comment; blank lines are ignored.
//
//     WHAT at WHEN [for SECONDS]
//
// WHAT:
//     error NAME|E1/E2 [block]   the printer reports an error: the error bits
//                                of NAME (see errorNames()) or two hex bytes
//                                ("00/10"). It sends an error reply (at
//                                first-request the answer carries it) and
//                                loses the pages it has not printed, the
//                                one being received and any that begins
//                                while the error lasts. With "block" it
//                                also stops reading the print stream
//                                meanwhile.
//     media TYPE WIDTH LENGTH    the loaded medium reads as this (numbers)
//     cooling                    head cooling: a cooling-started notice, no
//                                printing or reading, a cooling-finished
//                                notice at the end
//     stall                      the printer stops reading the print stream
//     silent                     no replies at all
//     garbage [N]                the next N replies (1) are 32 bytes of noise
//     short [N]                  the next N replies (1) are cut to 16 bytes
//     split [N]                  the next N replies (1) reach the channel in
//                                two writes, cut at a varying byte: the
//                                rest follows a moment later, joined to the
//                                next reply when one comes first
//     sigterm                    the filter gets SIGTERM
// WHEN:
//     start                      when the job starts
//     first-request              at the job's first status request, before
//                                it is answered
//     page K receiving [+BYTES]  once BYTES (0) of the K-th page in the
//                                stream have arrived; pages count from 1 in
//                                arrival order, pages sent again included
//     page K printing            when the K-th page starts printing
// SECONDS (decimal, at most 86400) is how long the fault lasts; without
// "for" it lasts to the end. Instant faults (garbage, short, split, sigterm) take no
// "for"; stall needs one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vlprinter-emu/status_reply.h"

namespace vlemu {

enum class FaultKind : std::uint8_t {
    Error,
    Media,
    Cooling,
    Stall,
    Silent,
    Garbage,
    Short,
    Split,
    Sigterm
};

enum class TriggerKind : std::uint8_t { Start, FirstRequest, PageReceiving, PagePrinting };

struct Trigger {
    TriggerKind kind = TriggerKind::Start;
    std::uint32_t page = 0;        // PageReceiving, PagePrinting
    std::uint64_t afterBytes = 0;  // PageReceiving
};

// A fault that lasts to the end of the run.
inline constexpr std::uint32_t kForever = UINT32_MAX;

struct Fault {
    FaultKind kind = FaultKind::Error;
    Trigger when;
    std::uint32_t durationMs = kForever;
    ErrorBits errors;         // Error
    bool block = false;       // Error
    Media media;              // Media
    std::uint32_t count = 1;  // Garbage, Short, Split
    unsigned line = 0;        // line of the script
    std::string text;         // the line as written, without comment
};

struct ScriptError {
    unsigned line = 0;
    std::string message;
};

// Parses a whole script and appends its faults in order. On a bad line,
// returns false with the line and what is wrong, and appends nothing.
bool parseFaultScript(std::string_view script, std::vector<Fault>& faults, ScriptError& error);

// Reads the fault script files, then the single lines, and appends their
// faults in that order. False with a message naming the file or line when
// one cannot be read or parsed.
bool loadFaults(const std::vector<std::string>& files, const std::vector<std::string>& lines,
                std::vector<Fault>& faults, std::string& why);

}  // namespace vlemu
