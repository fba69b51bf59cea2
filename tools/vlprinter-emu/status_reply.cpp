/*
 * Packs the emulated printer's state into a fixed 32-byte reply, and turns error names into the
 * bits such a reply carries. One table serves both the lookup and the list of known names, so the
 * two cannot drift apart. No state is kept between calls, and sending the bytes is left to the
 * caller.
 */
#include "vlprinter-emu/status_reply.h"

#include <cstdio>

namespace vlemu {

namespace {

constexpr std::uint8_t kMarkByte = 0x80;

// A bit means something only together with its byte: "busy" and "cover-open" are both 0x10, the
// first in error1, the second in error2.
struct NamedError {
    const char* name;
    ErrorBits bits;
};

// One name per error bit the printer sets.
constexpr NamedError kNamedErrors[] = {
    {"no-paper", {0x01, 0x00}},     {"paper-end", {0x02, 0x00}},   {"cutter", {0x04, 0x00}},
    {"power-low", {0x08, 0x00}},    {"busy", {0x10, 0x00}},        {"communication", {0x20, 0x00}},
    {"ac-adapter", {0x40, 0x00}},   {"wrong-media", {0x00, 0x01}}, {"buffer-full", {0x00, 0x02}},
    {"transmission", {0x00, 0x04}}, {"cover-open", {0x00, 0x10}},  {"head-too-hot", {0x00, 0x20}},
    {"tape-feed", {0x00, 0x40}},    {"system", {0x00, 0x80}},
};

}  // namespace

ReplyBytes buildReply(const ReplyFields& fields) {
    // Zeroed first, so offsets not written below go out as 0, among them the phase byte of
    // anything but a phase change.
    ReplyBytes reply{};
    reply[kReplyMark] = kMarkByte;
    reply[kReplyLength] = static_cast<std::uint8_t>(kReplySize);
    reply[kReplySeries] = fields.seriesCode;
    reply[kReplyModel] = fields.modelCode;
    reply[kReplyError1] = fields.errors.error1;
    reply[kReplyError2] = fields.errors.error2;
    reply[kReplyMediaWidth] = fields.media.width;
    reply[kReplyMediaType] = fields.media.type;
    reply[kReplyMediaLength] = fields.media.length;
    reply[kReplyStatusType] = static_cast<std::uint8_t>(fields.type);
    if (fields.type == StatusType::PhaseChange) {
        reply[kReplyPhase] = static_cast<std::uint8_t>(fields.phase);
    }
    if (fields.type == StatusType::Notification) {
        reply[kReplyNotification] = fields.notification;
    }
    return reply;
}

// Matches one whole name, case-sensitively; an empty string or a comma-separated list finds
// nothing.
std::optional<ErrorBits> errorBitsNamed(std::string_view name) {
    for (const NamedError& e : kNamedErrors) {
        if (name == e.name) {
            return e.bits;
        }
    }
    return std::nullopt;
}

std::string errorNames() {
    std::string names;
    for (const NamedError& e : kNamedErrors) {
        if (!names.empty()) {
            names += ", ";
        }
        names += e.name;
    }
    return names;
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // Two digits and the terminating zero: 0x0A becomes "0A".
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

}  // namespace vlemu
