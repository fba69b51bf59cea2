// Dot copying, blank-row tests and thinning of page bitmap rows.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/dots.h"

namespace {

bool dotAt(const std::vector<std::uint8_t>& bytes, std::size_t dot) {
    return (bytes[dot / 8] >> (7 - dot % 8)) & 1;
}

TEST(OrDots, CopiesRunsAtEveryAlignment) {
    // Worked example: dots 3..12 of the source (1011001110 from 0x1B 0x3A)
    // land at dot 5 of an empty line.
    const std::vector<std::uint8_t> src = {0x1B, 0x3A};
    std::vector<std::uint8_t> dst(3, 0);
    vl::orDots(src.data(), 3, dst.data(), 5, 10);
    // Source bits: 0001 1011 0011 1010; dots 3..12 = 1 1 0 1 1 0 0 1 1 1.
    // Placed at dots 5..14: 00000110 11001110.
    EXPECT_EQ(dst[0], 0x06);
    EXPECT_EQ(dst[1], 0xCE);
    EXPECT_EQ(dst[2], 0x00);

    // Every source and destination alignment against a dot-by-dot copy.
    std::mt19937 rng(7);
    std::vector<std::uint8_t> line(100);
    for (auto& b : line) {
        b = static_cast<std::uint8_t>(rng());
    }
    for (std::size_t from = 0; from < 16; ++from) {
        for (std::size_t to = 0; to < 16; ++to) {
            // Long runs go 8 bytes at a time, with every rest behind.
            for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 33u, 64u, 72u, 130u, 631u, 760u}) {
                std::vector<std::uint8_t> out(102, 0);
                vl::orDots(line.data(), from, out.data(), to, count);
                for (std::size_t d = 0; d < out.size() * 8; ++d) {
                    const bool inside = d >= to && d < to + count;
                    ASSERT_EQ(dotAt(out, d), inside && dotAt(line, from + d - to))
                        << "from " << from << " to " << to << " count " << count << " dot " << d;
                }
            }
        }
    }
}

TEST(OrDots, NeverReadsPastTheRun) {
    // A run that ends inside the last byte of an exactly sized source: the
    // address sanitizer catches a read of the byte after it.
    std::vector<std::uint8_t> src(2, 0xFF);
    std::vector<std::uint8_t> dst(2, 0);
    vl::orDots(src.data(), 9, dst.data(), 0, 7);
    EXPECT_EQ(dst[0], 0xFE);
}

TEST(AnyDot, LooksOnlyAtThePiecesColumns) {
    // Row with dots 0 and 20 only.
    std::vector<std::uint8_t> row(4, 0);
    row[0] = 0x80;
    row[2] = 0x08;
    struct Case {
        std::size_t first, count;
        bool any;
        const char* why;
    };
    const Case cases[] = {
        {0, 1, true, "dot 0"},
        {1, 19, false, "between the two dots"},
        {1, 20, true, "run ends on dot 20"},
        {20, 1, true, "dot 20 alone"},
        {21, 11, false, "after dot 20"},
        {5, 0, false, "empty run"},
        {16, 4, false, "inside one byte, before dot 20"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vl::anyDot(row.data(), c.first, c.count), c.any) << c.why;
    }
}

TEST(ThinMiddleRow, DropsTheMiddleOfThreeSetDots) {
    // One column set in rows 0 to 5, thinned in page order: rows 1 and 3 lose
    // the dot, rows 0, 2, 4 and 5 keep it.
    std::vector<std::vector<std::uint8_t>> rows(6, std::vector<std::uint8_t>{0x10});
    for (std::size_t y = 2; y < rows.size(); ++y) {
        vl::thinMiddleRow(rows[y - 2].data(), rows[y - 1].data(), rows[y].data(), 1);
    }
    const std::uint8_t expected[] = {0x10, 0x00, 0x10, 0x00, 0x10, 0x10};
    for (std::size_t y = 0; y < rows.size(); ++y) {
        EXPECT_EQ(rows[y][0], expected[y]) << "row " << y;
    }
    // Only dots set in all three rows go.
    std::uint8_t above = 0xF0, middle = 0xFF, below = 0x3C;
    vl::thinMiddleRow(&above, &middle, &below, 1);
    EXPECT_EQ(middle, 0xCF);
}

}  // namespace
