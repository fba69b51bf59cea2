#include "vlstatus/status_words.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "status/status_module.h"

namespace vlstatus {

namespace {

// Report kinds (byte 18) and their words.
constexpr std::uint8_t kReportAnswer = 0;
constexpr std::uint8_t kReportCompleted = 1;
constexpr std::uint8_t kReportError = 2;
constexpr std::uint8_t kReportNotification = 5;
constexpr std::uint8_t kReportPhaseChange = 6;

std::string number(unsigned value) {
    return std::to_string(value);
}

std::string reportWords(std::uint8_t type) {
    switch (type) {
        case kReportAnswer:
            return "answer to a status request";
        case kReportCompleted:
            return "printing completed";
        case kReportError:
            return "error";
        case kReportNotification:
            return "notification";
        case kReportPhaseChange:
            return "phase change";
        default:
            return "unknown kind " + number(type);
    }
}

std::string mediaWords(const DeviceStatus& r) {
    switch (r.mediaType) {
        case 0:
            return "none loaded";
        case 255:
            return "wrong cassette";
        default:
            break;
    }
    std::string kind;
    switch (r.mediaType) {
        case 1:
            kind = "laminated tape";
            break;
        case 10:
            kind = "continuous roll";
            break;
        case 11:
            kind = "die-cut labels";
            break;
        default:
            kind = "media type " + number(r.mediaType);
            break;
    }
    kind += r.mediaWidth != 0 ? ", " + number(r.mediaWidth) + " mm wide" : ", width unknown";
    if (r.mediaLength != 0) {
        kind += ", " + number(r.mediaLength) + " mm long";
    }
    return kind;
}

// The error number the filter makes of these error bytes, by its own rules.
std::uint32_t errorNumberOf(std::uint8_t error1, std::uint8_t error2, std::uint32_t dialect) {
    StatusModule module;
    module.printerStatusType = dialect;
    module.isReplyValid = 1;
    module.statusType = kReportError;
    module.errorInfo1 = error1;
    module.errorInfo2 = error2;
    std::uint32_t found = vl::kStatusNone;
    analyseStatus(&module, &found);
    return found;
}

std::string errorText(std::uint32_t error) {
    const char* text = MSGKEYWORD[error - 1];
    return text[0] != '\0' ? text : "error " + number(error) + " (no text)";
}

}  // namespace

std::string statusFifoPath(std::string_view model) {
    return "/var/tmp/vlLabelixFifoFile-" + std::string(model);
}

bool usableModelName(std::string_view model) {
    return !model.empty() && model != "." && model != ".." &&
           model.find('/') == std::string_view::npos;
}

std::vector<std::string> describeStatus(const DeviceStatus& record, std::string_view model) {
    std::vector<std::string> lines;
    lines.push_back("report: " + reportWords(record.statusType));
    lines.push_back("media: " + mediaWords(record));
    if (record.statusType == kReportPhaseChange) {
        lines.push_back(record.phaseType == 1   ? "phase: printing"
                        : record.phaseType == 0 ? "phase: editing (ready for the next page)"
                                                : "phase: unknown " + number(record.phaseType));
    } else if (record.statusType == kReportCompleted) {
        lines.push_back("phase: printing completed");
    }
    if (record.statusType == kReportNotification) {
        const std::uint8_t n = record.notification;
        lines.push_back((n & 0x03) != 0   ? "notice: head cooling started"
                        : (n & 0x04) != 0 ? "notice: head cooling finished"
                                          : "notice: unknown " + number(n));
    }

    // Each error bit on its own, by the filter's rules; the error the filter
    // acts on (the first rule that matches all bits) comes first.
    const std::uint32_t dialect =
        model.starts_with("LX") ? vl::kStatusDialect2 : vl::kStatusDialect1;
    std::vector<std::uint32_t> errors;
    if (const std::uint32_t first = errorNumberOf(record.errorInfo1, record.errorInfo2, dialect);
        first != vl::kStatusNone) {
        errors.push_back(first);
    }
    for (int bit = 0; bit < 16; ++bit) {
        const auto one = static_cast<std::uint8_t>(1u << (bit % 8));
        const std::uint8_t error1 = bit < 8 ? record.errorInfo1 & one : 0;
        const std::uint8_t error2 = bit >= 8 ? record.errorInfo2 & one : 0;
        const std::uint32_t error =
            error1 != 0 || error2 != 0 ? errorNumberOf(error1, error2, dialect) : vl::kStatusNone;
        if (error != vl::kStatusNone &&
            std::find(errors.begin(), errors.end(), error) == errors.end()) {
            errors.push_back(error);
        }
    }
    for (std::uint32_t error : errors) {
        lines.push_back("error: " + errorText(error));
    }
    if (errors.empty()) {
        char bits[64];
        std::snprintf(bits, sizeof bits, "errors: none (error bits %02X/%02X)", record.errorInfo1,
                      record.errorInfo2);
        lines.push_back(record.errorInfo1 != 0 || record.errorInfo2 != 0 ? bits : "errors: none");
    }
    return lines;
}

}  // namespace vlstatus
