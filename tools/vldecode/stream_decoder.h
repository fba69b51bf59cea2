// Page-level decoding of the printer's command stream: it groups the
// commands into pages the way the printer does (page-start commands, one
// raster command per dot row, a print command), decodes every raster line
// into its dots and checks the page as a whole.
//
// Use `decodeStream` for a whole stream in memory, or a `StreamDecoder` to
// feed bytes as they arrive and be told of each command and page as it
// completes.
#pragma once

#include "vldecode/command_parser.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vldecode {

// The largest page the decoder holds: more lines, or more bytes of dots
// (lines times line bytes, blank lines included), make the stream invalid at
// the line that goes past.
inline constexpr std::uint64_t kMaxPageLines = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kMaxPageBytes = std::uint64_t{256} << 20;

struct DecodeOptions {
    // Bytes of every raster line; 0 learns it from each page's first line
    // that carries data.
    std::uint32_t lineBytes = 0;
    // Whether raster data is PackBits before any cmdCompressionMode says (and
    // again after each cmdInitialize).
    bool compressed = false;
    // Pins across the print head. When not 0, the divide byte of every DCL
    // line is checked: on a page that carries cmdPrintMode it must be the
    // split of the line's dots over the head; otherwise 00.
    std::uint32_t pinCount = 0;
};

// The page-start commands of a page, with the values they sent. A command
// that was not sent is absent; `order` lists the ones sent, as they came.
struct PageStart {
    std::vector<CommandKind> order;
    std::optional<std::uint8_t> changeMode;
    std::optional<PrintInformation> printInfoRV;
    std::optional<PrintInformation> printInfoLX;
    std::optional<std::uint8_t> mode;
    std::optional<std::uint8_t> cutLabel;
    std::optional<std::uint8_t> extMode;
    std::optional<std::uint16_t> margin;
    std::optional<bool> compression;
    std::optional<bool> printMode;
    std::optional<std::uint16_t> bps;
};

// How the raster lines of a page were sent.
struct LineForms {
    std::uint32_t zero = 0;        // cmdZeroRaster
    std::uint32_t monochrome = 0;  // cmdRasterMonochrome
    std::uint32_t dcl = 0;         // cmdRasterDCL with data
    std::uint32_t blankDcl = 0;    // cmdRasterDCL with divide byte FF
    std::uint64_t dataBytes = 0;   // raster data bytes as sent
};

// One printed page: a page-start sequence, its raster lines and a print
// command. A page of several pieces arrives as one such page per piece.
struct Page {
    std::uint32_t number = 0;              // 1, 2, ... in stream order, printed and discarded alike
    std::uint32_t printedNumber = 0;       // 1, 2, ... among the printed pages; 0 when discarded
    std::uint64_t offset = 0;              // stream offset of its first command
    std::uint64_t endOffset = 0;           // one past its last byte
    bool printed = false;                  // ended by cmdPrint or cmdPrintFeeding
    bool discarded = false;                // given up by cmdInitialize before it was printed
    CommandKind end = CommandKind::Print;  // how a printed page ended
    PageStart start;
    bool compressed = false;      // PackBits in effect for its raster lines
    std::uint32_t lineBytes = 0;  // 0 while unknown (no line with data, no option)
    LineForms forms;
    // Dot rows, first dot in the most significant bit. An empty row is blank.
    std::vector<std::vector<std::uint8_t>> rows;

    std::size_t lines() const { return rows.size(); }
    // Row y, lineBytes long (zeros for a blank row).
    std::vector<std::uint8_t> row(std::size_t y) const;
    // All rows one after another, lineBytes each.
    std::vector<std::uint8_t> bitmap() const;
    // Number of set dots.
    std::uint64_t dots() const;
};

// Counts over the whole stream.
struct StreamTotals {
    std::uint64_t bytes = 0;
    std::optional<std::string> announcementPath;  // FIFO path of a back-channel announcement
    std::uint32_t nullRuns = 0;
    std::uint64_t nullBytes = 0;
    std::uint32_t initializes = 0;
    std::uint32_t statusRequests = 0;
    std::uint32_t printedPages = 0;
    std::uint32_t discardedPages = 0;
};

class StreamDecoder {
  public:
    // Told of every command once it has been checked. `page` is the page it
    // belongs to (null for job-level commands); for a raster command the
    // line it made is page->rows.back().
    using CommandHandler = std::function<void(const Command& cmd, const Page* page)>;
    // Told of every page once it is printed or discarded.
    using PageHandler = std::function<void(const Page& page)>;

    explicit StreamDecoder(DecodeOptions options = {});

    void onCommand(CommandHandler handler) { commandHandler_ = std::move(handler); }
    void onPage(PageHandler handler) { pageHandler_ = std::move(handler); }

    // Decodes more bytes; false once the stream has proved invalid.
    bool feed(std::span<const std::uint8_t> bytes);
    // Marks the end of the stream; false when it is invalid (a command cut
    // short, a page never printed).
    bool finish();

    bool failed() const { return failed_; }
    const DecodeError& error() const { return error_; }
    const StreamTotals& totals() const { return totals_; }
    // Line length of the most recent page that had one; 0 when none had.
    std::uint32_t lineBytes() const { return lastLineBytes_; }
    // The page being received, if any.
    const Page* openPage() const { return page_ ? &*page_ : nullptr; }

  private:
    bool handle(const Command& cmd);
    bool handleRaster(const Command& cmd);
    bool fail(std::uint64_t offset, std::string message);
    Page& ensurePage(const Command& cmd);
    void closePage(std::uint64_t endOffset);

    DecodeOptions options_;
    CommandParser parser_;
    std::vector<Command> ready_;
    CommandHandler commandHandler_;
    PageHandler pageHandler_;
    std::optional<Page> page_;
    bool compressed_;
    std::uint32_t pageNumber_ = 0;
    std::uint32_t lastLineBytes_ = 0;
    // Offset of a run of 00 bytes inside a page that must lead to cmdInitialize.
    std::optional<std::uint64_t> nullsInPage_;
    StreamTotals totals_;
    bool failed_ = false;
    DecodeError error_;
};

// A whole stream, decoded.
struct DecodedStream {
    bool ok = false;
    DecodeError error;  // when not ok
    StreamTotals totals;
    std::vector<Page> pages;  // printed and discarded, in order (those before an error)
};

// Decodes a whole stream. Pages whose line length the stream does not show
// (only blank lines) take the one of the nearest page before them that has
// one, else of the nearest after.
// `onCommand`, when given, is told of each command as the decoder is.
DecodedStream decodeStream(std::span<const std::uint8_t> bytes, const DecodeOptions& options = {},
                           const StreamDecoder::CommandHandler& onCommand = {});

// PackBits: expands `data` and appends to `out`. `limit` bounds the
// expanded size. On failure returns false with the index into `data` of the
// header at fault and a message.
bool unpackBits(std::span<const std::uint8_t> data, std::size_t limit,
                std::vector<std::uint8_t>& out, std::size_t& faultIndex, std::string& message);

// The divide byte that splits the firing of a dot row over a head of
// `pinCount` pins: five blocks counted from the end of the head's bytes,
// grouped so that a group fires at most 144 dots. Bytes past the row count
// as blank.
std::uint8_t divideByte(std::span<const std::uint8_t> row, std::uint32_t pinCount);

}  // namespace vldecode
