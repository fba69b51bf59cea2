#include "imaging/dither.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "job/results.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes filled(std::size_t n, std::uint8_t value) {
    return Bytes(n, value);
}

// Halftones one line into a cleared output line just large enough for it
// (so that AddressSanitizer sees any write past it).
Bytes dither(Bytes input, std::uint32_t line, std::int16_t method, std::uint32_t kind = 0,
             const std::uint8_t* table = nullptr) {
    Bytes out((input.size() + 7) / 8, 0);
    EXPECT_EQ(ditherGray2(input.data(), out.data(), line, 0,
                          static_cast<std::uint32_t>(input.size()), method, kind, table),
              vl::kResultOk);
    return out;
}

// Error lines sized for lines of up to 720 dots, freed after each test.
class Dither : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(initDither(720), vl::kResultOk); }
    void TearDown() override { termDither(); }
};

TEST_F(Dither, ThresholdAndPatternSetReversedDots) {
    struct Case {
        const char* why;
        std::int16_t method;
        std::uint32_t line;
        Bytes input, expected;
    };
    const Case cases[] = {
        {"threshold: the last value lands on the first dot",
         kDitherThreshold,
         0,
         {0, 0, 0, 0, 0, 0, 0, 125},
         {0x80}},
        {"threshold: 125 prints, 124 does not",
         kDitherThreshold,
         0,
         {125, 0, 0, 0, 0, 0, 0, 124},
         {0x01}},
        {"threshold: reversal crosses bytes on a 12-dot line",
         kDitherThreshold,
         0,
         {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0x00, 0x10}},
        {"pattern row 0: 64 meets 8, 32, 64 but not 96",
         kDitherPattern,
         0,
         filled(16, 64),
         {0x77, 0x77}},
        {"pattern columns follow the input position, not the dot",
         kDitherPattern,
         0,
         filled(6, 64),
         {0xDC}},
        {"pattern row 1: 150 meets 144 and 128 only", kDitherPattern, 1, filled(6, 150), {0x64}},
        {"pattern uses the line number mod 4", kDitherPattern, 5, filled(6, 150), {0x64}},
        {"pattern row 2: 200 meets 176 and 160", kDitherPattern, 2, filled(6, 200), {0x64}},
        {"pattern row 3: 20 meets 16 only", kDitherPattern, 3, filled(6, 20), {0x44}},
        {"pattern: 0 never prints", kDitherPattern, 0, filled(8, 0), {0x00}},
        {"pattern: 255 always prints", kDitherPattern, 2, filled(8, 255), {0xFF}},
    };
    for (const Case& c : cases) {
        Bytes input = c.input;
        EXPECT_EQ(dither(input, c.line, c.method), c.expected) << c.why;
        Bytes out(c.expected.size(), 0);
        ditherGray2(input.data(), out.data(), c.line, 0, static_cast<std::uint32_t>(input.size()),
                    c.method, 1, nullptr);
        EXPECT_EQ(input, c.input) << c.why << " (input must stay as it was)";
    }
}

TEST_F(Dither, ThresholdAndPatternAtEveryWidthAndStart) {
    // Lines are made 64 dots, then 16 dots at a time from the end of the
    // input; every width up to one 64-dot step, three 16-dot steps and a
    // partial byte, at byte-aligned and odd starts, must add exactly the
    // rule's dots to what the output held.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(0, 255);
    for (const std::int16_t method : {kDitherThreshold, kDitherPattern}) {
        for (std::uint32_t width = 1; width <= 117; ++width) {
            for (const std::uint32_t start : {0u, 8u, 3u}) {
                Bytes input(width);
                for (auto& v : input) {
                    v = static_cast<std::uint8_t>(value(random));
                }
                const std::uint32_t line = width % 4;
                const std::size_t bytes = (start + width + 7) / 8 + 1;
                Bytes before(bytes);
                for (auto& b : before) {
                    b = static_cast<std::uint8_t>(value(random) & value(random));
                }
                Bytes expected = before;
                for (std::uint32_t i = 0; i < width; ++i) {
                    const bool dot = method == kDitherThreshold
                                         ? input[i] > 124
                                         : input[i] >= bDithTbl0[(line % 4) * 4 + i % 4];
                    const std::uint32_t p = start + width - 1 - i;
                    if (dot) {
                        expected[p / 8] |= aBitMask[p % 8];
                    }
                }
                Bytes out = before;
                ditherGray2(input.data(), out.data(), line, start, width, method, 0, nullptr);
                ASSERT_EQ(out, expected)
                    << "method " << method << " width " << width << " start " << start;
            }
        }
    }
}

TEST_F(Dither, DiffusionWorkedExamples) {
    struct Case {
        const char* why;
        std::vector<Bytes> lines;  // lines 0, 1, ... of one page
        Bytes lastOutput;
    };
    const Case cases[] = {
        {"128s: blank first dot, then alternating", {filled(16, 128)}, {0x55, 0x55}},
        {"128s: the next line takes the other dots",
         {filled(16, 128), filled(16, 128)},
         {0xAA, 0xAA}},
        {"full ink prints every dot", {filled(16, 255), filled(16, 255)}, {0xFF, 0xFF}},
        {"no ink prints nothing", {filled(16, 0), filled(16, 0)}, {0x00, 0x00}},
        {"12 dots: 4 in the top of the last byte", {filled(12, 200)}, {0xFF, 0xF0}},
    };
    for (const Case& c : cases) {
        Bytes out;
        for (std::uint32_t y = 0; y < c.lines.size(); ++y) {
            out = dither(c.lines[y], y, kDitherDiffusion);
        }
        EXPECT_EQ(out, c.lastOutput) << c.why;
    }
}

TEST_F(Dither, DiffusionOfSolidLinesLeavesNoError) {
    for (const std::uint8_t value : {std::uint8_t{0}, std::uint8_t{255}}) {
        dither(filled(16, value), 0, kDitherDiffusion);
        dither(filled(16, value), 1, kDitherDiffusion);
        for (const auto& line : gEDLines) {
            for (std::size_t h = 0; h < 16; ++h) {
                EXPECT_EQ(line[h], 0) << "value " << int{value} << " dot " << h;
            }
        }
    }
}

TEST_F(Dither, DiffusionWritesWholeBytesOfItsLineOnly) {
    Bytes input = filled(12, 200);
    Bytes out = {0xAB, 0xAB, 0xAB, 0xAB};
    ASSERT_EQ(ditherGray2(input.data(), out.data(), 0, 0, 12, kDitherDiffusion, 0, nullptr),
              vl::kResultOk);
    EXPECT_EQ(out, (Bytes{0xFF, 0xF0, 0xAB, 0xAB}));
}

TEST_F(Dither, DiffusionToneCurve) {
    Bytes light(256, 255);  // a source table that makes everything paper white
    struct Case {
        const char* why;
        std::uint32_t kind;
        const std::uint8_t* table;
        Bytes input, corrected;
    };
    const Case cases[] = {
        {"kind 1 without a table uses the built-in one: 128 -> 255 - S[127]",
         1,
         nullptr,
         {128, 255, 0},
         {68, 255, 0}},
        {"any non-zero kind builds the curve", 3, nullptr, {128}, {68}},
        {"kind 0: no curve, input untouched", 0, nullptr, {128, 255, 0}, {128, 255, 0}},
        {"a given table is reversed and complemented", 2, light.data(), {128, 255, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes line = c.input;
        Bytes out(1);
        ditherGray2(line.data(), out.data(), 0, 0, static_cast<std::uint32_t>(line.size()),
                    kDitherDiffusion, c.kind, c.table);
        EXPECT_EQ(line, c.corrected) << c.why;
    }

    // Every gray value on lines corrected many values at a time, with a
    // rest of every length behind the last whole step.
    for (const std::uint32_t width : {63u, 64u, 65u, 127u, 200u, 256u, 700u}) {
        Bytes line(width);
        for (std::uint32_t i = 0; i < width; ++i) {
            line[i] = static_cast<std::uint8_t>((i * 97 + width) % 256);
        }
        Bytes corrected = line;
        for (auto& v : corrected) {
            v = static_cast<std::uint8_t>(255 - mLookUpTable[255 - v]);
        }
        Bytes out((width + 7) / 8 + 1, 0xAB);
        ditherGray2(line.data(), out.data(), 0, 0, width, kDitherDiffusion, 1, nullptr);
        EXPECT_EQ(line, corrected) << "width " << width;
        EXPECT_EQ(out.back(), 0xAB) << "width " << width << ": nothing written past the line";
    }

    // Later lines reuse the curve of line 0, whatever table they pass.
    Bytes line0 = {128};
    Bytes line1 = {128};
    Bytes out(1);
    ditherGray2(line0.data(), out.data(), 0, 0, 1, kDitherDiffusion, 1, nullptr);
    ditherGray2(line1.data(), out.data(), 1, 0, 1, kDitherDiffusion, 1, light.data());
    EXPECT_EQ(line1, Bytes{68});
    EXPECT_EQ(edlut, mLookUpTable.data());
}

TEST_F(Dither, BuiltInToneTableSpotValues) {
    struct Case {
        int index, value;
    };
    const Case cases[] = {{0, 0},     {6, 46},    {15, 88},   {16, 91},   {47, 153},
                          {100, 174}, {127, 187}, {128, 187}, {200, 229}, {255, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(mLookUpTable[c.index], c.value) << "entry " << c.index;
    }
}

TEST_F(Dither, EachPageStartsFromZeroedErrors) {
    // Page 1 leaves errors and a tone curve from an all-light table behind.
    Bytes light(256, 255);
    Bytes noisy = {10, 250, 128, 77, 3, 199, 128, 128, 60, 140, 33, 222, 128, 90, 128, 180};
    for (std::uint32_t y = 0; y < 5; ++y) {
        Bytes line = noisy;
        Bytes out(2);
        ditherGray2(line.data(), out.data(), y, 0, 16, kDitherDiffusion, 2, light.data());
    }
    // Page 2, line 0: exactly as on a fresh job.
    EXPECT_EQ(dither(filled(16, 128), 0, kDitherDiffusion), (Bytes{0x55, 0x55}));
    EXPECT_EQ(lpwIndex, 1u);
    EXPECT_EQ(dither(filled(16, 128), 1, kDitherDiffusion), (Bytes{0xAA, 0xAA}));
    Bytes line = {128};
    Bytes out(1);
    ditherGray2(line.data(), out.data(), 0, 0, 1, kDitherDiffusion, 1, nullptr);
    EXPECT_EQ(line, Bytes{68}) << "the new page's curve comes from its own table";
}

// Error diffusion as the rule states it, one dot at a time with a plain
// division: the kernel's weights over the errors already made, cut at the
// ends of the line.
class PlainDiffusion {
  public:
    explicit PlainDiffusion(std::size_t width) : width_(width), lines_(3, Errors(width, 0)) {}

    Bytes line(const Bytes& gray) {
        static constexpr int kUp1[5] = {3, 5, 7, 5, 3};
        static constexpr int kUp2[5] = {1, 3, 5, 3, 1};
        static constexpr int kCur[2] = {5, 7};
        Errors& cur = lines_[2];
        const Errors& up1 = lines_[1];
        const Errors& up2 = lines_[0];
        Bytes out((width_ + 7) / 8, 0);
        for (std::size_t h = 0; h < width_; ++h) {
            int sum = 0;
            int weights = 0;
            for (int d = -2; d <= 2; ++d) {
                const long i = static_cast<long>(h) + d;
                // Right-hand terms past the end count only for the first two
                // dots (as 0); left-hand ones never exist before dot 0.
                if (i < 0 || (i >= static_cast<long>(width_) && h >= 2)) {
                    continue;
                }
                const bool inside = i < static_cast<long>(width_);
                sum += (inside ? up1[i] : 0) * kUp1[d + 2] + (inside ? up2[i] : 0) * kUp2[d + 2];
                weights += kUp1[d + 2] + kUp2[d + 2];
                if (d < 0) {
                    sum += cur[i] * kCur[d + 2];
                    weights += kCur[d + 2];
                }
            }
            const int o = gray[width_ - 1 - h] + sum / weights;
            cur[h] = o > 128 ? o - 255 : o;
            if (o > 128) {
                out[h / 8] |= static_cast<std::uint8_t>(0x80 >> (h % 8));
            }
        }
        std::rotate(lines_.begin(), lines_.begin() + 1, lines_.end());
        return out;
    }

    // The errors of the line made last.
    const std::vector<int>& errors() const { return lines_[1]; }

    // Starts from given errors of the two lines above.
    void seed(const std::vector<int>& up2, const std::vector<int>& up1) {
        lines_[0] = up2;
        lines_[1] = up1;
    }

  private:
    using Errors = std::vector<int>;
    std::size_t width_;
    std::vector<Errors> lines_;  // two lines above, the line above, this line
};

// The errors the last line left, in the error lines and by the plain rule.
bool sameErrors(const PlainDiffusion& plain, std::uint32_t width) {
    const std::vector<std::int32_t>& made = gEDLines[(lpwIndex + 1) % 3];
    return std::equal(made.begin(), made.begin() + width, plain.errors().begin());
}

// A page of gray runs that drive the errors to both ends of their range:
// paper white, full ink, one gray value or noise, each for a few dots.
std::vector<Bytes> grayPage(std::mt19937& random, std::uint32_t width, std::uint32_t lines) {
    std::uniform_int_distribution<int> value(0, 255);
    std::uniform_int_distribution<int> run(1, 40);
    std::vector<Bytes> page(lines, Bytes(width));
    for (Bytes& gray : page) {
        for (std::size_t i = 0; i < gray.size();) {
            const int v = value(random);
            const int kind = value(random) % 4;
            for (int n = run(random); n > 0 && i < gray.size(); --n, ++i) {
                gray[i] = static_cast<std::uint8_t>(kind == 0   ? 0
                                                    : kind == 1 ? 255
                                                    : kind == 2 ? v
                                                                : value(random));
            }
        }
    }
    return page;
}

TEST(DitherDiffusion, MatchesThePlainRuleLineAfterLine) {
    // The filter's diffusion decides dots from the weighted sum against a
    // table per gray value and divides through tables; every dot and error
    // must still be the rule's. Widths around the line ends' special cases and real head
    // widths, gray runs that drive the errors to both ends of their range.
    std::mt19937 random(11);
    for (const std::uint32_t width : {5u, 6u, 9u, 17u, 63u, 64u, 696u, 731u}) {
        ASSERT_EQ(initDither(width), vl::kResultOk);
        PlainDiffusion plain(width);
        const std::vector<Bytes> page = grayPage(random, width, 40);
        for (std::uint32_t y = 0; y < page.size(); ++y) {
            const Bytes& gray = page[y];
            ASSERT_EQ(dither(gray, y, kDitherDiffusion), plain.line(gray))
                << "width " << width << " line " << y;
            ASSERT_TRUE(sameErrors(plain, width)) << "width " << width << " line " << y;
        }
        termDither();
    }
}

TEST(DitherDiffusion, MatchesThePlainRuleOnLabelLikePages) {
    // Paper white and full ink with errors reaching in only from a few gray
    // values: strokes with soft edges, a gray spot, and the first and last
    // dots of the line, so that stretches where no error arrives begin and
    // end at every dot of a byte, and an error from above or from the dot
    // before arrives at each of them.
    std::mt19937 random(17);
    std::uniform_int_distribution<int> value(0, 255);
    for (const std::uint32_t width : {40u, 696u, 731u}) {
        ASSERT_EQ(initDither(width), vl::kResultOk);
        PlainDiffusion plain(width);
        for (std::uint32_t y = 0; y < 120; ++y) {
            Bytes gray(width);
            for (std::uint32_t i = 0; i < width; ++i) {
                const std::uint32_t column = (i + y / 7) % 41;
                gray[i] = column < 9 && (y / 13) % 3 != 1 ? 255 : 0;
                if ((column == 9 || column == 0) && value(random) % 3 == 0) {
                    gray[i] = static_cast<std::uint8_t>(value(random));  // a soft edge
                }
            }
            if (y % 17 == 5) {
                gray[(y * 13) % width] = 1;  // a lone gray dot
            }
            if (y % 23 == 3) {
                gray.front() = 200;
                gray.back() = 90;
            }
            ASSERT_EQ(dither(gray, y, kDitherDiffusion), plain.line(gray))
                << "width " << width << " line " << y;
            ASSERT_TRUE(sameErrors(plain, width)) << "width " << width << " line " << y;
        }
        termDither();
    }
}

TEST(DitherDiffusion, AnErrorFromAboveReachesEveryDotOfPaperWhiteAndFullInk) {
    // White and full ink make no error of their own: where none arrives the
    // dots are made a byte, or a stretch of 8 bytes, at a time. One error in
    // the line above, or in the one above that, at every dot of the line
    // must still reach the dots around it, wherever in a byte or a stretch
    // it lies.
    constexpr std::uint32_t kWidth = 160;
    const Bytes grays[] = {filled(kWidth, 0), filled(kWidth, 255), [] {
                               Bytes mixed(kWidth);
                               for (std::uint32_t i = 0; i < kWidth; ++i) {
                                   mixed[i] = (i / 3) % 2 != 0 ? 255 : 0;
                               }
                               return mixed;
                           }()};
    for (const int above : {1, 2}) {
        for (const int error : {-126, -20, 20, 128}) {
            for (std::uint32_t at = 0; at < kWidth; ++at) {
                for (const Bytes& gray : grays) {
                    ASSERT_EQ(initDither(kWidth), vl::kResultOk);
                    dither(filled(kWidth, 0), 0, kDitherDiffusion);
                    // Line 1 reads the line above from gEDLines[(1 + 1) % 3]
                    // and the one above that from gEDLines[1].
                    std::vector<int> up1(kWidth, 0);
                    std::vector<int> up2(kWidth, 0);
                    (above == 1 ? up1 : up2)[at] = error;
                    std::copy(up1.begin(), up1.end(), gEDLines[2].begin());
                    std::copy(up2.begin(), up2.end(), gEDLines[1].begin());
                    PlainDiffusion plain(kWidth);
                    plain.seed(up2, up1);
                    ASSERT_EQ(dither(gray, 1, kDitherDiffusion), plain.line(gray))
                        << "line above " << above << ", error " << error << " at " << at;
                    ASSERT_TRUE(sameErrors(plain, kWidth))
                        << "line above " << above << ", error " << error << " at " << at;
                }
            }
        }
    }
    termDither();
}

TEST(DitherDiffusion, BlocksOfLinesMatchLineByLine) {
    // Lines made together, each a few dots behind the one above, must give
    // every dot, error line and tone-corrected gray value that line-by-line
    // diffusion gives, whatever the block sizes (every count of lines a
    // block makes at once, and more), across a page start and a change from
    // lines made one by one to blocks, at widths around the block's own
    // limits and line ends, with and without a tone curve, 8 lines at a
    // time and as many as the processor can (16 with AVX2).
    std::mt19937 random(23);
    const std::vector<std::uint32_t> blocks = {1, 8, 3, 17, 2, 9, 5, 6, 7, 4, 16, 40};
    for (const std::uint32_t width : {5u, 31u, 32u, 33u, 40u, 63u, 97u, 731u, 1464u}) {
        for (const std::uint32_t kind : {0u, 1u}) {
            const std::uint32_t lines = 60;
            std::vector<Bytes> page = grayPage(random, width, lines);
            // The page starts with paper white and full ink only, which is
            // made line by line, then gray lines made in blocks.
            for (std::uint32_t y = 0; y < 12; ++y) {
                for (std::uint32_t i = 0; i < width; ++i) {
                    page[y][i] = (i + y) % 11 < 4 ? 255 : 0;
                }
            }
            const std::size_t rowBytes = (width + 7) / 8;
            // Line by line, two pages: dots, corrected lines and error lines.
            struct Made {
                Bytes dots;
                Bytes corrected;
                std::array<std::vector<std::int32_t>, 3> errors;
                std::uint32_t next;
            };
            ASSERT_EQ(initDither(width), vl::kResultOk);
            std::vector<Made> expected;
            for (std::uint32_t p = 0; p < 2; ++p) {
                for (std::uint32_t y = 0; y < lines; ++y) {
                    Made m{Bytes(rowBytes), page[y], {}, 0};
                    ASSERT_EQ(ditherGray2(m.corrected.data(), m.dots.data(), y, 0, width,
                                          kDitherDiffusion, kind, nullptr),
                              vl::kResultOk);
                    m.errors = gEDLines;
                    m.next = lpwIndex;
                    expected.push_back(std::move(m));
                }
            }
            termDither();

            for (const std::uint32_t lanes : {8u, 16u}) {
                ASSERT_EQ(initDither(width), vl::kResultOk);
                vl::DiffusionBlocks diffusion(lanes);
                std::size_t made = 0;
                std::size_t b = 0;
                for (std::uint32_t p = 0; p < 2; ++p) {
                    for (std::uint32_t y = 0; y < lines; ++b) {
                        const std::uint32_t count = std::min(blocks[b % blocks.size()], lines - y);
                        // Lines 3 bytes apart beyond their width, rows exactly
                        // as wide as their dots; nothing either side.
                        const std::size_t stride = width + 3;
                        Bytes input(stride * (count - 1) + width);
                        for (std::uint32_t k = 0; k < count; ++k) {
                            std::copy(page[y + k].begin(), page[y + k].end(),
                                      input.begin() + static_cast<std::ptrdiff_t>(k * stride));
                        }
                        Bytes output(rowBytes * count, 0xA5);
                        ASSERT_EQ(diffusion.diffuse(input.data(), stride, output.data(), rowBytes,
                                                    y, count, width, kind, nullptr),
                                  vl::kResultOk);
                        for (std::uint32_t k = 0; k < count; ++k, ++made) {
                            const auto row =
                                output.begin() + static_cast<std::ptrdiff_t>(k * rowBytes);
                            ASSERT_EQ(Bytes(row, row + static_cast<std::ptrdiff_t>(rowBytes)),
                                      expected[made].dots)
                                << "width " << width << " curve " << kind << " page " << p
                                << " line " << y + k << " of a block of " << count << ", " << lanes
                                << " lanes";
                            const auto in = input.begin() + static_cast<std::ptrdiff_t>(k * stride);
                            ASSERT_EQ(Bytes(in, in + width), expected[made].corrected)
                                << "width " << width << " line " << y + k;
                        }
                        ASSERT_EQ(lpwIndex, expected[made - 1].next);
                        ASSERT_EQ(gEDLines, expected[made - 1].errors)
                            << "width " << width << " curve " << kind << " page " << p
                            << " after line " << y + count - 1 << ", " << lanes << " lanes";
                        y += count;
                    }
                }
                termDither();
            }
        }
    }
}

TEST(DitherNarrow, LinesNarrowerThanFourDots) {
    // Error lines exactly as wide as the line: reading past them would be
    // caught by AddressSanitizer. Entries beyond the width count as 0.
    struct Case {
        const char* why;
        std::uint32_t width;
        std::vector<Bytes> outputs;  // lines 0, 1, ... of 128s
    };
    const Case cases[] = {
        {"1 dot: 128 blank, then 128 + 896/24 prints, then the errors cancel",
         1,
         {{0x00}, {0x80}, {0x00}}},
        {"2 dots: the second dot uses the 39-weight kernel", 2, {{0x40}, {0x80}}},
        {"3 dots: the last dot uses the 36-weight kernel", 3, {{0x40}, {0xA0}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(initDither(c.width), vl::kResultOk);
        for (std::uint32_t y = 0; y < c.outputs.size(); ++y) {
            EXPECT_EQ(dither(filled(c.width, 128), y, kDitherDiffusion), c.outputs[y])
                << c.why << ", line " << y;
        }
        termDither();
    }
}

TEST(DitherMethods, MethodValueSelectsTheHalftoning) {
    ASSERT_EQ(initDither(16), vl::kResultOk);
    struct Case {
        const char* why;
        std::int16_t method;
        Bytes expected;
    };
    const Case cases[] = {
        {"4 is the threshold", 4, {0xFF, 0xFF}},
        {"2 is the pattern: 150 meets row 1's 144 and 128", 2, {0x99, 0x99}},
        {"3 is diffusion", 3, {0xAA, 0xAA}},
        {"0 falls back to diffusion", 0, {0xAA, 0xAA}},
        {"1 falls back to diffusion", 1, {0xAA, 0xAA}},
        {"negative falls back to diffusion", -1, {0xAA, 0xAA}},
        {"large falls back to diffusion", 32767, {0xAA, 0xAA}},
    };
    for (const Case& c : cases) {
        // Line 0 of 128s, then line 1 of 150s for the pattern's sake; the
        // diffusion's second line of 128s then reads AA AA.
        dither(filled(16, 128), 0, kDitherDiffusion);
        const Bytes line1 = c.method == 2 ? filled(16, 150) : filled(16, 128);
        EXPECT_EQ(dither(line1, 1, c.method), c.expected) << c.why;
    }
    termDither();
}

TEST(DitherBuffers, SizedByInitDitherAndFreedByTermDither) {
    ASSERT_EQ(initDither(1296), vl::kResultOk);
    EXPECT_EQ(gEDLineSize, 4u * 1296);
    for (const auto& line : gEDLines) {
        ASSERT_EQ(line.size(), 1296u);
        for (const std::int32_t e : line) {
            ASSERT_EQ(e, 0);
        }
    }
    EXPECT_EQ(termDither(), vl::kResultOk);
    EXPECT_EQ(gEDLineSize, 0u);
    for (const auto& line : gEDLines) {
        EXPECT_TRUE(line.empty());
    }
}

TEST(DitherBuffers, DiffusionNeverRunsWithoutItsErrorLines) {
    struct Case {
        const char* why;
        bool sized;
        std::uint32_t dots;
        std::uint32_t initResult;
        std::uint32_t width;
    };
    const Case cases[] = {
        {"never sized", false, 0, 0, 16},
        {"line wider than the sized dot count", true, 8, vl::kResultOk, 16},
        {"absurd dot count is refused as out of memory", true, kMaxDitherDots + 1,
         vl::kResultNoMemory, 16},
        {"dot count whose byte size overflows", true, 0xFFFFFFFFu, vl::kResultNoMemory, 16},
    };
    for (const Case& c : cases) {
        termDither();
        if (c.sized) {
            EXPECT_EQ(initDither(c.dots), c.initResult) << c.why;
        }
        Bytes input = filled(c.width, 128);
        Bytes out(4, 0xAB);
        EXPECT_EQ(
            ditherGray2(input.data(), out.data(), 0, 0, c.width, kDitherDiffusion, 1, nullptr),
            vl::kResultFailed)
            << c.why;
        EXPECT_EQ(out, Bytes(4, 0xAB)) << c.why << ": nothing written";
        EXPECT_EQ(input, filled(c.width, 128)) << c.why << ": input not corrected";
        // The methods without error lines still work.
        Bytes cleared(2, 0);
        EXPECT_EQ(
            ditherGray2(input.data(), cleared.data(), 0, 0, c.width, kDitherThreshold, 0, nullptr),
            vl::kResultOk)
            << c.why;
        EXPECT_EQ(cleared, (Bytes{0xFF, 0xFF})) << c.why;
    }
    termDither();
}

TEST(DitherBuffers, MissingLinesAreRefused) {
    ASSERT_EQ(initDither(16), vl::kResultOk);
    Bytes line(16, 128), out(2);
    for (const std::int16_t method : {kDitherThreshold, kDitherPattern, kDitherDiffusion}) {
        EXPECT_EQ(ditherGray2(nullptr, out.data(), 0, 0, 16, method, 0, nullptr),
                  vl::kResultMissingArgument);
        EXPECT_EQ(ditherGray2(line.data(), nullptr, 0, 0, 16, method, 0, nullptr),
                  vl::kResultMissingArgument);
    }
    termDither();
}

}  // namespace
