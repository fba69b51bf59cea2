/*
 * Checks the tone tables for 8-bit values and their use on a line of gray. setEffect rebuilds one
 * 256-entry row of the global tblColorLevel: row 0 for brightness, 1 to 3 for gain, 4 for contrast
 * and 5 to 7 for weight. effectGray then maps a line in place through rows 0 and 4. The tables
 * keep their contents from one test to the next, so a test sets the rows it depends on before
 * using them.
 */
#include "imaging/tone.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Tone, SetEffectBuildsEachTableFromItsFormula) {
    struct Case {
        const char* why;
        std::int16_t effect, value;
        int index;
        std::uint8_t expected;
    };
    // For entry i and value v, brightness is i + v * 255 / 128, gain i + i * v / 100, contrast i +
    // (i - 128) * v / 100 and weight i * v / 255. Divisions truncate toward zero; the first three
    // clamp to 0..255, while weight keeps the low 8 bits.
    const Case cases[] = {
        {"brightness 10 adds trunc(2550/128) = 19", 0, 10, 100, 119},
        {"brightness table lifts 0 as well", 0, 10, 0, 19},
        {"brightness clamps at full ink", 0, 10, 240, 255},
        {"brightness -10 subtracts 19 and clamps at 0", 0, -10, 10, 0},
        {"brightness -10 on 200", 0, -10, 200, 181},
        {"brightness 1: trunc(255/128) = 1", 0, 1, 0, 1},
        {"brightness -1 rounds toward zero: -1, not -2", 0, -1, 100, 99},
        {"gain 50 adds half", 1, 50, 100, 150},
        {"gain clamps above 255", 2, 50, 200, 255},
        {"negative gain", 3, -50, 100, 50},
        {"contrast 50 pushes 0 below zero, clamped", 4, 50, 0, 0},
        {"contrast pivots on 128", 4, 50, 128, 128},
        {"contrast 50 on 200 adds 36", 4, 50, 200, 236},
        {"contrast 50 on 255 clamps 318", 4, 50, 255, 255},
        {"contrast -50 lifts 0 to 64", 4, -50, 0, 64},
        {"contrast -50 lowers 255 by 63", 4, -50, 255, 192},
        {"contrast 3 on 127: trunc(-3/100) = 0", 4, 3, 127, 127},
        {"weight 77 at 255", 5, 77, 255, 77},
        {"weight 77 at 128: trunc(9856/255)", 5, 77, 128, 38},
        {"weight tables start at 0", 5, 77, 0, 0},
        {"weight 150 at 255", 6, 150, 255, 150},
        {"weight above 255 keeps its low 8 bits (300 -> 44)", 7, 300, 255, 44},
        {"negative weight keeps its low 8 bits (-1 -> FF)", 7, -1, 255, 0xFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(setEffect(c.effect, c.value), 0) << c.why;
        EXPECT_EQ(tblColorLevel[c.effect][c.index], c.expected) << c.why;
    }
}

TEST(Tone, ZeroValueGivesIdentityForBrightnessGainAndContrast) {
    // Stops at 4 because a weight of 0 makes all entries 0, not the identity.
    for (std::int16_t effect = 0; effect <= 4; ++effect) {
        setEffect(effect, 0);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(tblColorLevel[effect][i], i) << "effect " << effect << " entry " << i;
        }
    }
}

TEST(Tone, EffectNumbersOutsideTheTablesChangeNothing) {
    // Fill with 25 so that a call with 40 reaching any row by a wrapped index, such as 8 landing
    // on row 0, would change the snapshot.
    for (std::int16_t effect = 0; effect < 8; ++effect) {
        setEffect(effect, 25);
    }
    const auto before = tblColorLevel;
    EXPECT_EQ(setEffect(8, 40), 0);
    EXPECT_EQ(setEffect(-1, 40), 0);  // counts as 0xFFFF
    EXPECT_EQ(setEffect(-32768, 40), 0);
    EXPECT_EQ(tblColorLevel, before);
}

TEST(Tone, EffectGrayAppliesBrightnessThenContrast) {
    struct Case {
        const char* why;
        std::int16_t brightness, contrast;
        std::vector<std::uint8_t> in, out;
    };
    // The -10, -50 case fixes the order: 200 drops to 181, then contrast adds trunc(-26.5) = -26
    // for 155. Contrast first would give 164, then 145.
    const Case cases[] = {
        {"brightness leaves 0 and 255 alone", 10, 0, {0, 100, 255}, {0, 119, 255}},
        {"a line of only 0 and 255 is unchanged by brightness",
         10,
         0,
         {0, 255, 255, 0},
         {0, 255, 255, 0}},
        {"contrast reaches 0 and 255 too", 0, -50, {0, 255, 128}, {64, 192, 128}},
        {"contrast applies to the brightened value", -10, -50, {0, 255, 200}, {64, 192, 155}},
        {"both zero: untouched even though the tables are not identity",
         0,
         0,
         {1, 100, 254},
         {1, 100, 254}},
    };
    for (const Case& c : cases) {
        setEffect(0, c.brightness);
        setEffect(4, c.contrast);
        // Only whether a setting is zero matters: leave non-identity tables in
        // place for the zero case.
        if (c.brightness == 0 && c.contrast == 0) {
            setEffect(0, 10);
            setEffect(4, 50);
        }
        std::vector<std::uint8_t> line = c.in;
        EXPECT_EQ(effectGray(line.data(), static_cast<std::int16_t>(line.size()), c.brightness,
                             c.contrast),
                  0)
            << c.why;
        EXPECT_EQ(line, c.out) << c.why;
    }
}

TEST(Tone, EffectGrayTouchesOnlyTheCountedValues) {
    // Through these tables 100 becomes 119, then loses trunc(4.5) = 4 for 115. The calls below
    // pass 1 and 1, so 115 also shows that effectGray uses the tables as they stand and doesn't
    // rebuild them from its arguments.
    setEffect(0, 10);
    setEffect(4, 50);
    struct Case {
        const char* why;
        std::int16_t count;
        std::vector<std::uint8_t> out;
    };
    const Case cases[] = {
        {"count 0 changes nothing", 0, {100, 100, 100}},
        {"negative count changes nothing", -3, {100, 100, 100}},
        {"only the first two values", 2, {115, 115, 100}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> line{100, 100, 100};
        EXPECT_EQ(effectGray(line.data(), c.count, 1, 1), 0) << c.why;
        EXPECT_EQ(line, c.out) << c.why;
    }
    // Count and both settings are nonzero, so only the null line itself can stop the work here.
    EXPECT_EQ(effectGray(nullptr, 5, 1, 1), 0);
}

}  // namespace
