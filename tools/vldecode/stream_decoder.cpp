/*
 * Builds pages of dot rows from parsed commands and stops at the first one that breaks a page
 * rule. `feed` and `finish` collect commands in `ready_` and pass them in order to `handle`, which
 * opens a page on demand, adds rows through `handleRaster` and ends the page in `closePage`. At
 * most one page is open at a time, while the compression setting and the last line length carry
 * over between pages. After a failure both entry points keep returning false. `decodeStream` runs
 * the whole sequence over one buffer, then settles the line length of leading blank-only pages.
 */
#include "vldecode/stream_decoder.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <utility>

namespace vldecode {

namespace {

// The longest raster line a page can have: the paper record keeps the line
// length in 16 bits.
constexpr std::size_t kMaxLineBytes = 65535;
// A group of head blocks that fire together holds at most this many dots.
constexpr unsigned kDotsPerGroup = 144;
// Five blocks have four boundaries between them, which is what lets `divideByte` keep one bit per
// boundary in the upper half of its result.
constexpr unsigned kHeadBlocks = 5;

std::string hexByte(std::uint8_t b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

std::string pageName(const Page& page) {
    return "page " + std::to_string(page.number) + " (from offset " + std::to_string(page.offset) +
           ")";
}

}  // namespace

// A stored row may be empty or shorter than `lineBytes`, so the copy goes into a zeroed buffer. A
// `y` past the last row gives a blank row, not an error.
std::vector<std::uint8_t> Page::row(std::size_t y) const {
    std::vector<std::uint8_t> out(lineBytes, 0);
    if (y < rows.size()) {
        std::copy_n(rows[y].begin(), std::min<std::size_t>(rows[y].size(), lineBytes), out.begin());
    }
    return out;
}

// Zeroing the buffer first keeps blank rows in place: two rows of 3 bytes, the second blank, give
// 6 bytes with the last three zero. With `lineBytes` still 0 the result is empty.
std::vector<std::uint8_t> Page::bitmap() const {
    std::vector<std::uint8_t> out(rows.size() * std::size_t{lineBytes}, 0);
    for (std::size_t y = 0; y < rows.size(); ++y) {
        std::copy_n(rows[y].begin(), std::min<std::size_t>(rows[y].size(), lineBytes),
                    out.begin() + static_cast<std::ptrdiff_t>(y * lineBytes));
    }
    return out;
}

// Counts the stored bytes directly, so it does not depend on `lineBytes`, and blank rows, stored
// empty, add nothing.
std::uint64_t Page::dots() const {
    std::uint64_t n = 0;
    for (const auto& r : rows) {
        for (std::uint8_t b : r) {
            n += static_cast<unsigned>(std::popcount(b));
        }
    }
    return n;
}

// For example FE AA 02 01 02 03 expands to six bytes: FE asks for 257 - 254 = 3 copies of AA, then
// 02 announces 3 literal bytes. Empty input succeeds and appends nothing. On failure `out` keeps
// whatever was expanded before the faulty header.
bool unpackBits(std::span<const std::uint8_t> data, std::size_t limit,
                std::vector<std::uint8_t>& out, std::size_t& faultIndex, std::string& message) {
    const std::size_t start = out.size();
    std::size_t i = 0;
    while (i < data.size()) {
        const std::uint8_t header = data[i];
        // `out` may already hold bytes from the caller, so only what this call added counts
        // against `limit`.
        const std::size_t produced = out.size() - start;
        if (header == 0x80) {
            faultIndex = i;
            message = "PackBits header 80, which no encoder sends";
            return false;
        }
        if (header < 0x80) {
            const std::size_t count = std::size_t{header} + 1;
            // Compared with the bytes left after the header; `i` is below the size here, so the
            // subtraction cannot wrap.
            if (count > data.size() - i - 1) {
                faultIndex = i;
                message = "PackBits literal of " + std::to_string(count) +
                          " bytes runs past the end of the raster data (" +
                          std::to_string(data.size() - i - 1) + " left)";
                return false;
            }
            if (produced + count > limit) {
                faultIndex = i;
                message =
                    "PackBits literal expands the line past " + std::to_string(limit) + " bytes";
                return false;
            }
            out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i + 1),
                       data.begin() + static_cast<std::ptrdiff_t>(i + 1 + count));
            i += 1 + count;
        } else {
            // Headers 81 to FF give 128 down to 2 copies.
            const std::size_t count = 257 - std::size_t{header};
            if (i + 1 >= data.size()) {
                faultIndex = i;
                message =
                    "PackBits run of " + std::to_string(count) + " copies has no byte to copy";
                return false;
            }
            // Checked before the insert, so an oversized run is refused without growing `out`.
            if (produced + count > limit) {
                faultIndex = i;
                message = "PackBits run of " + std::to_string(count) +
                          " copies expands the line past " + std::to_string(limit) + " bytes";
                return false;
            }
            out.insert(out.end(), count, data[i + 1]);
            i += 2;
        }
    }
    return true;
}

// With 720 pins, n is 90 bytes and k is 18. If blocks 1 to 5 hold 100, 40, 10, 144 and 0 dots, the
// first group reaches 140, block 3 would make it 150 and starts a new group (bit 1), block 4 would
// make that 154 and starts another (bit 2), and block 5 still fits. The mask is 6 with 2 splits,
// so the result is 62 hex.
std::uint8_t divideByte(std::span<const std::uint8_t> row, std::uint32_t pinCount) {
    const std::size_t n = pinCount / 8;
    const std::size_t k = n / kHeadBlocks;
    auto blockDots = [&](std::size_t block) {  // block 1 is the last k bytes of the head
        unsigned dots = 0;
        for (std::size_t i = n - block * k; i < n - (block - 1) * k; ++i) {
            dots += i < row.size() ? static_cast<unsigned>(std::popcount(row[i])) : 0;
        }
        return dots;
    };
    unsigned mask = 0;
    unsigned splits = 0;
    unsigned group = blockDots(1);
    for (std::size_t block = 2; block <= kHeadBlocks; ++block) {
        const unsigned dots = blockDots(block);
        // A group of exactly 144 dots still fits. The block that would exceed it opens the next
        // group, and its bit marks the boundary just before it.
        if (group + dots > kDotsPerGroup) {
            mask |= 1u << (block - 2);
            ++splits;
            group = dots;
        } else {
            group += dots;
        }
    }
    // At most 15 * 16 + 4 = F4 hex, so the value fits a byte and cannot be mistaken for the FF
    // that marks a blank line.
    return static_cast<std::uint8_t>(mask * 16 + splits);
}

StreamDecoder::StreamDecoder(DecodeOptions options)
    : options_(options), compressed_(options.compressed) {}

// Returns false so that callers can fail in a single return statement. An open page stays open and
// is not reported to the page handler.
bool StreamDecoder::fail(std::uint64_t offset, std::string message) {
    failed_ = true;
    error_ = {offset, std::move(message)};
    return false;
}

// Page-start, raster and print commands all come through here, so whichever arrives first opens
// the page and gives it its offset. The reference is valid until `closePage` resets `page_`.
Page& StreamDecoder::ensurePage(const Command& cmd) {
    if (!page_) {
        page_.emplace();
        page_->number = ++pageNumber_;
        page_->offset = cmd.offset;
        page_->lineBytes = options_.lineBytes;
        page_->compressed = compressed_;
    }
    return *page_;
}

// Needs an open page. The numbers are assigned before the handler runs so that it sees them, and
// the page is reset only afterwards because the handler receives a reference to it; a handler that
// wants to keep the page must copy it.
void StreamDecoder::closePage(std::uint64_t endOffset) {
    page_->endOffset = endOffset;
    // A page of blank lines only takes the length of an earlier page. If there was none it stays
    // 0, for `decodeStream` to fill in.
    if (page_->lineBytes == 0) {
        page_->lineBytes = lastLineBytes_;
    }
    if (page_->printed) {
        page_->printedNumber = ++totals_.printedPages;
    } else {
        ++totals_.discardedPages;
    }
    if (pageHandler_) {
        pageHandler_(*page_);
    }
    page_.reset();
}

// The row is added only after every check has passed, so a failing line leaves the page's rows as
// they were, though the counters in `forms` may already include it.
bool StreamDecoder::handleRaster(const Command& cmd) {
    Page& page = ensurePage(cmd);
    page.compressed = compressed_;
    // Named only for a message: built for every line, the name would cost
    // more than the line's checks.
    const auto where = [&page] {
        // The line being decoded is not in `rows` yet, hence the + 1; called after the row is
        // added, this would name the following line.
        return "raster line " + std::to_string(page.rows.size() + 1) + " of " + pageName(page);
    };
    std::vector<std::uint8_t> row;  // stays empty for a blank line

    const bool blank = cmd.kind == CommandKind::ZeroRaster ||
                       (cmd.kind == CommandKind::RasterDCL && cmd.divide == kBlankDivide);
    if (cmd.kind == CommandKind::ZeroRaster) {
        ++page.forms.zero;
    } else if (blank) {
        ++page.forms.blankDcl;
    } else {
        if (cmd.kind == CommandKind::RasterDCL) {
            ++page.forms.dcl;
        } else {
            ++page.forms.monochrome;
        }
        page.forms.dataBytes += cmd.data.size();
        if (cmd.data.empty()) {
            return fail(cmd.offset, where() + ": " + commandName(cmd.kind) + " without data bytes");
        }
        if (compressed_) {
            // Once the length is known, a run that overshoots it is reported at its own header
            // instead of as a wrong total after expansion.
            const std::size_t limit = page.lineBytes != 0 ? page.lineBytes : kMaxLineBytes;
            // A line grows run by run: room for a whole one up front.
            row.reserve(page.lineBytes);
            std::size_t fault = 0;
            std::string why;
            if (!unpackBits(cmd.data, limit, row, fault, why)) {
                // The fault index counts from the start of the raster data, so adding `dataOffset`
                // turns it into a stream offset.
                return fail(cmd.dataOffset + fault, where() + ": " + why);
            }
        } else {
            row = cmd.data;
        }
        // The length learned here cannot be 0, which would read as unknown: the data is not empty,
        // and each PackBits header that is accepted yields at least one byte.
        if (page.lineBytes == 0) {
            page.lineBytes = static_cast<std::uint32_t>(row.size());
        } else if (row.size() != page.lineBytes) {
            return fail(cmd.offset, where() + " decodes to " + std::to_string(row.size()) +
                                        " bytes, but the page's lines are " +
                                        std::to_string(page.lineBytes) + " bytes");
        }
        if (cmd.kind == CommandKind::RasterDCL && options_.pinCount != 0) {
            // Only the presence of cmdPrintMode matters here, not the value it sent.
            const bool split = page.start.printMode.has_value();
            const std::uint8_t expected = split ? divideByte(row, options_.pinCount) : 0;
            if (cmd.divide != expected) {
                return fail(cmd.offset + 1,
                            where() + ": divide byte " + hexByte(cmd.divide) + ", expected " +
                                hexByte(expected) +
                                (split ? " for the line's dots on " +
                                             std::to_string(options_.pinCount) + " pins"
                                       : " on a page without cmdPrintMode"));
            }
        }
    }
    // Drawing a page or listing its dots must stay within memory, however
    // cheap its lines were to send (a wide line, then millions of blank ones
    // of a byte each). Blank lines of a page without a line length yet take
    // the last one known, as the page will when it is printed.
    const std::uint64_t lines = page.rows.size() + 1;
    // If this line has just set the page's length, the blank lines before it are now counted at
    // that length too.
    const std::uint64_t lineBytes = page.lineBytes != 0 ? page.lineBytes : lastLineBytes_;
    // Testing the line count first keeps the 64-bit product from overflowing. With lines of 65535
    // bytes, 4096 lines fit and the next one fails.
    if (lines > kMaxPageLines || lines * lineBytes > kMaxPageBytes) {
        return fail(cmd.offset, where() + " makes the page larger than " +
                                    std::to_string(kMaxPageLines) + " lines or " +
                                    std::to_string(kMaxPageBytes) + " bytes of dots");
    }
    page.rows.push_back(std::move(row));
    if (page.lineBytes != 0) {
        lastLineBytes_ = page.lineBytes;
    }
    if (commandHandler_) {
        // Called after the row is stored, because the handler finds the new line in
        // `page->rows.back()`.
        commandHandler_(cmd, &page);
    }
    return true;
}

bool StreamDecoder::handle(const Command& cmd) {
    // `page_` can be dereferenced here: `nullsInPage_` is set only while a page is open, and until
    // cmdInitialize clears it no other command gets far enough to close that page.
    if (nullsInPage_ && cmd.kind != CommandKind::Initialize) {
        return fail(*nullsInPage_,
                    "00 bytes inside " + pageName(*page_) + " are not followed by cmdInitialize");
    }
    const Page* owner = nullptr;
    switch (cmd.kind) {
        case CommandKind::Announcement:
            totals_.announcementPath.emplace(cmd.data.begin(), cmd.data.end());
            break;
        case CommandKind::Invalid:
            ++totals_.nullRuns;
            totals_.nullBytes += cmd.size;
            if (page_) {
                nullsInPage_ = cmd.offset;
            }
            break;
        case CommandKind::Initialize:
            ++totals_.initializes;
            nullsInPage_.reset();
            if (page_) {
                page_->discarded = true;
                // The page ends where cmdInitialize starts, so it includes the 00 bytes before it
                // but not the command itself, which is reported without a page. The page handler
                // therefore runs before the command handler.
                closePage(cmd.offset);
            }
            compressed_ = options_.compressed;
            break;
        case CommandKind::StatusRequest:
            ++totals_.statusRequests;
            break;
        case CommandKind::ZeroRaster:
        case CommandKind::RasterMonochrome:
        case CommandKind::RasterDCL:
            // Returns directly because `handleRaster` calls the command handler itself; falling
            // through would report the line twice.
            return handleRaster(cmd);
        case CommandKind::Print:
        case CommandKind::PrintFeeding: {
            Page& page = ensurePage(cmd);
            // Checked only when the page sent cmdPrintInfoRV; the count in `printInfoLX` is not
            // compared.
            if (page.start.printInfoRV && page.start.printInfoRV->rasterLines != page.lines()) {
                return fail(cmd.offset, pageName(page) + " announces " +
                                            std::to_string(page.start.printInfoRV->rasterLines) +
                                            " raster lines in its cmdPrintInfoRV but carries " +
                                            std::to_string(page.lines()));
            }
            page.printed = true;
            page.end = cmd.kind;
            // Filled in before `closePage` would do it, so the command handler already sees the
            // final length. `printedNumber` is still 0 at that point.
            if (page.lineBytes == 0) {
                page.lineBytes = lastLineBytes_;
            }
            if (commandHandler_) {
                commandHandler_(cmd, &page);
            }
            closePage(cmd.offset + cmd.size);
            return true;
        }
        default: {
            // The page-start commands.
            Page& page = ensurePage(cmd);
            if (page.lines() != 0) {
                return fail(cmd.offset, pageName(page) +
                                            " has raster lines but no print command "
                                            "before this " +
                                            commandName(cmd.kind));
            }
            PageStart& start = page.start;
            // A command sent twice appears twice in `order`, while its field keeps only the last
            // value.
            start.order.push_back(cmd.kind);
            const auto byte = static_cast<std::uint8_t>(cmd.value);
            switch (cmd.kind) {
                case CommandKind::ChangeMode:
                    start.changeMode = byte;
                    break;
                case CommandKind::PrintInfoRV:
                    start.printInfoRV = cmd.info;
                    break;
                case CommandKind::PrintInfoLX:
                    start.printInfoLX = cmd.info;
                    break;
                case CommandKind::Mode:
                    start.mode = byte;
                    break;
                case CommandKind::CutLabel:
                    start.cutLabel = byte;
                    break;
                case CommandKind::ExtMode:
                    start.extMode = byte;
                    break;
                case CommandKind::SetMargin:
                    start.margin = static_cast<std::uint16_t>(cmd.value);
                    break;
                case CommandKind::CompressionMode:
                    // Applies at once and stays in force for later pages until another
                    // cmdCompressionMode or cmdInitialize changes it.
                    compressed_ = cmd.value != 0;
                    start.compression = compressed_;
                    page.compressed = compressed_;
                    break;
                case CommandKind::PrintMode:
                    start.printMode = cmd.value != 0;
                    break;
                case CommandKind::SetBps:
                    start.bps = static_cast<std::uint16_t>(cmd.value);
                    break;
                default:
                    break;
            }
            owner = &page;
            break;
        }
    }
    if (commandHandler_) {
        commandHandler_(cmd, owner);
    }
    return true;
}

// Commands completed ahead of a parse error are handled first, so the pages they finish are still
// delivered, and a page error among them is reported instead of the later parse error.
bool StreamDecoder::feed(std::span<const std::uint8_t> bytes) {
    if (failed_) {
        return false;
    }
    const bool parsed = parser_.feed(bytes, ready_);
    totals_.bytes = parser_.size();
    for (const Command& cmd : ready_) {
        if (!handle(cmd)) {
            ready_.clear();
            return false;
        }
    }
    ready_.clear();
    if (!parsed) {
        return fail(parser_.error().offset, parser_.error().message);
    }
    return true;
}

// Ending the input can itself yield commands, so they are handled before the check for an open
// page.
bool StreamDecoder::finish() {
    if (failed_) {
        return false;
    }
    const bool parsed = parser_.finish(ready_);
    for (const Command& cmd : ready_) {
        if (!handle(cmd)) {
            ready_.clear();
            return false;
        }
    }
    ready_.clear();
    if (!parsed) {
        return fail(parser_.error().offset, parser_.error().message);
    }
    // This also catches a stream that ends after 00 bytes inside a page, since that page is still
    // open.
    if (page_) {
        return fail(totals_.bytes,
                    "stream ends inside " + pageName(*page_) + ": it never gets a print command");
    }
    return true;
}

DecodedStream decodeStream(std::span<const std::uint8_t> bytes, const DecodeOptions& options,
                           const StreamDecoder::CommandHandler& onCommand) {
    DecodedStream result;
    StreamDecoder decoder(options);
    decoder.onCommand(onCommand);
    // The pages are copied because the decoder drops its own as soon as the handler returns.
    decoder.onPage([&](const Page& page) { result.pages.push_back(page); });
    result.ok = decoder.feed(bytes) && decoder.finish();
    result.error = decoder.error();
    result.totals = decoder.totals();
    // Blank-only pages before the first page with data take its length, as
    // long as that keeps them within what a page may hold.
    std::uint32_t next = 0;
    // Walking backwards keeps the nearest later length in `next`: lengths 0, 0, 90 become 90, 90,
    // 90. If no page has a length, they all stay 0.
    for (auto it = result.pages.rbegin(); it != result.pages.rend(); ++it) {
        if (it->lineBytes == 0) {
            it->lineBytes = next;
            // While the length was unknown such a page was held only to the line limit. 4194304
            // blank lines at 90 bytes come to about 377 million bytes, well over the limit.
            if (std::uint64_t{next} * it->lines() > kMaxPageBytes) {
                result.ok = false;
                result.error = {it->offset, pageName(*it) + " of blank lines is larger than " +
                                                std::to_string(kMaxPageBytes) +
                                                " bytes of dots at the line length of the pages "
                                                "after it"};
                // `rend() - it - 1` is the page's forward index: for the last of three pages it is
                // 3 - 1 = 2. That page and those after it go, leaving only the pages before the
                // error.
                result.pages.erase(result.pages.begin() + (result.pages.rend() - it - 1),
                                   result.pages.end());
                break;
            }
        } else {
            next = it->lineBytes;
        }
    }
    return result;
}

}  // namespace vldecode
