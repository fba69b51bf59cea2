// Fuzz target: the raster row codec against the independent decoder of
// vldecode. A row goes through PackBits, the DCL divide byte and the row
// command (cmdRaster with its zero-raster, DCL and monochrome forms, plain
// and compressed); vldecode's parser and decoders must give back the row,
// and the divide byte the head's split of its dots.
//
// Input: a set-up byte (bit 0 compression on; bit 1 the DCL form, else the
// monochrome one; bit 2 the model has the zero-raster command; bit 3 it has
// the print-mode command, which makes DCL lines carry the divide byte; bit 4
// the row is passed as known blank), a byte of pins (times 4), then the row.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "command/cmd_table.h"
#include "command/raster_line.h"
#include "command/spool_writer.h"
#include "job/job_infomation.h"
#include "settings/job_context.h"
#include "support/harness.h"
#include "vldecode/command_parser.h"
#include "vldecode/stream_decoder.h"

namespace {

// Longest row the DCL form carries: its length is one byte, and PackBits
// adds a header byte per started 128 bytes of a row it cannot shorten. Page
// set-up must keep DCL lines to these.
constexpr std::size_t kMaxDclRow = 255;
constexpr std::size_t kMaxPackedDclRow = 253;
// PackBits works on pieces of this many row bytes (see cmdRaster).
constexpr std::size_t kPackPiece = 128;

void expect(bool holds, const std::string& what) {
    if (!holds) {
        vlfuzz::fail(what);
    }
}

std::vector<std::uint8_t> unpacked(std::span<const std::uint8_t> data, std::size_t limit) {
    std::vector<std::uint8_t> out;
    std::size_t fault = 0;
    std::string message;
    const bool read = vldecode::unpackBits(data, limit, out, fault, message);
    expect(read, "PackBits not readable at " + std::to_string(fault) + ": " + message);
    return out;
}

void checkPackBits(std::span<const std::uint8_t> row) {
    std::vector<std::uint8_t> packed(2 * row.size() + 1);
    const std::uint32_t length =
        packBits(row.data(), packed.data(), static_cast<std::uint32_t>(row.size()));
    // Never longer than the row as plain literals.
    const std::size_t literals = row.size() + (row.size() + kPackPiece - 1) / kPackPiece;
    expect(length <= literals,
           "PackBits of " + std::to_string(row.size()) + " bytes gave " + std::to_string(length));
    expect(unpacked(std::span(packed.data(), length), row.size()) ==
               std::vector<std::uint8_t>(row.begin(), row.end()),
           "PackBits does not give the row back");
}

void checkDivide(std::span<const std::uint8_t> row, std::uint32_t pins) {
    expect(vl::divideInfo(row, pins / 8) == vldecode::divideByte(row, pins),
           "divide byte for " + std::to_string(pins) + " pins");
    expect(generateDivideInfo(row.data(), static_cast<std::uint32_t>(row.size())) ==
               vl::divideInfo(row, static_cast<std::uint32_t>(row.size())),
           "divide byte over the whole row");
}

// The row through cmdRaster into a spool file, parsed back.
void checkRowCommand(std::uint8_t setup, std::uint32_t pins, std::span<const std::uint8_t> row) {
    const bool compress = (setup & 1) != 0;
    const bool dcl = (setup & 2) != 0;
    const bool zeroCommand = (setup & 4) != 0;
    const bool printMode = (setup & 8) != 0;
    const bool blank = (setup & 16) != 0;

    CmdInfomation commands;
    if (dcl) {
        commands.cmdRasterDCL = cmdRasterDCL2;
    } else {
        commands.cmdRasterMonochrome = cmdRasterMonochrome2;
    }
    if (zeroCommand) {
        commands.cmdZeroRaster = cmdZeroRaster2;
    }
    if (printMode) {
        commands.cmdPrintMode = cmdPrintMode2;
    }
    commands.PinCount = pins;
    const vlfuzz::MemoryFile spool({});
    vl::spoolOpened(spool.fd(), "row-codec");
    JobContextPtr jobCxt = makeJobContext();
    JobInfomationPtr jobInfo = makeJobInfomation();
    jobInfo->isCompressionData = compress ? 1 : 0;
    jobInfo->currentPageJobDatFd = spool.fd();
    jobCxtSetJobInfomation(jobCxt.get(), jobInfo.get());
    jobCxtSetCmdInfomation(jobCxt.get(), &commands);
    const std::uint32_t result = cmdRaster(
        jobCxt.get(), row.data(), static_cast<std::uint32_t>(row.size()), blank ? 1 : 0, 1);
    jobCxtSetCmdInfomation(jobCxt.get(), nullptr);
    jobCxtSetJobInfomation(jobCxt.get(), nullptr);
    expect(result == vl::kResultOk, "cmdRaster: result " + std::to_string(result));
    // Spool writes are buffered: what the row made reaches the file here.
    expect(vl::spoolFlush(spool.fd()), "cannot write the spool file");

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(lseek(spool.fd(), 0, SEEK_END)));
    expect(pread(spool.fd(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()),
           "cannot read the spool file back");
    vldecode::CommandParser parser;
    std::vector<vldecode::Command> parsed;
    parser.feed(bytes, parsed);
    parser.finish(parsed);
    expect(!parser.failed(), "the row command does not parse at " +
                                 std::to_string(parser.error().offset) + ": " +
                                 parser.error().message);
    expect(parsed.size() == 1, std::to_string(parsed.size()) + " commands for one row");
    const vldecode::Command& cmd = parsed.front();

    const bool allZero = std::all_of(row.begin(), row.end(), [](std::uint8_t b) { return b == 0; });
    if (zeroCommand && (blank || allZero)) {
        expect(cmd.kind == vldecode::CommandKind::ZeroRaster, "a blank row needs cmdZeroRaster");
        return;
    }
    expect(cmd.kind ==
               (dcl ? vldecode::CommandKind::RasterDCL : vldecode::CommandKind::RasterMonochrome),
           std::string("the row came as ") + vldecode::commandName(cmd.kind));
    if (dcl && blank) {
        expect(cmd.divide == vldecode::kBlankDivide && cmd.data.empty(),
               "a blank DCL row carries divide FF and no data");
        return;
    }
    const std::vector<std::uint8_t> dots = compress ? unpacked(cmd.data, row.size()) : cmd.data;
    expect(dots == std::vector<std::uint8_t>(row.begin(), row.end()),
           "the row command does not carry the row");
    if (dcl) {
        const std::uint8_t divide = printMode && pins != 0 ? vldecode::divideByte(row, pins) : 0;
        expect(cmd.divide == divide, "divide byte " + std::to_string(cmd.divide) + ", the head's " +
                                         std::to_string(divide));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vlfuzz::ByteReader in({data, size});
    const std::uint8_t setup = in.byte();
    const std::uint32_t pins = std::uint32_t{in.byte()} * 4;
    std::span<const std::uint8_t> row = in.rest();
    if (row.empty()) {
        return 0;
    }
    checkPackBits(row);
    checkDivide(row, pins);
    if ((setup & 2) != 0) {
        row = row.first(std::min(row.size(), (setup & 1) != 0 ? kMaxPackedDclRow : kMaxDclRow));
    }
    checkRowCommand(setup, pins, row);
    return 0;
}
