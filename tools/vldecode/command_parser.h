// Byte-level parser of the printer's command stream: it cuts the bytes that
// the filter writes for the printer into whole commands and checks each one
// on its own. Bytes may arrive in pieces of any size; a command is handed out
// as soon as its last byte is in.
//
// This parser knows the printer's command language only; it shares no code
// with the filter's encoder, so that it can check it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vldecode {

// Every command of the printer's language, named in listings as the filter's
// command table names its slot (`commandName`).
enum class CommandKind : std::uint8_t {
    Announcement,      // back-channel announcement record ahead of the stream
    Invalid,           // run of 00 bytes
    Print,             // 0C
    PrintFeeding,      // 1A
    Initialize,        // 1B 40
    StatusRequest,     // 1B 69 53
    Mode,              // 1B 69 4D m
    CutLabel,          // 1B 69 41 n
    SetMargin,         // 1B 69 64 lo hi
    ExtMode,           // 1B 69 4B f
    PrintInfoRV,       // 1B 69 7A, 10 bytes
    PrintInfoLX,       // 1B 69 63, 5 bytes
    PrintMode,         // 1B 69 4A b
    RasterDCL,         // 67 divide length data
    RasterMonochrome,  // 47 lo hi data
    SetBps,            // 1B 69 42 lo hi
    ChangeMode,        // 1B 69 61 s
    CompressionMode,   // 4D c
    ZeroRaster,        // 5A
};

// "cmdPrintInfoRV" and so on; "announcement" for the announcement record.
const char* commandName(CommandKind kind);

// Parameters of the two print-information commands.
struct PrintInformation {
    std::uint8_t validFlags = 0;
    std::uint8_t mediaType = 0;
    std::uint8_t mediaWidth = 0;    // millimetres
    std::uint8_t mediaLength = 0;   // millimetres
    std::uint32_t rasterLines = 0;  // RV form only
    std::uint8_t pageKind = 0;      // RV form only: 00 first page of the job, 01 any other
    std::uint8_t halftone = 0;      // LX form only: 0 or 1
};

// The divide byte of a DCL raster line that marks a blank line.
inline constexpr std::uint8_t kBlankDivide = 0xFF;

struct Command {
    CommandKind kind = CommandKind::Invalid;
    std::uint64_t offset = 0;  // stream offset of its first byte
    std::uint64_t size = 0;    // bytes it takes in the stream
    // The single parameter of the simple commands: the number of 00 bytes
    // (Invalid), the mode, label count, extended-mode or compression byte,
    // the margin in dots, print mode 0 or 1, the change-mode selector byte,
    // the bit-rate value (SetBps).
    std::uint32_t value = 0;
    PrintInformation info;           // PrintInfoRV, PrintInfoLX
    std::uint8_t divide = 0;         // RasterDCL
    std::uint64_t dataOffset = 0;    // stream offset of `data`
    std::vector<std::uint8_t> data;  // raster data as sent; the FIFO path of an announcement
};

// Why a stream is not valid, and the stream offset of the byte at fault.
struct DecodeError {
    std::uint64_t offset = 0;
    std::string message;
};

class CommandParser {
  public:
    // Parses more bytes of the stream; completed commands are appended to
    // `out`. Returns false once the stream has proved invalid: `error()` then
    // says where and why, and later calls do nothing.
    bool feed(std::span<const std::uint8_t> bytes, std::vector<Command>& out);
    // Marks the end of the stream: hands out a last run of 00 bytes and
    // refuses a command cut short.
    bool finish(std::vector<Command>& out);

    bool failed() const { return failed_; }
    const DecodeError& error() const { return error_; }
    // Bytes fed so far.
    std::uint64_t size() const { return pendingOffset_ + pending_.size(); }

  private:
    enum class Step { Complete, NeedMore, Invalid };
    Step parseAt(std::size_t pos, Command& cmd);
    bool fail(std::uint64_t offset, std::string message);
    void flushNullRun(std::vector<Command>& out);

    std::vector<std::uint8_t> pending_;  // bytes of commands not yet complete
    std::uint64_t pendingOffset_ = 0;    // stream offset of pending_[0]
    std::uint64_t nullRun_ = 0;          // 00 bytes seen in the current run
    std::uint64_t nullRunOffset_ = 0;
    bool failed_ = false;
    DecodeError error_;
};

}  // namespace vldecode
