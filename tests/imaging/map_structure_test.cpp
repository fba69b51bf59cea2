/*
 * Checks element access to bitmaps packed at 1 to 32 bits per element in a byte buffer the caller
 * owns. initMapStructure records buffer, width, height and element size in a MapStructure, which
 * setMapData and getMapData then use to find an element by x and y, so a successful init comes
 * before either accessor. Expected bytes are spelled out by hand: elements fill a byte from its
 * high bit down, and a new row starts on a whole byte.
 */
#include "imaging/map_structure.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

TEST(MapStructure, DescribesRowsOfPackedElements) {
    struct Case {
        const char* why;
        std::uint32_t width, bits, rowBytes, mask;
    };
    const Case cases[] = {
        {"1-bit row of 10 needs 2 bytes", 10, 1, 2, 0x1},
        {"1000 dots pack into 125 bytes", 1000, 1, 125, 0x1},
        {"4-bit elements take half a byte", 1000, 4, 500, 0xF},
        {"32-bit elements set every mask bit", 3, 32, 12, 0xFFFFFFFF},
    };
    // The described rows reach 500 bytes, far past these 4, so this loop may only describe maps,
    // never read or write elements through them.
    std::array<std::uint8_t, 4> buffer{};
    for (const Case& c : cases) {
        MapStructure map;
        ASSERT_EQ(initMapStructure(buffer.data(), c.width, 2, c.bits, &map), 0u) << c.why;
        EXPECT_EQ(map.rowBytes, c.rowBytes) << c.why;
        EXPECT_EQ(map.mask, c.mask) << c.why;
        EXPECT_EQ(map.bitsPerElement, c.bits) << c.why;
    }
}

TEST(MapStructure, RefusesMissingOrEmptyDescriptionsWithoutTouchingTheCursor) {
    std::array<std::uint8_t, 4> buffer{};
    MapStructure map;
    // A marker no call below passes as width, so the last check shows whether a refused call wrote
    // to the map.
    map.width = 77;
    EXPECT_EQ(initMapStructure(buffer.data(), 0, 2, 1, &map), 0xFFFFFFFFu);
    EXPECT_EQ(initMapStructure(buffer.data(), 8, 0, 1, &map), 0xFFFFFFFFu);
    EXPECT_EQ(initMapStructure(buffer.data(), 8, 2, 33, &map), 0xFFFFFFFFu);
    EXPECT_EQ(initMapStructure(nullptr, 8, 2, 1, &map), 0xFFFFFFFFu);
    EXPECT_EQ(initMapStructure(buffer.data(), 8, 2, 1, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(map.width, 77u);
}

TEST(MapStructure, OneBitElementsFollowThePrinterDotOrder) {
    std::array<std::uint8_t, 4> buffer{};
    MapStructure map;
    ASSERT_EQ(initMapStructure(buffer.data(), 10, 2, 1, &map), 0u);

    setMapData(&map, 0, 0, 1);  // first dot: bit 7 of byte 0
    setMapData(&map, 9, 0, 3);  // x = 9: bit 6 of byte 1; 3 stores just 1
    setMapData(&map, 0, 1, 1);  // row 1 starts at byte 2
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{0x80, 0x40, 0x80, 0x00}));
    EXPECT_EQ(getMapData(&map, 9, 0), 1);
    EXPECT_EQ(getMapData(&map, 8, 0), 0);

    buffer.fill(0xFF);
    setMapData(&map, 3, 1, 0);  // clears only its own bit
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xEF, 0xFF}));
}

TEST(MapStructure, WiderElementsStayInsideTheirByte) {
    std::array<std::uint8_t, 4> buffer{};
    MapStructure map;
    ASSERT_EQ(initMapStructure(buffer.data(), 4, 1, 2, &map), 0u);
    // Element 1 takes bits 5 and 4 (0x30); element 2 adds binary 10 in bits 3 and 2 (0x08), giving
    // 0x38.
    setMapData(&map, 1, 0, 0x3);
    setMapData(&map, 2, 0, 0x6);  // only the low 2 bits (10) are stored
    EXPECT_EQ(buffer[0], 0x38);
    EXPECT_EQ(getMapData(&map, 2, 0), 2);

    ASSERT_EQ(initMapStructure(buffer.data(), 2, 1, 8, &map), 0u);
    setMapData(&map, 1, 0, 0x1AB);
    EXPECT_EQ(buffer[1], 0xAB);
    EXPECT_EQ(getMapData(&map, 1, 0), 0xAB);
}

}  // namespace

namespace {

TEST(MapStructure, ElementsThatStraddleBytesTouchOnlyTheirOwnBits) {
    struct Case {
        const char* why;
        std::uint32_t width, bits, x, value;
        std::array<std::uint8_t, 3> expected;
        std::uint8_t readBack;
    };
    // Element 2 of 3 bits starts at bit 2 * 3 = 6: two bits end byte 0 (0x03) and the third is the
    // top of byte 1 (0x80). Reading returns at most the low 8 bits, hence 0xBC for 0xABC.
    const Case cases[] = {
        {"3-bit element 2 spans bits 6..8", 8, 3, 2, 0x7, {0x03, 0x80, 0x00}, 0x7},
        {"12-bit element 1 fills the low nibble of byte 1 and byte 2",
         2,
         12,
         1,
         0xABC,
         {0x00, 0x0A, 0xBC},
         0xBC},
        {"24-bit element reads its low 8 bits", 1, 24, 0, 0x123456, {0x12, 0x34, 0x56}, 0x56},
    };
    for (const Case& c : cases) {
        // Exactly one row of storage: a wider access would run past it.
        const std::uint32_t rowBytes = (c.width * c.bits + 7) / 8;
        std::vector<std::uint8_t> buffer(rowBytes, 0);
        MapStructure map;
        ASSERT_EQ(initMapStructure(buffer.data(), c.width, 1, c.bits, &map), 0u) << c.why;
        setMapData(&map, c.x, 0, c.value);
        buffer.resize(3, 0);
        EXPECT_EQ(buffer[0], c.expected[0]) << c.why;
        EXPECT_EQ(buffer[1], c.expected[1]) << c.why;
        EXPECT_EQ(buffer[2], c.expected[2]) << c.why;
        buffer.resize(rowBytes);
        EXPECT_EQ(getMapData(&map, c.x, 0), c.readBack) << c.why;
    }
}

TEST(MapStructure, RefusesRowsWiderThanByteCountsCanHold) {
    std::array<std::uint8_t, 1> buffer{};
    MapStructure map;
    EXPECT_EQ(initMapStructure(buffer.data(), 0xFFFFFFFFu, 1, 32, &map), 0xFFFFFFFFu);
    // (0xFFFFFFFF + 7) / 8 is 0x20000000, but the sum wraps to 6 in 32 bits and would give 0, so
    // the size needs wider arithmetic. At 32 bits per element the row needs 0x3FFFFFFFC bytes,
    // more than rowBytes can hold.
    EXPECT_EQ(initMapStructure(buffer.data(), 0xFFFFFFFFu, 1, 1, &map), 0u);
    EXPECT_EQ(map.rowBytes, 0x20000000u);
}

}  // namespace
