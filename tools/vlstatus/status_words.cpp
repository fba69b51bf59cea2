/*
 * Turns one status record into lines of text for a person, and works out the FIFO path that
 * belongs to a model. Report kind, phase and notice are worded here from the record's bytes, while
 * the medium and the errors get their text from the vl functions. The path helpers look at the
 * name alone and never touch the file system, so a usable name does not mean that a job is
 * running.
 */
#include "vlstatus/status_words.h"

#include <cstdint>
#include <cstdio>

#include "status/status_text.h"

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

}  // namespace

// Joins without checking, so usableModelName has to pass first: "a/b" would lead into a directory
// "vlLabelixFifoFile-a".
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
    lines.push_back("media: " + vl::mediaText(record));
    // The phase byte is read for phase changes alone; a completed print gets fixed words whatever
    // that byte holds.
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

    const std::vector<std::string> errors = vl::errorTexts(record, model);
    for (const std::string& error : errors) {
        lines.push_back("error: " + error);
    }
    // An empty list does not prove that no bit is set. Bits without a text are shown raw, so bytes
    // 0 and 8 would give "errors: none (error bits 00/08)".
    if (errors.empty()) {
        char bits[64];
        std::snprintf(bits, sizeof bits, "errors: none (error bits %02X/%02X)", record.errorInfo1,
                      record.errorInfo2);
        lines.push_back(record.errorInfo1 != 0 || record.errorInfo2 != 0 ? bits : "errors: none");
    }
    return lines;
}

}  // namespace vlstatus
