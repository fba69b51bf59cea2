// The stream decoder: hand-written printer streams, built from the printer's
// command bytes, decode to the dots and settings they carry; broken streams
// are refused at the byte at fault.

#include "support/support.h"
#include "vldecode/command_parser.h"
#include "vldecode/report.h"
#include "vldecode/stream_decoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using vldecode::CommandKind;

// "1B 40 0C" -> bytes.
Bytes hex(std::string_view text) {
    Bytes out;
    int nibbles = 0;
    unsigned value = 0;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        const unsigned digit = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
        value = value * 16 + digit;
        if (++nibbles == 2) {
            out.push_back(static_cast<std::uint8_t>(value));
            nibbles = 0;
            value = 0;
        }
    }
    return out;
}

Bytes repeat(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// An RV page as the filter sends it on its first page: job start (200 null
// bytes, the count for 90-byte lines), every page-start command, 1000 lines
// of 90 bytes compressed with PackBits, print with feeding.
//   line 1:    41 42 43 and 87 zeros  -> 02 41 42 43 AA 00
//   line 2:    90 zeros               -> A7 00
//   lines 3-999: cmdZeroRaster
//   line 1000: 89 zeros and FF        -> A8 00 00 FF
Bytes rvStream() {
    return cat({repeat(0x00, 200), hex("1B 40"), hex("1B 69 61 01"),
                hex("1B 69 7A CE 0A 3E 00 E8 03 00 00 00 00"), hex("1B 69 4D 40"),
                hex("1B 69 41 01"), hex("1B 69 4B 08"), hex("1B 69 64 23 00"), hex("4D 02"),
                hex("1B 69 4A 01"), hex("47 06 00 02 41 42 43 AA 00"), hex("47 02 00 A7 00"),
                repeat(0x5A, 997), hex("47 04 00 A8 00 00 FF"), hex("1A")});
}

// An LX page without null bytes and without compression: the print
// information of a double-resolution job with halftone 2 (media type 09,
// halftone flag 01), mirror, a 55-dot margin, one 90-byte line sent whole
// and one zero raster line.
Bytes lxStream() {
    Bytes line = repeat(0x00, 90);
    line.front() = 0x80;
    line.back() = 0x01;
    return cat({hex("1B 40"), hex("1B 69 63 8E 09 0C 00 01"), hex("1B 69 4D 80"),
                hex("1B 69 4B 40"), hex("1B 69 64 37 00"), hex("4D 00"), hex("47 5A 00"), line,
                hex("5A"), hex("1A")});
}

// A DCL page for a 720-pin head: all 720 dots (divide F4), only the last 18
// bytes (divide 00), a blank line.
Bytes dclStream(std::uint8_t firstDivide = 0xF4, bool printMode = true) {
    return cat({hex("1B 40"), hex("4D 00"), printMode ? hex("1B 69 4A 01") : Bytes{},
                Bytes{0x67, firstDivide, 0x5A}, repeat(0xFF, 90), hex("67 00 5A"), repeat(0x00, 72),
                repeat(0xFF, 18), hex("67 FF 00"), hex("0C")});
}

vldecode::DecodedStream decode(const Bytes& bytes, vldecode::DecodeOptions options = {}) {
    return vldecode::decodeStream(bytes, options);
}

TEST(VldecodePackBits, ExpandsTheEncodersWorkedExamples) {
    struct Case {
        const char* why;
        Bytes packed;
        Bytes expanded;
    };
    const Case cases[] = {
        {"one literal of three", hex("02 41 42 43"), hex("41 42 43")},
        {"literal then run of three", hex("00 41 FE 42"), hex("41 42 42 42")},
        {"a pair at the end stays in the literal", hex("03 41 42 43 43"), hex("41 42 43 43")},
        {"run then single literal", hex("FE 41 00 42"), hex("41 41 41 42")},
        {"single byte", hex("00 41"), hex("41")},
        {"shortest run", hex("FF 41"), hex("41 41")},
        {"90 zero bytes", hex("A7 00"), repeat(0x00, 90)},
        {"longest run, 128 copies", hex("81 41"), repeat(0x41, 128)},
        {"three pairs", hex("FF 41 FF 42 FF 43"), hex("41 41 42 42 43 43")},
        {"162-byte row packed as pieces of 128 and 34", hex("81 FF DF FF"), repeat(0xFF, 162)},
    };
    for (const Case& c : cases) {
        Bytes out;
        std::size_t fault = 0;
        std::string why;
        ASSERT_TRUE(vldecode::unpackBits(c.packed, 65535, out, fault, why)) << c.why << ": " << why;
        EXPECT_EQ(out, c.expanded) << c.why;
    }
}

TEST(VldecodePackBits, RefusesDataThatOverrunsAndNamesTheHeader) {
    struct Case {
        const char* why;
        Bytes packed;
        std::size_t limit;
        std::size_t fault;
        const char* message;
    };
    const Case cases[] = {
        {"literal longer than the data left", hex("00 41 02 42 43"), 90, 2, "runs past the end"},
        {"run without its byte", hex("00 41 FE"), 90, 2, "no byte to copy"},
        {"run past the line length", hex("A7 00 FF 00"), 91, 2, "past 91 bytes"},
        {"literal past the line length", hex("02 41 42 43"), 2, 0, "past 2 bytes"},
        {"header 80 is never sent", hex("80 00"), 90, 0, "header 80"},
    };
    for (const Case& c : cases) {
        Bytes out;
        std::size_t fault = 99;
        std::string why;
        EXPECT_FALSE(vldecode::unpackBits(c.packed, c.limit, out, fault, why)) << c.why;
        EXPECT_EQ(fault, c.fault) << c.why;
        EXPECT_NE(why.find(c.message), std::string::npos) << c.why << ": " << why;
    }
}

TEST(VldecodeDivide, SplitsTheHeadIntoGroupsOfAtMost144Dots) {
    struct Case {
        const char* why;
        Bytes row;
        std::uint8_t divide;
    };
    Bytes lastBlock = repeat(0x00, 90);
    std::fill(lastBlock.end() - 18, lastBlock.end(), 0xFF);
    Bytes twoBlocks = repeat(0x00, 90);  // blocks 1 and 2 together hold 145 dots
    std::fill(twoBlocks.end() - 18, twoBlocks.end(), 0xFF);
    twoBlocks[90 - 19] = 0x01;
    const Case cases[] = {
        {"every dot: 144 per block splits at every block", repeat(0xFF, 90), 0xF4},
        {"one full block fits in one group", lastBlock, 0x00},
        {"145 dots in blocks 1 and 2 split between them", twoBlocks, 0x11},
        {"a row shorter than the head counts the rest as blank", repeat(0xFF, 36), 0x80 | 0x01},
        {"blank row", Bytes{}, 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vldecode::divideByte(c.row, 720), c.divide) << c.why;
    }
}

TEST(VldecodeStream, DecodesAnRvPageWithEveryPageStartCommand) {
    const vldecode::DecodedStream s = decode(rvStream());
    ASSERT_TRUE(s.ok) << s.error.offset << ": " << s.error.message;
    EXPECT_EQ(s.totals.bytes, 1261u);
    EXPECT_EQ(s.totals.nullBytes, 200u);
    EXPECT_EQ(s.totals.initializes, 1u);
    ASSERT_EQ(s.pages.size(), 1u);
    const vldecode::Page& page = s.pages[0];
    EXPECT_TRUE(page.printed);
    EXPECT_EQ(page.end, CommandKind::PrintFeeding);
    EXPECT_EQ(page.offset, 202u);
    EXPECT_EQ(page.lineBytes, 90u);
    EXPECT_TRUE(page.compressed);
    ASSERT_EQ(page.lines(), 1000u);

    ASSERT_TRUE(page.start.printInfoRV);
    EXPECT_EQ(page.start.printInfoRV->validFlags, 0xCE);
    EXPECT_EQ(page.start.printInfoRV->mediaType, 0x0A);
    EXPECT_EQ(page.start.printInfoRV->mediaWidth, 0x3E);
    EXPECT_EQ(page.start.printInfoRV->rasterLines, 1000u);
    EXPECT_EQ(page.start.printInfoRV->pageKind, 0);
    EXPECT_EQ(page.start.changeMode, 0x01);
    EXPECT_EQ(page.start.mode, 0x40);
    EXPECT_EQ(page.start.cutLabel, 1);
    EXPECT_EQ(page.start.extMode, 0x08);
    EXPECT_EQ(page.start.margin, 35);
    EXPECT_EQ(page.start.compression, true);
    EXPECT_EQ(page.start.printMode, true);

    Bytes first = repeat(0x00, 90);
    first[0] = 0x41;
    first[1] = 0x42;
    first[2] = 0x43;
    Bytes last = repeat(0x00, 90);
    last[89] = 0xFF;
    EXPECT_EQ(page.row(0), first);
    EXPECT_EQ(page.row(1), repeat(0x00, 90));
    EXPECT_EQ(page.row(500), repeat(0x00, 90));
    EXPECT_EQ(page.row(999), last);
    EXPECT_EQ(page.dots(), 15u);
    EXPECT_EQ(page.forms.zero, 997u);
    EXPECT_EQ(page.forms.monochrome, 3u);
    EXPECT_EQ(page.forms.dataBytes, 12u);
}

TEST(VldecodeStream, DecodesLxAndDclPages) {
    const vldecode::DecodedStream lx = decode(lxStream());
    ASSERT_TRUE(lx.ok) << lx.error.message;
    ASSERT_EQ(lx.pages.size(), 1u);
    ASSERT_TRUE(lx.pages[0].start.printInfoLX);
    EXPECT_EQ(lx.pages[0].start.printInfoLX->mediaType, 0x09);
    EXPECT_EQ(lx.pages[0].start.printInfoLX->halftone, 1);
    EXPECT_EQ(lx.pages[0].start.margin, 55);
    EXPECT_FALSE(lx.pages[0].compressed);
    EXPECT_EQ(lx.pages[0].lines(), 2u);
    EXPECT_EQ(lx.pages[0].row(0).front(), 0x80);
    EXPECT_EQ(lx.pages[0].row(0).back(), 0x01);
    EXPECT_EQ(lx.pages[0].dots(), 2u);

    const vldecode::DecodedStream dcl = decode(dclStream(), {.pinCount = 720});
    ASSERT_TRUE(dcl.ok) << dcl.error.message;
    ASSERT_EQ(dcl.pages.size(), 1u);
    EXPECT_EQ(dcl.pages[0].lines(), 3u);
    EXPECT_EQ(dcl.pages[0].forms.dcl, 2u);
    EXPECT_EQ(dcl.pages[0].forms.blankDcl, 1u);
    EXPECT_EQ(dcl.pages[0].dots(), 720u + 144u);
    EXPECT_EQ(dcl.pages[0].row(2), repeat(0x00, 90));
}

TEST(VldecodeStream, FollowsJobStartsResendsAndTheAnnouncement) {
    struct Case {
        const char* why;
        Bytes stream;
        std::uint32_t printed, discarded, initializes;
        std::vector<std::size_t> lines;  // per page, printed and discarded
    };
    const Bytes rvHead = hex("1B 69 7A 8E 0A 3E 00 02 00 00 00 00 00");
    const Bytes rvAgain = hex("1B 69 7A 8E 0A 3E 00 02 00 00 00 01 00");
    const Case cases[] = {
        {"a model with only cmdInitialize and cmdPrint: two pages send 1B 40 0C",
         hex("1B 40 0C"),
         1,
         0,
         1,
         {0}},
        {"a page cut short by an error is given up by the job start before its re-send",
         cat({hex("1B 40"), rvHead, hex("5A"), repeat(0x00, 350), hex("1B 40"), rvHead,
              hex("5A 5A 0C")}),
         1,
         1,
         2,
         {1, 2}},
        {"a canceled job ends with the job start after the open page",
         cat({hex("1B 40"), rvHead, hex("5A"), repeat(0x00, 50), hex("1B 40")}),
         0,
         1,
         2,
         {1}},
        {"two pages, the second marked as a following page",
         cat({hex("1B 40"), rvHead, hex("5A 5A 0C"), rvAgain, hex("5A 5A 1A")}),
         2,
         0,
         1,
         {2, 2}},
        {"status requests between pages and in the page start do not open pages",
         hex("1B 69 53 1B 40 1B 69 61 01 1B 69 53 5A 0C 1B 69 53"),
         1,
         0,
         1,
         {1}},
        {"back-channel announcement ahead of the stream",
         cat({hex("20 00 00 00 0D 00 00 00"),
              Bytes{'/', 't', 'm', 'p', '/', 'v', 'l', '-', 'f', 'i', 'f', 'o', '1'},
              hex("1B 40 0C")}),
         1,
         0,
         1,
         {0}},
    };
    for (const Case& c : cases) {
        const vldecode::DecodedStream s = decode(c.stream);
        ASSERT_TRUE(s.ok) << c.why << ": " << s.error.offset << ": " << s.error.message;
        EXPECT_EQ(s.totals.printedPages, c.printed) << c.why;
        EXPECT_EQ(s.totals.discardedPages, c.discarded) << c.why;
        EXPECT_EQ(s.totals.initializes, c.initializes) << c.why;
        ASSERT_EQ(s.pages.size(), c.lines.size()) << c.why;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(s.pages[i].lines(), c.lines[i]) << c.why << ", page " << i + 1;
        }
    }
    const vldecode::DecodedStream announced = decode(cases[5].stream);
    EXPECT_EQ(announced.totals.announcementPath, "/tmp/vl-fifo1");
}

TEST(VldecodeStream, LearnsTheLineLengthOfBlankPagesFromTheirNeighbours) {
    // Page 1 has only blank lines; page 2 shows 2-byte lines.
    const Bytes stream = hex("5A 0C 47 02 00 00 80 0C 5A 0C");
    const vldecode::DecodedStream s = decode(stream);
    ASSERT_TRUE(s.ok) << s.error.message;
    ASSERT_EQ(s.pages.size(), 3u);
    EXPECT_EQ(s.pages[0].lineBytes, 2u) << "from the page after it";
    EXPECT_EQ(s.pages[2].lineBytes, 2u) << "from the page before it";

    const vldecode::DecodedStream given = decode(hex("5A 5A 0C"), {.lineBytes = 4});
    ASSERT_TRUE(given.ok);
    EXPECT_EQ(given.pages[0].bitmap(), repeat(0x00, 8));

    const vldecode::DecodedStream packed = decode(hex("47 02 00 FD 11 0C"), {.compressed = true});
    ASSERT_TRUE(packed.ok) << packed.error.message;
    EXPECT_EQ(packed.pages[0].row(0), hex("11 11 11 11")) << "PackBits assumed without 4D";
}

TEST(VldecodeStream, RefusesBrokenStreamsAtTheByteAtFault) {
    struct Case {
        const char* why;
        Bytes stream;
        std::uint64_t offset;
        const char* message;
        vldecode::DecodeOptions options = {};
    };
    const Case cases[] = {
        {"unknown command byte", hex("1B 40 33"), 2, "unknown command byte 33"},
        {"unknown escape sequence", hex("1B 40 1B 69 7B"), 2, "unknown command 1B 69 7B"},
        {"escape with neither 40 nor 69", hex("1B 40 1B 41"), 2, "unknown command 1B 41"},
        {"announcement record not at the start", hex("1B 40 20 00 00 00"), 2,
         "unknown command byte 20"},
        {"announcement with an empty path", hex("20 00 00 00 00 00 00 00"), 4, "path length of 0"},
        {"stream ends inside the print information", hex("1B 40 1B 69 7A CE 0A"), 2,
         "stream ends inside cmdPrintInfoRV: it takes 13 bytes, only 5"},
        {"stream ends inside raster data", cat({hex("1B 40 47 5A 00"), repeat(0x11, 10)}), 2,
         "stream ends inside cmdRasterMonochrome: it takes 93 bytes, only 13"},
        {"stream ends after an escape byte", hex("1B 40 1B"), 2,
         "stream ends inside an escape sequence"},
        {"print mode other than 00 or 01", hex("1B 69 4A 02"), 3, "cmdPrintMode with 02"},
        {"compression mode other than 00 or 02", hex("4D 01"), 1, "cmdCompressionMode with 01"},
        {"change mode selector byte 02 is never sent", hex("1B 69 61 02"), 3, "cmdChangeMode"},
        {"print information RV must end with 00", hex("1B 69 7A 8E 0A 3E 00 01 00 00 00 00 07"), 12,
         "ends with 07"},
        {"LX halftone flag other than 0 or 1", hex("1B 69 63 8E 09 0C 00 02"), 7, "halftone flag"},
        {"divide byte whose count disagrees with its mask", hex("67 12 01 FF"), 1,
         "divide byte 12"},
        {"blank DCL line with data", hex("67 FF 01 00 0C"), 2, "blank cmdRasterDCL"},
        {"raster command without data", hex("47 00 00 0C"), 0, "without data bytes"},
        {"second line shorter than the first", hex("47 03 00 01 02 03 47 02 00 01 02 0C"), 6,
         "raster line 2 of page 1 (from offset 0) decodes to 2 bytes, but the page's lines are 3"},
        {"packed line one byte short", hex("4D 02 47 02 00 A7 00 47 02 00 A8 00 0C"), 7,
         "decodes to 89 bytes, but the page's lines are 90"},
        {"line longer than the given line length",
         hex("47 03 00 01 02 03 0C"),
         0,
         "decodes to 3 bytes, but the page's lines are 2",
         {.lineBytes = 2}},
        {"PackBits literal runs past the raster data", hex("4D 02 47 03 00 02 41 42 0C"), 5,
         "PackBits literal of 3 bytes runs past the end of the raster data"},
        {"PackBits run expands past the line length", hex("4D 02 47 02 00 A7 00 47 02 00 A5 00 0C"),
         10, "expands the line past 90 bytes"},
        {"PackBits run without its byte", hex("4D 02 47 01 00 FF 0C"), 5, "no byte to copy"},
        {"PackBits header 80", hex("4D 02 47 02 00 80 00 0C"), 5, "header 80"},
        {"page never printed", hex("1B 40 1B 69 61 01 5A"), 7,
         "stream ends inside page 1 (from offset 2): it never gets a print command"},
        {"next page starts without a print command", hex("5A 1B 69 61 01"), 1,
         "page 1 (from offset 0) has raster lines but no print command before this cmdChangeMode"},
        {"page carries fewer lines than its print information announces",
         hex("1B 69 7A 8E 0A 3E 00 02 00 00 00 00 00 5A 0C"), 14,
         "announces 2 raster lines in its cmdPrintInfoRV but carries 1"},
        {"null bytes inside a page without the initialize after them", hex("5A 00 00 5A 0C"), 1,
         "00 bytes inside page 1 (from offset 0) are not followed by cmdInitialize"},
        {"a 65535-byte line, then blank lines past 256 MiB of dots: refused at line 4097",
         cat({hex("47 FF FF"), repeat(0x01, 65535), repeat(0x5A, 5000), hex("0C")}), 65538 + 4095,
         "raster line 4097 of page 1 (from offset 0) makes the page larger than 4194304 lines or "
         "268435456 bytes of dots"},
        {"blank lines of a page without data count at the line length of the page before",
         cat({hex("47 FF FF"), repeat(0x01, 65535), hex("0C"), repeat(0x5A, 5000), hex("0C")}),
         65539 + 4096, "raster line 4097 of page 2"},
        {"divide byte of a full row must split it",
         dclStream(0x00),
         9,
         "divide byte 00, expected F4",
         {.pinCount = 720}},
        {"divide byte 00 without cmdPrintMode",
         dclStream(0xF4, false),
         5,
         "divide byte F4, expected 00 on a page without cmdPrintMode",
         {.pinCount = 720}},
    };
    for (const Case& c : cases) {
        const vldecode::DecodedStream s = decode(c.stream, c.options);
        EXPECT_FALSE(s.ok) << c.why;
        EXPECT_EQ(s.error.offset, c.offset) << c.why << ": " << s.error.message;
        EXPECT_NE(s.error.message.find(c.message), std::string::npos)
            << c.why << ": " << s.error.message;
    }
}

// What the decoder reported, in order, with how many bytes had been fed.
struct Event {
    CommandKind kind;
    std::uint64_t offset, size, fedWhenReported;
    bool operator==(const Event&) const = default;
};

std::vector<Event> feedInChunks(const Bytes& stream, std::size_t chunk,
                                std::vector<vldecode::Page>& pages) {
    std::vector<Event> events;
    vldecode::StreamDecoder decoder;
    std::uint64_t fed = 0;
    decoder.onCommand([&](const vldecode::Command& cmd, const vldecode::Page*) {
        events.push_back({cmd.kind, cmd.offset, cmd.size, fed});
    });
    decoder.onPage([&](const vldecode::Page& page) { pages.push_back(page); });
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
        const std::size_t n = std::min(chunk, stream.size() - pos);
        fed += n;
        EXPECT_TRUE(decoder.feed(std::span(stream).subspan(pos, n)));
    }
    EXPECT_TRUE(decoder.finish());
    return events;
}

TEST(VldecodeIncremental, ReportsEachCommandAsSoonAsItsLastByteArrives) {
    const Bytes stream = cat({rvStream(), hex("1B 69 53"), lxStream()});
    std::vector<vldecode::Page> whole;
    const std::vector<Event> all = feedInChunks(stream, stream.size(), whole);

    std::vector<vldecode::Page> bytewise;
    const std::vector<Event> single = feedInChunks(stream, 1, bytewise);
    ASSERT_EQ(single.size(), all.size());
    for (std::size_t i = 0; i < single.size(); ++i) {
        EXPECT_EQ(single[i].kind, all[i].kind);
        EXPECT_EQ(single[i].offset, all[i].offset);
        EXPECT_EQ(single[i].size, all[i].size);
        // A run of null bytes is over only when the next byte is not 00.
        const std::uint64_t due =
            single[i].offset + single[i].size + (single[i].kind == CommandKind::Invalid ? 1 : 0);
        EXPECT_EQ(single[i].fedWhenReported, due) << "command " << i;
    }
    for (std::size_t chunk : {7u, 64u, 1000u}) {
        std::vector<vldecode::Page> pages;
        const std::vector<Event> events = feedInChunks(stream, chunk, pages);
        ASSERT_EQ(events.size(), all.size()) << chunk;
        ASSERT_EQ(pages.size(), 2u) << chunk;
        EXPECT_EQ(pages[0].bitmap(), whole[0].bitmap()) << chunk;
        EXPECT_EQ(pages[1].bitmap(), whole[1].bitmap()) << chunk;
    }
}

TEST(VldecodeIncremental, StopsAtTheFirstFaultAndStaysStopped) {
    vldecode::StreamDecoder decoder;
    std::vector<CommandKind> seen;
    decoder.onCommand(
        [&](const vldecode::Command& cmd, const vldecode::Page*) { seen.push_back(cmd.kind); });
    EXPECT_TRUE(decoder.feed(hex("1B 40 5A")));
    EXPECT_FALSE(decoder.feed(hex("0C 99 0C")));
    EXPECT_EQ(decoder.error().offset, 4u);
    EXPECT_FALSE(decoder.feed(hex("0C")));
    EXPECT_FALSE(decoder.finish());
    EXPECT_EQ(decoder.error().offset, 4u);
    EXPECT_EQ(seen, (std::vector<CommandKind>{CommandKind::Initialize, CommandKind::ZeroRaster,
                                              CommandKind::Print}));
}

// ---- the command-line tool ----

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs vldecode with the arguments (shell words), the stream on standard
// input when `stdinFile` is given.
ToolRun runTool(const vltest::TempDir& dir, const std::string& args,
                const std::string& stdinFile = "") {
    const std::filesystem::path out = dir.path() / "stdout";
    const std::filesystem::path err = dir.path() / "stderr";
    std::string command = std::string("'") + VL_BIN_DIR + "/vldecode' " + args;
    if (!stdinFile.empty()) {
        command += " < '" + stdinFile + "'";
    }
    command += " > '" + out.string() + "' 2> '" + err.string() + "'";
    ToolRun run;
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = vltest::readFile(out);
    run.err = vltest::readFile(err);
    return run;
}

std::string writeStream(const vltest::TempDir& dir, const std::string& name, const Bytes& bytes) {
    const std::filesystem::path path = dir.path() / name;
    EXPECT_TRUE(vltest::writeFile(path, std::string(bytes.begin(), bytes.end())));
    return path.string();
}

TEST(VldecodeTool, SummarisesAValidStream) {
    vltest::TempDir dir;
    const std::string file = writeStream(dir, "rv.prn", rvStream());
    const char* expected =
        "bytes: 1261\n"
        "announcement: none\n"
        "null bytes: 200 in 1 run\n"
        "initializes: 1\n"
        "status requests: 0\n"
        "pages: 1 printed, 0 discarded\n"
        "page 1: printed page 1 by cmdPrintFeeding, bytes 202-1261\n"
        "  start: cmdChangeMode 01; cmdPrintInfoRV flags CE type 0A width 62 length 0 lines 1000 "
        "first page; cmdMode 40 (auto cut); cmdCutLabel 1; cmdExtMode 08 (cut at end); "
        "cmdSetMargin 35 dots; cmdCompressionMode 02 (PackBits); cmdPrintMode 01 (on)\n"
        "  lines: 1000 lines of 90 bytes, PackBits\n"
        "  forms: 997 cmdZeroRaster, 3 cmdRasterMonochrome, 0 cmdRasterDCL, 0 blank "
        "cmdRasterDCL; 12 data bytes\n"
        "  dots: 15\n";
    const ToolRun fromFile = runTool(dir, "'" + file + "'");
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    EXPECT_EQ(fromFile.out, expected);
    const ToolRun fromStdin = runTool(dir, "", file);
    EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
    EXPECT_EQ(fromStdin.out, expected);
}

TEST(VldecodeTool, ListsCommandsAndDots) {
    vltest::TempDir dir;
    const std::string file =
        writeStream(dir, "small.prn",
                    cat({hex("20 00 00 00 04 00 00 00"), Bytes{'/', 't', '/', 'f'}, repeat(0x00, 3),
                         hex("1B 40 1B 69 63 8E 0A 0C 00 00 1B 69 4B 4C 4D 02 47 02 00 FF F0 5A"),
                         hex("67 FF 00 67 11 02 FF 0F 0C 1B 69 53")}));
    const ToolRun list = runTool(dir, "--list '" + file + "'");
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out,
              "         0  announcement  FIFO path /t/f (4 bytes)\n"
              "        12  cmdInvalid  3 bytes of 00\n"
              "        15  cmdInitialize\n"
              "        17  cmdPrintInfoLX  flags 8E type 0A width 12 length 0 halftone 0\n"
              "        25  cmdExtMode  4C (half cut, cut at end, double resolution)\n"
              "        29  cmdCompressionMode  02 (PackBits)\n"
              "        31  cmdRasterMonochrome  page 1 line 1: 2 data bytes, PackBits to 2 bytes, "
              "8 dots\n"
              "        36  cmdZeroRaster  page 1 line 2: blank\n"
              "        37  cmdRasterDCL  page 1 line 3: divide FF, blank\n"
              "        40  cmdRasterDCL  page 1 line 4: divide 11, 2 data bytes, PackBits to 2 "
              "bytes, 8 dots\n"
              "        45  cmdPrint  page 1 printed: 4 lines of 2 bytes\n"
              "        46  cmdStatusRequest\n");

    const ToolRun dots = runTool(dir, "--dots '" + file + "'");
    EXPECT_EQ(dots.status, 0) << dots.err;
    EXPECT_EQ(dots.out, "page 1: 4 lines of 2 bytes\nF0F0\n0000\n0000\n0F0F\n");
}

// Reads a 1-bit gray PNG back: width, height, rows as stored (0 = black).
bool readPng(const std::string& path, png_uint_32& width, png_uint_32& height, Bytes& rows) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    const bool oneBitGray =
        png_get_bit_depth(png, info) == 1 && png_get_color_type(png, info) == PNG_COLOR_TYPE_GRAY;
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    rows.assign(rowBytes * height, 0);
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, rows.data() + y * rowBytes, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return oneBitGray;
}

TEST(VldecodeTool, DrawsEachPrintedPage) {
    vltest::TempDir dir;
    // Page 1 is given up by a re-send; pages 2 and 3 are printed.
    const std::string file = writeStream(dir, "pages.prn",
                                         hex("47 02 00 80 01 00 00 1B 40 47 02 00 80 01 0C 5A 47 "
                                             "02 00 FF 00 0C"));
    const ToolRun run = runTool(dir, "--png '" + (dir.path() / "png").string() + "' --pbm '" +
                                         (dir.path() / "pbm").string() + "' '" + file + "'");
    ASSERT_EQ(run.status, 0) << run.err;

    png_uint_32 width = 0, height = 0;
    Bytes rows;
    ASSERT_TRUE(readPng((dir.path() / "png/page-0001.png").string(), width, height, rows));
    EXPECT_EQ(width, 16u);
    EXPECT_EQ(height, 1u);
    EXPECT_EQ(rows, hex("7F FE")) << "dots 0 and 15 black";
    ASSERT_TRUE(readPng((dir.path() / "png/page-0002.png").string(), width, height, rows));
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(rows, hex("FF FF FF 00")) << "lines drawn as printed: first dot at the right edge";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "png/page-0003.png"));

    EXPECT_EQ(vltest::readFile(dir.path() / "pbm/page-0001.pbm"), "P4\n16 1\n\x80\x01");
    EXPECT_EQ(vltest::readFile(dir.path() / "pbm/page-0002.pbm"),
              std::string("P4\n16 2\n\x00\x00\xFF\x00", 12));
}

TEST(VldecodeTool, ExitStatusTellsValidInvalidAndUsage) {
    vltest::TempDir dir;
    const std::string bad = writeStream(dir, "bad.prn", hex("1B 40 33"));
    const std::string open = writeStream(dir, "open.prn", hex("1B 40 5A"));
    const std::string good = writeStream(dir, "good.prn", hex("1B 40 0C"));
    const std::string huge =
        writeStream(dir, "huge.prn",
                    cat({hex("47 FF FF"), repeat(0x01, 65535), repeat(0x5A, 2000000), hex("0C")}));
    struct Case {
        const char* why;
        std::string args;
        int status;
        const char* err;
    };
    const Case cases[] = {
        {"unknown command", "'" + bad + "'", 1, "byte offset 2: unknown command byte 33"},
        {"page without print command", "--list '" + open + "'", 1,
         "byte offset 3: stream ends inside page 1"},
        {"line length option refuses other lines",
         "--line-bytes 3 '" +
             writeStream(dir, "l.prn",
                         hex("47 02 00 "
                             "01 02 0C")) +
             "'",
         1, "byte offset 0: raster line 1"},
        {"dots of a wide line and two million blank ones are not drawn", "--dots '" + huge + "'", 1,
         "byte offset 69633: raster line 4097 of page 1"},
        {"nor made into an image", "--png '" + (dir.path() / "png").string() + "' '" + huge + "'",
         1, "byte offset 69633: raster line 4097 of page 1"},
        {"unknown option", "--frobnicate '" + good + "'", 2, "unknown option --frobnicate"},
        {"listing and dots at once", "--list --dots '" + good + "'", 2, "cannot be combined"},
        {"line length out of range", "--line-bytes 0 '" + good + "'", 2, "--line-bytes"},
        {"pin count missing", "'" + good + "' --pin-count", 2, "--pin-count"},
        {"two input files", "'" + good + "' '" + good + "'", 2, "more than one input file"},
        {"missing input file", "'" + (dir.path() / "none.prn").string() + "'", 2, "cannot open"},
        {"valid stream", "'" + good + "'", 0, ""},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(dir, c.args);
        EXPECT_EQ(run.status, c.status) << c.why << ": " << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.why << ": " << run.err;
    }
}

}  // namespace
