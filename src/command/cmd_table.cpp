/*
 * Turns the model's property list into a job's command table and lays out the bytes of the
 * commands it names. initCmd matches each CommandList entry against kSlotNames, stores the builder
 * in the matching slot, adds the numeric settings and hands the table to the job context; termCmd
 * takes it back and frees it. Most builders fill a small fixed array and pass it to
 * vl::sendCommand, which splits the targets between standard output and the spool file. The raster
 * builders are only stored here, not defined. The variants at the end forward to the builders with
 * a null threadObj.
 */
#include "command/cmd_table.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string_view>

#include "command/output_writer.h"
#include "command/raster_line.h"
#include "command/spool_writer.h"
#include "job/job_infomation.h"
#include "settings/cf_utility.h"
#include "settings/job_context.h"
#include "settings/property_list.h"

namespace {

// NullDataSize when the resource gives none and has no paper table.
constexpr std::uint32_t kDefaultNullDataSize = 350;

// One CommandList name and how it fills its slot.
struct SlotName {
    // Must match the spelling in the resource exactly; the view points at a string literal, so it
    // stays valid for the whole run.
    std::string_view name;
    // A plain function pointer, which works because the lambdas in the table capture nothing.
    // Assigning through a typed slot makes the compiler check the builder's signature.
    void (*fill)(CmdInfomation& info);
};

// The length must follow the number of rows. One row too many does not compile, while one too few
// leaves a last element with an empty name and a null fill.
constexpr std::array<SlotName, 18> kSlotNames = {{
    {"cmdInvalid", [](CmdInfomation& i) { i.cmdInvalid = cmdInvalid2; }},
    {"cmdPrint", [](CmdInfomation& i) { i.cmdPrint = cmdPrint2; }},
    {"cmdPrintFeeding", [](CmdInfomation& i) { i.cmdPrintFeeding = cmdPrintFeeding2; }},
    {"cmdInitialize", [](CmdInfomation& i) { i.cmdInitialize = cmdInitialize2; }},
    {"cmdStatusRequest", [](CmdInfomation& i) { i.cmdStatusRequest = cmdStatusRequest2; }},
    {"cmdMode", [](CmdInfomation& i) { i.cmdMode = cmdMode2; }},
    {"cmdCutLabel", [](CmdInfomation& i) { i.cmdCutLabel = cmdCutLabel2; }},
    {"cmdSetMargin", [](CmdInfomation& i) { i.cmdSetMargin = cmdSetMargin2; }},
    {"cmdExtMode", [](CmdInfomation& i) { i.cmdExtMode = cmdExtMode2; }},
    {"cmdPrintInfoRV", [](CmdInfomation& i) { i.cmdPrintInfoRV = cmdPrintInfoRV2; }},
    {"cmdPrintInfoLX", [](CmdInfomation& i) { i.cmdPrintInfoLX = cmdPrintInfoLX2; }},
    {"cmdPrintMode", [](CmdInfomation& i) { i.cmdPrintMode = cmdPrintMode2; }},
    {"cmdRasterDCL", [](CmdInfomation& i) { i.cmdRasterDCL = cmdRasterDCL2; }},
    {"cmdRasterMonochrome", [](CmdInfomation& i) { i.cmdRasterMonochrome = cmdRasterMonochrome2; }},
    {"cmdSetBps", [](CmdInfomation& i) { i.cmdSetBps = cmdSetBps2; }},
    {"cmdChangeMode", [](CmdInfomation& i) { i.cmdChangeMode = cmdChangeMode2; }},
    {"cmdCompressionMode", [](CmdInfomation& i) { i.cmdCompressionMode = cmdCompressionMode2; }},
    {"cmdZeroRaster", [](CmdInfomation& i) { i.cmdZeroRaster = cmdZeroRaster2; }},
}};

// A null reference and a node of another type both count as no array, so callers test the
// reference itself instead of the lookup's result.
bool isArray(PlistRef value) {
    return value != nullptr && plist_get_node_type(value) == PLIST_ARRAY;
}

// The invalidate run when the resource does not give it: long enough to
// flush a partly received raster line of the widest paper, 350 bytes when
// there is no paper table.
std::uint32_t nullDataSizeFromPapers(PrinterInfo printerInfo) {
    PlistRef papers = nullptr;
    CFUtility_DictGetCFArray(printerInfo, "Papers", &papers);
    if (!isArray(papers)) {
        return kDefaultNullDataSize;
    }
    // Stays 0 for an empty paper array, which then gives a run of 50 bytes rather than the default
    // used when there is no array.
    std::uint32_t widest = 0;
    const std::size_t count = vl::plistArrayCount(papers);
    for (std::size_t i = 0; i < count; ++i) {
        // A fresh PaperInfo for each element, so no value carries over from the paper before it.
        PaperInfo paper;
        decodePaperInfo(vl::plistData(vl::plistArrayElement(papers, i)), &paper);
        widest = std::max<std::uint32_t>(widest, paper.lineBytes);
    }
    // The division drops the remainder and the added 1 rounds up past it, so the run is longer
    // than two of the widest lines. For 90 bytes: 90 / 25 = 3, plus 1 is 4, times 50 is 200.
    return (widest / 25 + 1) * 50;
}

}  // namespace

namespace vl {

std::int64_t sendCommand(TargetList targets, std::span<const std::uint8_t> bytes,
                         ThreadObj* threadObj) {
    std::int64_t result = 0;
    for (const int fd : targets) {
        if (fd == STDOUT_FILENO) {
            // A failed send does not end the loop, so a spool file later in the list still
            // receives the same bytes.
            result = sendJobData2(bytes.data(), bytes.size(), fd, threadObj);
        } else {
            // A failed spool file is noticed by the page build and never
            // sent.
            spoolWrite(fd, bytes);
        }
    }
    return result;
}

// Adds at most two descriptors, which is the size of fds_. With spool descriptor 7 the list is 1,
// 7, or just 7 when only spooling.
PageTargets::PageTargets(const JobContext* jobCxt, Boolean spoolOnly) {
    if (!spoolOnly) {
        fds_[count_++] = STDOUT_FILENO;
    }
    std::int32_t spoolFd = -1;
    // The start value of -1 and the comparison keep descriptors 0 to 2 out. Descriptor 1 in the
    // spool's place would make sendCommand send each command to the printer twice.
    if (jobCxtGetCurrentPageJobDatFd(jobCxt, &spoolFd) && spoolFd > STDERR_FILENO) {
        fds_[count_++] = spoolFd;
    }
}

}  // namespace vl

std::uint32_t initCmd(JobContext* jobCxt) {
    if (jobCxt == nullptr) {
        return vl::kResultMissingArgument;
    }
    // Owned here until the table is complete, so each early return frees it and the job context
    // never holds a half-filled one.
    std::unique_ptr<CmdInfomation> info;
    // Turns a failed allocation into a result code, so that bad_alloc does not leave this
    // function.
    try {
        info = std::make_unique<CmdInfomation>();
    } catch (const std::bad_alloc&) {
        return vl::kResultNoMemory;
    }

    PrinterInfo printerInfo = nullptr;
    PlistRef commandList = nullptr;
    if (!jobCxtGetPrinterInfo(jobCxt, &printerInfo) || printerInfo == nullptr) {
        return vl::kResultFailed;
    }
    CFUtility_DictGetCFArray(printerInfo, "CommandList", &commandList);
    if (!isArray(commandList)) {
        return vl::kResultFailed;
    }

    // Names match whole and case-sensitively; unknown names are ignored.
    const std::size_t count = vl::plistArrayCount(commandList);
    // The order of the list does not matter, and a name listed twice only stores the same builder
    // again.
    for (std::size_t i = 0; i < count; ++i) {
        const PlistRef element = vl::plistArrayElement(commandList, i);
        for (const SlotName& slot : kSlotNames) {
            if (vl::plistStringEquals(element, slot.name)) {
                slot.fill(*info);
                break;
            }
        }
    }

    // An explicit value wins; the paper table is consulted only when this lookup fails.
    if (CFUtility_DictGetUInt32(printerInfo, "NullDataSize", &info->NullDataSize) !=
        vl::kCFUtilityOk) {
        info->NullDataSize = nullDataSizeFromPapers(printerInfo);
    }
    // For this and the next two settings a failed lookup is not an error: the value is set to 0
    // and the table is still built.
    if (CFUtility_DictGetUInt8(printerInfo, "ModeMask", &info->ModeMask) != vl::kCFUtilityOk) {
        info->ModeMask = 0;
    }
    if (CFUtility_DictGetUInt8(printerInfo, "ExtModeMask", &info->ExtModeMask) !=
        vl::kCFUtilityOk) {
        info->ExtModeMask = 0;
    }
    if (CFUtility_DictGetUInt32(printerInfo, "PinCount", &info->PinCount) != vl::kCFUtilityOk) {
        info->PinCount = 0;
    }

    // A table left from an earlier call is replaced, not leaked.
    termCmd(jobCxt);
    // Has to come after termCmd, which frees whatever table the context holds at that moment;
    // stored earlier, the new table would be the one freed. release() passes ownership to the
    // context.
    jobCxtSetCmdInfomation(jobCxt, info.release());
    return vl::kResultOk;
}

std::uint32_t termCmd(JobContext* jobCxt) {
    if (jobCxt == nullptr) {
        return vl::kResultMissingArgument;
    }
    CmdInfomation* info = nullptr;
    if (jobCxtGetCmdInfomation(jobCxt, &info) && info != nullptr) {
        // Takes ownership before the context's pointer is cleared, and the table is deleted at the
        // end of this block. A second call finds null and still returns kResultOk. Pointers to the
        // table obtained earlier are invalid from here on.
        std::unique_ptr<CmdInfomation> owned(info);
        jobCxtSetCmdInfomation(jobCxt, nullptr);
    }
    return vl::kResultOk;
}

std::int64_t cmdInvalid2(TargetList targets, std::uint32_t count, ThreadObj* threadObj) {
    // The run leaves in blocks of one shared zero block, so a large count
    // from the resource never sizes an allocation.
    static constexpr std::array<std::uint8_t, 0x10000> kZeros{};
    std::int64_t result = 0;
    std::uint32_t left = count;
    // A count of 0 sends nothing and returns 0. A count of 150000 leaves as 65536, 65536 and 18928
    // bytes, and each block goes to every target before the next one starts.
    while (left > 0) {
        const std::uint32_t block = std::min<std::uint32_t>(left, kZeros.size());
        result = vl::sendCommand(targets, std::span(kZeros.data(), block), threadObj);
        left -= block;
    }
    return result;
}

std::int64_t cmdPrint2(TargetList targets, ThreadObj* threadObj) {
    // The temporary array lives until the end of the full expression, so the span that sendCommand
    // receives stays valid for the whole call. The other one-line builders rely on the same rule.
    return vl::sendCommand(targets, std::array<std::uint8_t, 1>{0x0C}, threadObj);
}

std::int64_t cmdPrintFeeding2(TargetList targets, ThreadObj* threadObj) {
    return vl::sendCommand(targets, std::array<std::uint8_t, 1>{0x1A}, threadObj);
}

std::int64_t cmdInitialize2(TargetList targets, ThreadObj* threadObj) {
    return vl::sendCommand(targets, std::array<std::uint8_t, 2>{0x1B, 0x40}, threadObj);
}

std::int64_t cmdStatusRequest2(TargetList targets, ThreadObj* threadObj) {
    // The request must not wait behind buffered job data.
    static constexpr std::array<std::uint8_t, 3> kRequest{0x1B, 0x69, 0x53};
    std::int64_t result = 0;
    for (const int fd : targets) {
        if (fd == STDOUT_FILENO) {
            // This call is why the builder has its own loop: sendCommand would use sendJobData2
            // for descriptor 1. The spool file gets the request in its normal place among the
            // other commands.
            result = sendCntrolCmd2(kRequest.data(), kRequest.size(), fd, threadObj);
        } else {
            vl::spoolWrite(fd, kRequest);
        }
    }
    return result;
}

std::int64_t cmdMode2(TargetList targets, std::uint8_t mode, ThreadObj* threadObj) {
    // The mode byte goes out as given; ModeMask is not applied here.
    return vl::sendCommand(targets, std::array<std::uint8_t, 4>{0x1B, 0x69, 0x4D, mode}, threadObj);
}

std::int64_t cmdCutLabel2(TargetList targets, std::uint8_t count, ThreadObj* threadObj) {
    return vl::sendCommand(targets, std::array<std::uint8_t, 4>{0x1B, 0x69, 0x41, count},
                           threadObj);
}

std::int64_t cmdSetMargin2(TargetList targets, std::uint16_t margin, ThreadObj* threadObj) {
    // Low byte first: a margin of 300 is 0x012C and is sent as 2C 01.
    return vl::sendCommand(
        targets,
        std::array<std::uint8_t, 5>{0x1B, 0x69, 0x64, static_cast<std::uint8_t>(margin & 0xFF),
                                    static_cast<std::uint8_t>(margin >> 8)},
        threadObj);
}

std::int64_t cmdExtMode2(TargetList targets, std::uint8_t flags, ThreadObj* threadObj) {
    // As with cmdMode2, the byte is sent unchanged and ExtModeMask plays no part here.
    return vl::sendCommand(targets, std::array<std::uint8_t, 4>{0x1B, 0x69, 0x4B, flags},
                           threadObj);
}

std::int64_t cmdPrintInfoRV2(TargetList targets, std::uint8_t validFlags, std::uint8_t mediaType,
                             std::uint8_t mediaWidth, std::uint8_t mediaLength,
                             std::uint32_t lineCount, std::uint8_t firstPage, std::int32_t,
                             ThreadObj* threadObj) {
    // The line count is split low byte first, so 1000 (0x3E8) becomes E8 03 00 00. The page byte
    // is the reverse of the argument: a nonzero firstPage gives 00. decodeCommand steps over this
    // command by kPrintInfoLength, so the two sizes must change together. The unnamed parameter
    // only keeps the signature that the slot type requires.
    const std::array<std::uint8_t, 13> bytes{
        0x1B,
        0x69,
        0x7A,
        validFlags,
        mediaType,
        mediaWidth,
        mediaLength,
        static_cast<std::uint8_t>(lineCount & 0xFF),
        static_cast<std::uint8_t>((lineCount >> 8) & 0xFF),
        static_cast<std::uint8_t>((lineCount >> 16) & 0xFF),
        static_cast<std::uint8_t>(lineCount >> 24),
        static_cast<std::uint8_t>(firstPage != 0 ? 0x00 : 0x01),
        0x00,
    };
    return vl::sendCommand(targets, bytes, threadObj);
}

std::int64_t cmdPrintInfoLX2(TargetList targets, std::uint8_t validFlags, std::uint8_t mediaType,
                             std::uint8_t mediaWidth, std::uint8_t mediaLength,
                             std::uint8_t halftone, ThreadObj* threadObj) {
    // Carries no line count, unlike cmdPrintInfoRV2. Its fixed 8 bytes are the length that
    // escILength gives for the letter c.
    const std::array<std::uint8_t, 8> bytes{
        0x1B, 0x69, 0x63, validFlags, mediaType, mediaWidth, mediaLength, halftone,
    };
    return vl::sendCommand(targets, bytes, threadObj);
}

std::int64_t cmdPrintMode2(TargetList targets, std::uint8_t on, ThreadObj* threadObj) {
    // Reduces any nonzero argument to 01, so a caller's flag value never reaches the printer as it
    // is.
    const std::uint8_t value = on != 0 ? 0x01 : 0x00;
    return vl::sendCommand(targets, std::array<std::uint8_t, 4>{0x1B, 0x69, 0x4A, value},
                           threadObj);
}

std::int64_t cmdSetBps2(TargetList targets, std::int32_t selector, ThreadObj* threadObj) {
    // 96, 576 or 1152, little-endian.
    std::array<std::uint8_t, 5> bytes{0x1B, 0x69, 0x42, 0x80, 0x04};
    // The array already holds 1152 (0x0480, sent as 80 04), so only selectors 1 and 2 need a
    // change; 0, 3 or a negative selector leaves it at 1152. Selector 2 gives 0x0240, which is
    // 576.
    if (selector == 1) {
        bytes[3] = 0x60;
        bytes[4] = 0x00;
    } else if (selector == 2) {
        bytes[3] = 0x40;
        bytes[4] = 0x02;
    }
    return vl::sendCommand(targets, bytes, threadObj);
}

std::int64_t cmdChangeMode2(TargetList targets, std::int32_t selector, ThreadObj* threadObj) {
    // Preset for selector 2 and for values that are not known; only 1 and 3 replace it.
    std::uint8_t value = 0x01;
    if (selector == 1) {
        value = 0x00;
    } else if (selector == 3) {
        value = 0x03;
    }
    return vl::sendCommand(targets, std::array<std::uint8_t, 4>{0x1B, 0x69, 0x61, value},
                           threadObj);
}

std::int64_t cmdCompressionMode2(TargetList targets, std::int32_t on, ThreadObj* threadObj) {
    // The on value is 02, not 01 as in cmdPrintMode2. This command also has no 1B 69 prefix, so it
    // is two bytes long.
    const std::uint8_t value = on != 0 ? 0x02 : 0x00;
    return vl::sendCommand(targets, std::array<std::uint8_t, 2>{0x4D, value}, threadObj);
}

// This and the functions below keep no layout of their own: a change to a builder's bytes or
// result reaches both forms. The table slots hold the builders that take a threadObj, so these are
// reached only by direct calls.
std::int64_t cmdInvalid(TargetList targets, std::uint32_t count) {
    return cmdInvalid2(targets, count, nullptr);
}

std::int64_t cmdPrint(TargetList targets) {
    return cmdPrint2(targets, nullptr);
}

std::int64_t cmdPrintFeeding(TargetList targets) {
    return cmdPrintFeeding2(targets, nullptr);
}

std::int64_t cmdInitialize(TargetList targets) {
    return cmdInitialize2(targets, nullptr);
}

// The null threadObj does not change the route: descriptor 1 is still served by sendCntrolCmd2.
std::int64_t cmdStatusRequest(TargetList targets) {
    return cmdStatusRequest2(targets, nullptr);
}

std::int64_t cmdMode(TargetList targets, std::uint8_t mode) {
    return cmdMode2(targets, mode, nullptr);
}

std::int64_t cmdCutLabel(TargetList targets, std::uint8_t count) {
    return cmdCutLabel2(targets, count, nullptr);
}

std::int64_t cmdSetMargin(TargetList targets, std::uint16_t margin) {
    return cmdSetMargin2(targets, margin, nullptr);
}

std::int64_t cmdExtMode(TargetList targets, std::uint8_t flags) {
    return cmdExtMode2(targets, flags, nullptr);
}

std::int64_t cmdPrintInfoRV(TargetList targets, std::uint8_t validFlags, std::uint8_t mediaType,
                            std::uint8_t mediaWidth, std::uint8_t mediaLength,
                            std::uint32_t lineCount, std::uint8_t firstPage, std::int32_t unused) {
    // Passed on only to complete the argument list, since the builder drops it.
    return cmdPrintInfoRV2(targets, validFlags, mediaType, mediaWidth, mediaLength, lineCount,
                           firstPage, unused, nullptr);
}

std::int64_t cmdPrintInfoLX(TargetList targets, std::uint8_t validFlags, std::uint8_t mediaType,
                            std::uint8_t mediaWidth, std::uint8_t mediaLength,
                            std::uint8_t halftone) {
    return cmdPrintInfoLX2(targets, validFlags, mediaType, mediaWidth, mediaLength, halftone,
                           nullptr);
}

std::int64_t cmdPrintMode(TargetList targets, std::uint8_t on) {
    return cmdPrintMode2(targets, on, nullptr);
}

std::int64_t cmdSetBps(TargetList targets, std::int32_t selector) {
    return cmdSetBps2(targets, selector, nullptr);
}

std::int64_t cmdChangeMode(TargetList targets, std::int32_t selector) {
    return cmdChangeMode2(targets, selector, nullptr);
}

std::int64_t cmdCompressionMode(TargetList targets, std::int32_t on) {
    return cmdCompressionMode2(targets, on, nullptr);
}
