// The printer's command table and the builders that lay out each command.
//
// Every model understands a subset of one byte-oriented command language; the
// subset is named in the model's printerInfo.xml under CommandList. initCmd
// fills one slot per listed command with its builder; callers send a command
// only when its slot is filled, so an unlisted command is simply left out.
//
// A builder lays out its bytes once and sends them to each descriptor of its
// target list in order: descriptor 1 (the printer) through the output
// writer's job-data path, any other descriptor (the page spool file) through
// the spool writer (command/spool_writer.h). It returns the result of its last send to descriptor
// 1, 0 when the list has none, and -1 (nothing sent) when its bytes cannot be laid out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "job/results.h"

struct JobContext;
struct ThreadObj;

// The descriptors a command goes to, in order: 1 (the printer) first, then
// the current page spool file.
using TargetList = std::span<const int>;

// Builder shapes, one per slot.
using CmdInvalidFn = std::int64_t (*)(TargetList targets, std::uint32_t count,
                                      ThreadObj* threadObj);
using CmdPlainFn = std::int64_t (*)(TargetList targets, ThreadObj* threadObj);
using CmdByteFn = std::int64_t (*)(TargetList targets, std::uint8_t value, ThreadObj* threadObj);
using CmdMarginFn = std::int64_t (*)(TargetList targets, std::uint16_t margin,
                                     ThreadObj* threadObj);
using CmdSelectorFn = std::int64_t (*)(TargetList targets, std::int32_t selector,
                                       ThreadObj* threadObj);
using CmdPrintInfoRVFn = std::int64_t (*)(TargetList targets, std::uint8_t validFlags,
                                          std::uint8_t mediaType, std::uint8_t mediaWidth,
                                          std::uint8_t mediaLength, std::uint32_t lineCount,
                                          std::uint8_t firstPage, std::int32_t unused,
                                          ThreadObj* threadObj);
using CmdPrintInfoLXFn = std::int64_t (*)(TargetList targets, std::uint8_t validFlags,
                                          std::uint8_t mediaType, std::uint8_t mediaWidth,
                                          std::uint8_t mediaLength, std::uint8_t halftone,
                                          ThreadObj* threadObj);
using CmdRasterDCLFn = std::int64_t (*)(TargetList targets, std::uint8_t blank,
                                        const std::uint8_t* data, std::uint8_t length,
                                        ThreadObj* threadObj, std::uint32_t pinCount,
                                        std::span<const std::uint8_t> dots);
using CmdRasterMonochromeFn = std::int64_t (*)(TargetList targets, const std::uint8_t* data,
                                               std::uint16_t length, ThreadObj* threadObj);

// The command table of one job, owned by the job context (initCmd stores it,
// termCmd frees it). An empty slot is a command the model does not know.
struct CmdInfomation {
    CmdInvalidFn cmdInvalid = nullptr;
    CmdPlainFn cmdPrint = nullptr;
    CmdPlainFn cmdPrintFeeding = nullptr;
    CmdPlainFn cmdInitialize = nullptr;
    CmdPlainFn cmdStatusRequest = nullptr;
    CmdByteFn cmdMode = nullptr;
    CmdByteFn cmdCutLabel = nullptr;
    CmdMarginFn cmdSetMargin = nullptr;
    CmdByteFn cmdExtMode = nullptr;
    CmdPrintInfoRVFn cmdPrintInfoRV = nullptr;
    CmdPrintInfoLXFn cmdPrintInfoLX = nullptr;
    CmdByteFn cmdPrintMode = nullptr;
    CmdRasterDCLFn cmdRasterDCL = nullptr;
    CmdRasterMonochromeFn cmdRasterMonochrome = nullptr;
    CmdSelectorFn cmdSetBps = nullptr;
    CmdSelectorFn cmdChangeMode = nullptr;
    CmdSelectorFn cmdCompressionMode = nullptr;
    CmdPlainFn cmdZeroRaster = nullptr;
    std::uint32_t NullDataSize = 0;  // zero bytes sent by cmdInvalid
    std::uint8_t ModeMask = 0;       // bits of the cmdMode byte the model accepts
    std::uint8_t ExtModeMask = 0;    // bits of the cmdExtMode byte the model accepts
    std::uint32_t PinCount = 0;      // print-head pins, for the DCL divide byte
};

namespace vl {
// Sends one laid-out command to each descriptor of `targets` in order: to
// descriptor 1 through sendJobData2, to any other through spoolWrite (a
// failure is kept there). Returns the last result for descriptor 1, else 0.
std::int64_t sendCommand(TargetList targets, std::span<const std::uint8_t> bytes,
                         ThreadObj* threadObj);

// The target list of a page command (page start, raster row, page end): the
// current page spool file, preceded by descriptor 1 unless the page is only
// spooled. A job without a spool file (none set, or a standard stream) gets
// descriptor 1 alone, or nothing when only spooling.
class PageTargets {
  public:
    PageTargets(const JobContext* jobCxt, Boolean spoolOnly);
    TargetList list() const { return TargetList(fds_.data(), count_); }

  private:
    std::array<int, 2> fds_{};
    std::size_t count_ = 0;
};

// The printer alone: the target list of the job commands.
inline constexpr std::array<int, 1> kPrinterOnly{1};
}  // namespace vl

// Builds the job's command table from the model's CommandList, NullDataSize,
// ModeMask, ExtModeMask and PinCount, and stores it in the job context.
// kResultMissingArgument without a job context, kResultNoMemory, or
// kResultFailed when the printer information or its CommandList is missing.
[[nodiscard]] std::uint32_t initCmd(JobContext* jobCxt);

// Frees the job's command table. kResultMissingArgument without a job context.
std::uint32_t termCmd(JobContext* jobCxt);

// The builders, with the bytes they send (hexadecimal).
// count × 00
std::int64_t cmdInvalid2(TargetList targets, std::uint32_t count, ThreadObj* threadObj);
// 0C
std::int64_t cmdPrint2(TargetList targets, ThreadObj* threadObj);
// 1A
std::int64_t cmdPrintFeeding2(TargetList targets, ThreadObj* threadObj);
// 1B 40
std::int64_t cmdInitialize2(TargetList targets, ThreadObj* threadObj);
// 1B 69 53, through the control path to descriptor 1 (never buffered)
std::int64_t cmdStatusRequest2(TargetList targets, ThreadObj* threadObj);
// 1B 69 4D mode
std::int64_t cmdMode2(TargetList targets, std::uint8_t mode, ThreadObj* threadObj);
// 1B 69 41 count
std::int64_t cmdCutLabel2(TargetList targets, std::uint8_t count, ThreadObj* threadObj);
// 1B 69 64 margin (16 bits, little-endian)
std::int64_t cmdSetMargin2(TargetList targets, std::uint16_t margin, ThreadObj* threadObj);
// 1B 69 4B flags
std::int64_t cmdExtMode2(TargetList targets, std::uint8_t flags, ThreadObj* threadObj);
// 1B 69 7A flags type width length lines (32 bits, little-endian), then 00 on
// the first page and 01 on a later one, then 00. `unused` is not sent.
std::int64_t cmdPrintInfoRV2(TargetList targets, std::uint8_t validFlags, std::uint8_t mediaType,
                             std::uint8_t mediaWidth, std::uint8_t mediaLength,
                             std::uint32_t lineCount, std::uint8_t firstPage, std::int32_t unused,
                             ThreadObj* threadObj);
// 1B 69 63 flags type width length halftone
std::int64_t cmdPrintInfoLX2(TargetList targets, std::uint8_t validFlags, std::uint8_t mediaType,
                             std::uint8_t mediaWidth, std::uint8_t mediaLength,
                             std::uint8_t halftone, ThreadObj* threadObj);
// 1B 69 4A, then 01 when on is not 0, else 00
std::int64_t cmdPrintMode2(TargetList targets, std::uint8_t on, ThreadObj* threadObj);
// 1B 69 42, then 60 00 for selector 1, 40 02 for 2, 80 04 for any other
std::int64_t cmdSetBps2(TargetList targets, std::int32_t selector, ThreadObj* threadObj);
// 1B 69 61, then 00 for selector 1, 03 for 3, 01 for any other
std::int64_t cmdChangeMode2(TargetList targets, std::int32_t selector, ThreadObj* threadObj);
// 4D, then 02 when on is not 0, else 00
std::int64_t cmdCompressionMode2(TargetList targets, std::int32_t on, ThreadObj* threadObj);
// The raster builders cmdRasterDCL2, cmdRasterMonochrome2 and cmdZeroRaster2
// are in command/raster_line.h.

// The same builders without the write guard.
std::int64_t cmdInvalid(TargetList targets, std::uint32_t count);
std::int64_t cmdPrint(TargetList targets);
std::int64_t cmdPrintFeeding(TargetList targets);
std::int64_t cmdInitialize(TargetList targets);
std::int64_t cmdStatusRequest(TargetList targets);
std::int64_t cmdMode(TargetList targets, std::uint8_t mode);
std::int64_t cmdCutLabel(TargetList targets, std::uint8_t count);
std::int64_t cmdSetMargin(TargetList targets, std::uint16_t margin);
std::int64_t cmdExtMode(TargetList targets, std::uint8_t flags);
std::int64_t cmdPrintInfoRV(TargetList targets, std::uint8_t validFlags, std::uint8_t mediaType,
                            std::uint8_t mediaWidth, std::uint8_t mediaLength,
                            std::uint32_t lineCount, std::uint8_t firstPage, std::int32_t unused);
std::int64_t cmdPrintInfoLX(TargetList targets, std::uint8_t validFlags, std::uint8_t mediaType,
                            std::uint8_t mediaWidth, std::uint8_t mediaLength,
                            std::uint8_t halftone);
std::int64_t cmdPrintMode(TargetList targets, std::uint8_t on);
std::int64_t cmdSetBps(TargetList targets, std::int32_t selector);
std::int64_t cmdChangeMode(TargetList targets, std::int32_t selector);
std::int64_t cmdCompressionMode(TargetList targets, std::int32_t on);
