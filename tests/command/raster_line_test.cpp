/*
 * Pins down the bytes of packed rows, of the divide byte and of whole raster commands. Packing and
 * divide results are compared with hand-worked cases and then with slow reference versions that
 * apply the rule step by step, over exhaustive small inputs and seeded random ones. Whole commands
 * are run through a test job whose command list and pin count select the form. initCmd has to run
 * before a row is sent, and the compression flag is set on the job after it. Output is gathered
 * twice, from redirected standard output for the printer and from the job's spool file.
 */
#include "command/raster_line.h"

#include <gtest/gtest.h>

#include <random>

#include "command/job_fixture.h"
#include "command/output_capture.h"

namespace {

using vltest::Bytes;
using vltest::bytesOf;
using vltest::concat;

Bytes runOf(std::size_t count, std::uint8_t byte) {
    return Bytes(count, byte);
}

// PackBits of `input` with a destination of exactly 2 × its size inside a
// larger guarded buffer: the packer must stay inside its 2 × count bytes.
Bytes pack(const Bytes& input) {
    constexpr std::uint8_t kGuard = 0xEE;
    // The 64 extra bytes give the guard check something to inspect even for a one-byte row. For an
    // input of 3 bytes the packer may use indexes 0 to 5, and indexes 6 to 69 must still hold the
    // guard value afterwards.
    Bytes dst(2 * input.size() + 64, kGuard);
    const std::uint32_t n =
        packBits(input.data(), dst.data(), static_cast<std::uint32_t>(input.size()));
    for (std::size_t i = 2 * input.size(); i < dst.size(); ++i) {
        EXPECT_EQ(dst[i], kGuard) << "wrote past 2 × count at " << i;
    }
    // Cut to the returned length only after the guard check, because the resize drops the guard
    // bytes that the check reads.
    dst.resize(n);
    return dst;
}

// A literal of k bytes has header k − 1 and a run of k has header 257 − k, so a run of 3 gives FE
// and 90 zero bytes give A7. The third case shows the fallback: a literal stops before the last
// byte, so 41 42 43 43 first becomes 02 41 42 43 00 43. That is 6 bytes for 4, and the row is sent
// as one plain literal instead. A result exactly as long as the input is kept, as the three pairs
// show.
TEST(PackBits, WorkedExamples) {
    struct Case {
        const char* why;
        Bytes input, output;
    };
    const Case cases[] = {
        {"three different bytes: one literal", bytesOf({0x41, 0x42, 0x43}),
         bytesOf({0x02, 0x41, 0x42, 0x43})},
        {"literal then run", bytesOf({0x41, 0x42, 0x42, 0x42}), bytesOf({0x00, 0x41, 0xFE, 0x42})},
        {"first pass runs to 6 bytes: plain literal instead", bytesOf({0x41, 0x42, 0x43, 0x43}),
         bytesOf({0x03, 0x41, 0x42, 0x43, 0x43})},
        {"run then literal", bytesOf({0x41, 0x41, 0x41, 0x42}), bytesOf({0xFE, 0x41, 0x00, 0x42})},
        {"one byte", bytesOf({0x41}), bytesOf({0x00, 0x41})},
        {"run of two", bytesOf({0x41, 0x41}), bytesOf({0xFF, 0x41})},
        {"90 zero bytes", runOf(90, 0x00), bytesOf({0xA7, 0x00})},
        {"128 equal bytes", runOf(128, 0x41), bytesOf({0x81, 0x41})},
        {"output as long as the input is kept", bytesOf({0x41, 0x41, 0x42, 0x42, 0x43, 0x43}),
         bytesOf({0xFF, 0x41, 0xFF, 0x42, 0xFF, 0x43})},
        {"run of 129: 128, then a remainder of 1 as header 00", runOf(129, 0x41),
         bytesOf({0x81, 0x41, 0x00, 0x41})},
        {"run of 300 splits into 128, 128, 44", runOf(300, 0x07),
         bytesOf({0x81, 0x07, 0x81, 0x07, 0xD5, 0x07})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pack(c.input), c.output) << c.why;
    }
}

// 300 bytes without equal neighbours end up as literals of 128, 128 and 44 bytes with headers 7F,
// 7F and 2B, 303 bytes in all. The first pass would split off the last byte as a literal of its
// own and come to 304 bytes, so the fallback to plain literals decides the expected bytes here.
TEST(PackBits, IncompressibleInputBecomesLiteralsOf128) {
    Bytes input(300);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<std::uint8_t>(i * 37);  // neighbours always differ
    }
    const Bytes expected = concat({bytesOf({0x7F}), Bytes(input.begin(), input.begin() + 128),
                                   bytesOf({0x7F}), Bytes(input.begin() + 128, input.begin() + 256),
                                   bytesOf({0x2B}), Bytes(input.begin() + 256, input.end())});
    EXPECT_EQ(pack(input), expected);
}

// A null source, a null destination and a zero count each give length 0. The other arguments are
// valid in each call, so each condition is tested on its own.
TEST(PackBits, NothingToPack) {
    std::uint8_t src[1] = {1};
    std::uint8_t dst[2] = {};
    EXPECT_EQ(packBits(nullptr, dst, 1), 0u);
    EXPECT_EQ(packBits(src, nullptr, 1), 0u);
    EXPECT_EQ(packBits(src, dst, 0), 0u);
}

// Decodes PackBits: header n < 128 copies n + 1 bytes, n > 128 repeats the
// next byte 257 − n times (128 is never written).
Bytes unpack(const Bytes& packed) {
    Bytes out;
    for (std::size_t i = 0; i < packed.size();) {
        const std::uint8_t header = packed[i++];
        if (header < 128) {
            out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(i),
                       packed.begin() + static_cast<std::ptrdiff_t>(i + header + 1));
            i += header + 1u;
        } else {
            // The check does not stop the loop: a header of 128 is reported and then decoded as a
            // run of 129, so the comparison in the calling test fails as well.
            EXPECT_NE(header, 128);
            out.insert(out.end(), 257u - header, packed[i++]);
        }
    }
    return out;
}

TEST(PackBits, RandomRowsDecodeBackAndNeverGrowPastOneHeaderPer128) {
    // The fixed seed makes each run produce the same rows, so a round number in a failure message
    // is enough to find the row again.
    std::mt19937 rng(1234);
    for (int round = 0; round < 2000; ++round) {
        const std::size_t size = 1 + rng() % 300;
        // Few distinct values give many short runs and literals.
        const unsigned values = 1 + rng() % 4;
        Bytes input(size);
        for (std::uint8_t& b : input) {
            b = static_cast<std::uint8_t>(rng() % values);
        }
        const Bytes packed = pack(input);
        ASSERT_EQ(unpack(packed), input) << "round " << round;
        // The bound is one header for each started group of 128 bytes: a row of 300 may take at
        // most 300 + 3 = 303 bytes. The fallback to plain literals is what keeps rows of many
        // short pieces within it.
        ASSERT_LE(packed.size(), size + (size + 127) / 128) << "round " << round;
    }
}

// PackBits as the rule reads, one step at a time: the reference the packer's
// shortcuts must match byte for byte.
Bytes packByTheRule(const Bytes& in) {
    const std::size_t m = in.size();
    Bytes out;
    // Writes `length` bytes from index `from` as pieces of up to 128, each behind its own header.
    // It serves both the normal pass and the fallback over the whole row. A length of 0 writes
    // nothing.
    auto literal = [&](std::size_t from, std::size_t length) {
        for (; length > 0;) {
            const std::size_t piece = std::min<std::size_t>(length, 128);
            out.push_back(static_cast<std::uint8_t>(piece - 1));
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
                       in.begin() + static_cast<std::ptrdiff_t>(from + piece));
            from += piece;
            length -= piece;
        }
    };
    for (std::size_t p = 0; p < m;) {
        const std::size_t r = m - p;
        // c is the length of the run starting at p, at least 1 and never reaching past the end of
        // the row.
        std::size_t c = 1;
        while (c < r && in[p + c] == in[p]) {
            ++c;
        }
        if (c >= 2) {
            for (std::size_t left = c; left > 0;) {
                const std::size_t piece = std::min<std::size_t>(left, 128);
                // A remainder of 1 gives 257 − 1 = 256, which the cast turns into header 00. That
                // reads as a literal of one byte, so a run of 129 still decodes correctly.
                out.push_back(static_cast<std::uint8_t>(257 - piece));
                out.push_back(in[p]);
                left -= piece;
            }
            p += c;
            continue;
        }
        // The byte at p differs from the next one or is the last. The literal grows until the byte
        // after it starts a pair or is the last byte of the row. For 41 42 42 42 it stops at i =
        // 1, and the run of three follows. The look-ahead needs i + 2 < r, so a pair that ends the
        // row is not seen: 41 42 43 43 gives a literal of 3 and then one of 1.
        std::size_t i = 1;
        while (!(i + 1 >= r || in[p + i] == in[p + i - 1] ||
                 (i + 2 < r && in[p + i] == in[p + i + 1]))) {
            ++i;
        }
        literal(p, i);
        p += i;
    }
    // The length is judged only once the whole row is packed, and only a strictly longer result is
    // thrown away. Using >= here would turn 41 41 42 42 43 43 into a literal, although its three
    // runs also take 6 bytes.
    if (out.size() > m) {
        out.clear();
        literal(0, m);
    }
    return out;
}

TEST(PackBits, MatchesTheRuleByteForByte) {
    // Every row of up to 16 bytes over two values and up to 9 over three (all
    // the ways runs, pairs and literals meet, at every end), then random
    // rows of up to 300 bytes over a few values.
    for (const auto& [values, longest] : {std::pair{2u, 16u}, std::pair{3u, 9u}}) {
        for (unsigned length = 1; length <= longest; ++length) {
            Bytes input(length);
            for (;;) {
                ASSERT_EQ(pack(input), packByTheRule(input)) << testing::PrintToString(input);
                // Steps to the next row like a counter with its lowest digit first: a digit that
                // reaches `values` goes back to 0 and carries into the next one. With two values
                // and length 3 the order is 000, 100, 010, 110 and so on. When the carry runs off
                // the end, all rows of this length have been tried.
                std::size_t k = 0;
                while (k < length && ++input[k] == values) {
                    input[k++] = 0;
                }
                if (k == length) {
                    break;
                }
            }
        }
    }
    std::mt19937 rng(99);
    for (int round = 0; round < 5000; ++round) {
        Bytes input(1 + rng() % 300);
        const unsigned values = 1 + rng() % 5;
        for (std::uint8_t& b : input) {
            // The values are spread over the byte as 00, 55, AA and FF. A fifth value, 4 × 55 =
            // 154 in hex, is cut to 54, which is still distinct from the others.
            b = static_cast<std::uint8_t>(rng() % values * 0x55);
        }
        ASSERT_EQ(pack(input), packByTheRule(input)) << testing::PrintToString(input);
    }
}

// A row of n bytes with the given byte ranges set to FF.
Bytes rowWith(std::size_t n, std::initializer_list<std::pair<std::size_t, std::size_t>> set) {
    Bytes row(n, 0x00);
    for (const auto& [from, to] : set) {
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(from),
                  row.begin() + static_cast<std::ptrdiff_t>(to), 0xFF);
    }
    return row;
}

// The head is cut into five equal blocks numbered from the end of the row, and neighbouring blocks
// share a firing while their dots total at most 144. The high half of the result has bit j − 1 set
// for a split between blocks j and j + 1, the low half counts the splits. Four splits give F4.
// Blocks 3 and 4 full give bit 2 and one split, so 41.
TEST(DivideInfo, GroupsTheHeadInto144DotFirings) {
    struct Case {
        const char* why;
        Bytes row;
        std::uint32_t n;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {"720 pins all firing: 144 per block, a split before every block", rowWith(90, {{0, 90}}),
         90, 0xF4},
        {"only the last 18 bytes (block 1, 144 dots): one group", rowWith(90, {{72, 90}}), 90,
         0x00},
        {"blank row", rowWith(90, {}), 90, 0x00},
        {"block 1 full and one more dot in block 2: split between 1 and 2",
         concat({Bytes(71, 0x00), bytesOf({0x01}), Bytes(18, 0xFF)}), 90, 0x11},
        {"blocks 3 and 4 full: split between them only", rowWith(90, {{18, 54}}), 90, 0x41},
        {"the first n − 5k bytes are not counted", rowWith(92, {{0, 2}}), 92, 0x00},
        {"a 160-dot block alone still splits from the next", rowWith(100, {{80, 100}}), 100, 0x11},
        {"fewer than 5 bytes: no blocks", rowWith(4, {{0, 4}}), 4, 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(generateDivideInfo(c.row.data(), c.n), c.expected) << c.why;
    }
}

TEST(DivideInfo, BytesMissingPastAShortRowCountAsBlank) {
    // 60 set bytes of a 90-byte head: block 1 missing, block 2 holds 48 dots,
    // blocks 3 to 5 are full.
    const Bytes row(60, 0xFF);
    // Block 1 adds 0 dots and block 2 adds 48, so they share a group. 48 + 144 exceeds 144, which
    // splits before block 3, and each full block after it splits again: bits 1, 2 and 3 with three
    // splits make E3.
    EXPECT_EQ(vl::divideInfo(row, 90), 0xE3);
    EXPECT_EQ(vl::divideInfo({}, 90), 0x00);
}

// The divide byte as the rule reads: block sums counted a byte at a time.
std::uint8_t divideByTheRule(const Bytes& row, std::uint32_t n) {
    // The division drops the remainder, and because blocks are counted back from n, the n − 5k
    // bytes left over lie at the start of the row. With n below 5, k is 0, the sums stay 0 and the
    // result is 00.
    const std::uint32_t k = n / 5;
    std::uint32_t sums[5] = {};
    for (std::uint32_t j = 0; j < 5; ++j) {
        for (std::uint32_t i = n - (j + 1) * k; i < n - j * k; ++i) {
            sums[j] += i < row.size() ? onDot256Tbl[row[i]] : 0;
        }
    }
    std::uint32_t mask = 0;
    std::uint32_t splits = 0;
    // Greedy grouping: a block joins the current group if the total stays at 144 or below,
    // otherwise it opens a new group with its own dots. A block of more than 144 dots is not
    // divided further, but even a blank block after it causes a split, since 160 + 0 is already
    // over the limit.
    for (std::uint32_t j = 1, group = sums[0]; j < 5; ++j) {
        if (group + sums[j] > 144) {
            mask |= 1u << (j - 1);
            ++splits;
            group = sums[j];
        } else {
            group += sums[j];
        }
    }
    return static_cast<std::uint8_t>(mask * 16 + splits);
}

TEST(DivideInfo, MatchesTheRuleOnRandomRows) {
    // Mostly full bytes, so that groups land on both sides of 144 dots;
    // heads longer and shorter than the row, and of every length mod 5 and
    // mod 8; every tenth head up to 1500 bytes (blocks of up to 300).
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; ++round) {
        const std::uint32_t longest = round % 10 == 0 ? 1500 : 220;
        // The row length and the head length n are drawn independently, and either can be 0, so
        // empty rows and heads without blocks are covered too.
        Bytes row(rng() % longest);
        for (std::uint8_t& b : row) {
            const unsigned kind = rng() % 8;
            b = static_cast<std::uint8_t>(kind == 0 ? 0x00 : kind == 1 ? rng() : 0xFF);
        }
        const std::uint32_t n = rng() % longest;
        ASSERT_EQ(vl::divideInfo(row, n), divideByTheRule(row, n))
            << "n " << n << ", row " << testing::PrintToString(row);
    }
}

TEST(DivideInfo, DotTableCountsSetBits) {
    EXPECT_EQ(onDot256Tbl[0x00], 0);
    EXPECT_EQ(onDot256Tbl[0x01], 1);
    EXPECT_EQ(onDot256Tbl[0x80], 1);
    EXPECT_EQ(onDot256Tbl[0xA5], 4);
    EXPECT_EQ(onDot256Tbl[0xFF], 8);
}

// One raster row sent for a model with `commands`, to the printer and the
// spool file. Returns what the printer got (the spool file must match).
struct RowResult {
    std::uint32_t result;
    Bytes printer;
    Bytes spool;
};

// Builds a fresh job for each row, so nothing carries over between calls. An empty `row` is passed
// as a null pointer with length 0. The redirect ends with its inner scope, before the recorded
// writes are collected.
RowResult sendRow(const std::vector<std::string>& commands, bool compress, std::uint32_t pinCount,
                  const Bytes& row, Boolean blank, Boolean spoolOnly = 0) {
    plist_t info = vltest::makePrinterInfo(commands);
    vltest::setUInt(info, "PinCount", pinCount);
    vltest::TestJob job(info);
    EXPECT_EQ(initCmd(job.cxt()), vl::kResultOk);
    job.info()->isCompressionData = compress ? 1 : 0;
    vltest::WriteRecorder printer;
    RowResult out;
    {
        vltest::StdoutRedirect to(printer.writeEnd());
        out.result = cmdRaster(job.cxt(), row.empty() ? nullptr : row.data(),
                               static_cast<std::uint32_t>(row.size()), blank, spoolOnly);
    }
    out.printer = concat(printer.takeWrites());
    out.spool = job.spool().bytes();
    return out;
}

// The command lists choose the row form: cmdRasterMonochrome gives commands starting with 47,
// cmdRasterDCL those starting with 67. cmdZeroRaster lets a blank row shrink to a single 5A, and
// without cmdPrintMode the DCL divide byte stays 00.
const std::vector<std::string> kZeroMono = {"cmdZeroRaster", "cmdRasterMonochrome"};
const std::vector<std::string> kMono = {"cmdRasterMonochrome"};
const std::vector<std::string> kDclPrintMode = {"cmdRasterDCL", "cmdPrintMode"};
const std::vector<std::string> kDcl = {"cmdRasterDCL"};
const std::vector<std::string> kZeroDcl = {"cmdZeroRaster", "cmdRasterDCL", "cmdPrintMode"};

// A 162-byte row whose run crosses the 128-byte piece boundary.
Bytes crossingRow() {
    // Indexes 120 to 140 hold AA, a run of 21. The other bytes equal their index, which stays
    // below AA, so they form no runs. Cut at 128, the run becomes 8 bytes (F9) in the first piece
    // and 13 (F4) in the second.
    Bytes row(162);
    for (std::size_t i = 0; i < row.size(); ++i) {
        row[i] = static_cast<std::uint8_t>(i >= 120 && i <= 140 ? 0xAA : i);
    }
    return row;
}

Bytes range(std::size_t from, std::size_t to) {
    Bytes out;
    for (std::size_t i = from; i < to; ++i) {
        out.push_back(static_cast<std::uint8_t>(i));
    }
    return out;
}

// The monochrome form is 47, a length of two bytes with the low one first, then the data. The DCL
// form is 67, the divide byte, a length of one byte, then the data. Lengths count the bytes sent,
// not the row: the 162-byte row packs to 1 + 120 + 2 + 2 + 1 + 20 + 2 = 148 bytes, so its length
// is 94 00. The divide byte is taken from the unpacked dots over the whole head of 720 / 8 = 90
// bytes.
TEST(CmdRaster, RowForms) {
    const Bytes zeros90(90, 0x00);
    const Bytes lastSet = concat({Bytes(89, 0x00), bytesOf({0x01})});
    const Bytes black90(90, 0xFF);
    const Bytes tail18 = rowWith(90, {{72, 90}});
    struct Case {
        const char* why;
        std::vector<std::string> commands;
        bool compress;
        std::uint32_t pinCount;
        Bytes row;
        Boolean blank;
        Bytes expected;
    };
    const Case cases[] = {
        {"blank 90-byte row with zero raster", kZeroMono, false, 0, zeros90, 0, bytesOf({0x5A})},
        {"blank row with zero raster, compressing", kZeroMono, true, 0, zeros90, 0,
         bytesOf({0x5A})},
        {"only the last byte set: full raster command", kZeroMono, false, 0, lastSet, 0,
         concat({bytesOf({0x47, 0x5A, 0x00}), lastSet})},
        {"no zero raster, compressing 90 zero bytes", kMono, true, 0, zeros90, 0,
         bytesOf({0x47, 0x02, 0x00, 0xA7, 0x00})},
        {"monochrome, not compressing", kMono, false, 0, black90, 0,
         concat({bytesOf({0x47, 0x5A, 0x00}), black90})},
        {"DCL, 720 pins, all dots: divide F4", kDclPrintMode, false, 720, black90, 0,
         concat({bytesOf({0x67, 0xF4, 0x5A}), black90})},
        {"DCL, 720 pins, last 18 bytes: divide 00", kDclPrintMode, false, 720, tail18, 0,
         concat({bytesOf({0x67, 0x00, 0x5A}), tail18})},
        {"DCL without print mode: divide always 00", kDcl, false, 720, black90, 0,
         concat({bytesOf({0x67, 0x00, 0x5A}), black90})},
        {"DCL compressing: divide byte of the dots, not of the packed bytes", kDclPrintMode, true,
         720, black90, 0, bytesOf({0x67, 0xF4, 0x02, 0xA7, 0xFF})},
        {"DCL row shorter than the head: missing bytes blank", kDclPrintMode, false, 720,
         Bytes(60, 0xFF), 0, concat({bytesOf({0x67, 0xE3, 0x3C}), Bytes(60, 0xFF)})},
        {"blank flag with zero raster: 5A whatever the row", kZeroDcl, false, 720, black90, 1,
         bytesOf({0x5A})},
        {"blank flag, DCL without zero raster: 67 FF 00", kDclPrintMode, true, 720, black90, 1,
         bytesOf({0x67, 0xFF, 0x00})},
        {"blank flag ignored by the monochrome form", kMono, false, 0, bytesOf({1, 2, 3}), 1,
         bytesOf({0x47, 0x03, 0x00, 1, 2, 3})},
        {"162-byte row: pieces of 128 and 34 packed apart", kMono, true, 0, crossingRow(), 0,
         concat({bytesOf({0x47, 0x94, 0x00, 0x77}), range(0, 120),
                 bytesOf({0xF9, 0xAA, 0xF4, 0xAA}), bytesOf({0x13}), range(141, 161),
                 bytesOf({0x00, 161})})},
        {"model without raster commands: nothing", {"cmdPrint"}, true, 0, black90, 0, {}},
    };
    for (const Case& c : cases) {
        const RowResult r = sendRow(c.commands, c.compress, c.pinCount, c.row, c.blank);
        EXPECT_EQ(r.result, vl::kResultOk) << c.why;
        EXPECT_EQ(r.printer, c.expected) << c.why;
        EXPECT_EQ(r.spool, c.expected) << c.why << " (spool file)";
    }
}

TEST(CmdRaster, ARowSentAgainCarriesItsOwnCommand) {
    // Rows one after another in one job, repeats among them: each row's
    // command is the one it gets alone, whatever came before it.
    plist_t info = vltest::makePrinterInfo(kZeroDcl);
    vltest::setUInt(info, "PinCount", 720);
    vltest::TestJob job(info);
    ASSERT_EQ(initCmd(job.cxt()), vl::kResultOk);
    job.info()->isCompressionData = 1;
    const Bytes black = Bytes(90, 0xFF);
    const Bytes tail = rowWith(90, {{72, 90}});
    // Differs from `tail` by one more leading zero byte, so the zero run changes from 72 (B9) to
    // 73 (B8) while the run of 18 set bytes stays EF.
    const Bytes tailLonger = rowWith(91, {{73, 91}});
    const Bytes blackCommand = bytesOf({0x67, 0xF4, 0x02, 0xA7, 0xFF});
    const Bytes tailCommand = bytesOf({0x67, 0x00, 0x04, 0xB9, 0x00, 0xEF, 0xFF});
    const Bytes tailLongerCommand = bytesOf({0x67, 0x00, 0x04, 0xB8, 0x00, 0xEF, 0xFF});
    struct Step {
        const Bytes* row;
        bool compress;
        Bytes expected;
    };
    // The row before with one more byte.
    const Bytes tailAndBlank = concat({tail, bytesOf({0x00})});
    // clang-format off
    const Step steps[] = {
        {&black, true, blackCommand},
        {&black, true, blackCommand},
        {&tail, true, tailCommand},
        {&tailLonger, true, tailLongerCommand},
        {&tail, true, tailCommand},
        {&tailAndBlank, true, bytesOf({0x67, 0x00, 0x06, 0xB9, 0x00, 0xEF, 0xFF, 0x00, 0x00})},
        {&tail, false, concat({bytesOf({0x67, 0x00, 0x5A}), tail})},
        {&black, true, blackCommand},
    };
    // clang-format on
    Bytes expected;
    for (const Step& step : steps) {
        job.info()->isCompressionData = step.compress ? 1 : 0;
        // Sent to the spool only, so one spool file collects all the commands in order and is
        // compared once after the loop.
        ASSERT_EQ(cmdRaster(job.cxt(), step.row->data(),
                            static_cast<std::uint32_t>(step.row->size()), 0, 1),
                  vl::kResultOk);
        expected = concat({expected, step.expected});
    }
    EXPECT_EQ(job.spool().bytes(), expected);

    // The same row next for a model without the print mode, then for one of
    // the other form.
    const RowResult dcl = sendRow(kDcl, true, 720, black, 0);
    EXPECT_EQ(dcl.spool, bytesOf({0x67, 0x00, 0x02, 0xA7, 0xFF})) << "no print mode: divide 00";
    const RowResult mono = sendRow(kMono, true, 0, black, 0);
    EXPECT_EQ(mono.spool, bytesOf({0x47, 0x02, 0x00, 0xA7, 0xFF}));
}

TEST(CmdRaster, SpoolOnlyRowsStayOffThePrinter) {
    const RowResult r = sendRow(kMono, false, 0, bytesOf({1, 2}), 0, 1);
    EXPECT_EQ(r.result, vl::kResultOk);
    EXPECT_TRUE(r.printer.empty());
    EXPECT_EQ(r.spool, bytesOf({0x47, 0x02, 0x00, 1, 2}));
}

TEST(CmdRaster, MissingRowSendsAnEmptyCommand) {
    const RowResult dcl = sendRow(kDclPrintMode, true, 720, {}, 0);
    EXPECT_EQ(dcl.result, vl::kResultMissingArgument) << "length 0";

    plist_t info = vltest::makePrinterInfo(kDclPrintMode);
    vltest::setUInt(info, "PinCount", 720);
    vltest::TestJob job(info);
    ASSERT_EQ(initCmd(job.cxt()), vl::kResultOk);
    // A null row with a length other than 0 is accepted and sent as a DCL command with divide byte
    // 00 and length 00, unlike length 0, which is refused as a missing argument.
    EXPECT_EQ(cmdRaster(job.cxt(), nullptr, 90, 0, 1), vl::kResultOk);
    EXPECT_EQ(job.spool().bytes(), bytesOf({0x67, 0x00, 0x00}));
}

TEST(CmdRaster, RefusesWithoutJobOrTable) {
    const Bytes row(10, 0xFF);
    EXPECT_EQ(cmdRaster(nullptr, row.data(), 10, 0, 1), vl::kResultMissingArgument);
    vltest::TestJob job(vltest::makePrinterInfo(kMono));
    // A job on which initCmd has not run yields kResultFailed, distinct from the missing argument
    // result for a null job or a length of 0. None of the refused calls may leave a byte in the
    // spool.
    EXPECT_EQ(cmdRaster(job.cxt(), row.data(), 10, 0, 1), vl::kResultFailed) << "no table yet";
    ASSERT_EQ(initCmd(job.cxt()), vl::kResultOk);
    EXPECT_EQ(cmdRaster(job.cxt(), row.data(), 0, 0, 1), vl::kResultMissingArgument);
    EXPECT_TRUE(job.spool().bytes().empty());
}

}  // namespace
