/*
 * Turns a raw status reply into user-readable phrases for its medium and its errors. Error bytes
 * go through analyseStatus on a throwaway record, so the numbers follow the same rules as a
 * running job and the job's own record stays untouched. Those numbers, and the state keywords,
 * then index the shared text tables.
 */
#include "status/status_text.h"

#include <algorithm>

#include "status/status_module.h"

namespace vl {

namespace {

std::string number(unsigned value) {
    return std::to_string(value);
}

// The error number the filter makes of these error bytes, by its own rules.
std::uint32_t errorNumberOf(std::uint8_t error1, std::uint8_t error2, std::uint32_t dialect) {
    StatusModule module;
    module.printerStatusType = dialect;
    module.isReplyValid = 1;
    module.statusType = 2;  // an error report
    module.errorInfo1 = error1;
    module.errorInfo2 = error2;
    std::uint32_t found = kStatusNone;
    analyseStatus(&module, &found);
    return found;
}

std::string errorText(std::uint32_t error) {
    // The caller must rule out kStatusNone first: numbers start at 1, so 0 would index before the
    // table.
    const char* text = MSGKEYWORD[error - 1];
    return text[0] != '\0' ? text : "error " + number(error) + " (no text)";
}

}  // namespace

std::uint32_t statusDialectOfModel(std::string_view model) {
    // The match is case-sensitive, and an empty or unknown name falls to dialect 1.
    return model.starts_with("LX") ? kStatusDialect2 : kStatusDialect1;
}

std::string mediaText(const DeviceStatus& reply) {
    switch (reply.mediaType) {
        case 0:
            return "none loaded";
        case 255:
            return "wrong cassette";
        default:
            break;
    }
    std::string kind;
    switch (reply.mediaType) {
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
            kind = "media type " + number(reply.mediaType);
            break;
    }
    // A zero width is spelled out but a zero length is dropped: type 10, width 62, length 0 gives
    // "continuous roll, 62 mm wide".
    kind +=
        reply.mediaWidth != 0 ? ", " + number(reply.mediaWidth) + " mm wide" : ", width unknown";
    if (reply.mediaLength != 0) {
        kind += ", " + number(reply.mediaLength) + " mm long";
    }
    return kind;
}

std::vector<std::string> errorTexts(const DeviceStatus& reply, std::string_view model) {
    const std::uint32_t dialect = statusDialectOfModel(model);
    std::vector<std::uint32_t> errors;
    if (const std::uint32_t first = errorNumberOf(reply.errorInfo1, reply.errorInfo2, dialect);
        first != kStatusNone) {
        errors.push_back(first);
    }
    for (int bit = 0; bit < 16; ++bit) {
        // Bits 0 to 7 test errorInfo1, 8 to 15 errorInfo2; bit 10 becomes mask 4 in the second
        // byte.
        const auto one = static_cast<std::uint8_t>(1u << (bit % 8));
        const std::uint8_t error1 = bit < 8 ? reply.errorInfo1 & one : 0;
        const std::uint8_t error2 = bit >= 8 ? reply.errorInfo2 & one : 0;
        const std::uint32_t error =
            error1 != 0 || error2 != 0 ? errorNumberOf(error1, error2, dialect) : kStatusNone;
        // Several bits can decode to one number, and the leading error usually turns up again
        // here, so repeats are dropped.
        if (error != kStatusNone &&
            std::find(errors.begin(), errors.end(), error) == errors.end()) {
            errors.push_back(error);
        }
    }
    std::vector<std::string> texts;
    for (std::uint32_t error : errors) {
        texts.push_back(errorText(error));
    }
    return texts;
}

std::string stateKeywordText(std::string_view keyword) {
    for (std::uint32_t i = 0; i < kErrorCount; ++i) {
        // Unused entries are empty strings; without this test an empty keyword would match the
        // first of them.
        if (MSGNAME[i][0] != '\0' && keyword == MSGNAME[i]) {
            return MSGKEYWORD[i][0] != '\0' ? MSGKEYWORD[i] : std::string();
        }
    }
    return {};
}

}  // namespace vl
