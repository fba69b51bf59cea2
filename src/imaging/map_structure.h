// A cursor over packed bit fields: a caller-owned buffer seen as rows of
// fixed-width elements, packed from the most significant bit of each byte.
// With 1-bit elements this is the dot order of the printer's raster lines.
#pragma once

#include <cstdint>

struct MapStructure {
    std::uint8_t* data = nullptr;  // described buffer, not owned
    std::uint32_t width = 0;       // elements per row
    std::uint32_t height = 0;      // rows
    std::uint32_t rowBytes = 0;    // (width * bitsPerElement + 7) / 8
    std::uint8_t bitsPerElement = 0;
    std::uint32_t mask = 0;  // the low bitsPerElement bits set
};

// Describes `buffer` as `height` rows of `width` elements of `bitsPerElement`
// bits (its low 8 bits are used). Returns 0, or 0xFFFFFFFF (leaving `map`
// untouched) when the buffer or cursor is missing, a size is 0, the element
// width is above 32 bits or a row would not fit 32-bit byte counts.
std::uint32_t initMapStructure(std::uint8_t* buffer, std::uint32_t width, std::uint32_t height,
                               std::uint32_t bitsPerElement, MapStructure* map);

// The element at column x of row y (its low 8 bits for elements wider than
// 8 bits). Coordinates are not checked: callers keep them in range. An
// element touches only the bytes its bits occupy, whatever its width.
std::uint8_t getMapData(const MapStructure* map, std::uint32_t x, std::uint32_t y);

// Stores the low bitsPerElement bits of `value` at column x of row y, leaving
// every other bit of the buffer as it was. Returns 0.
std::uint32_t setMapData(const MapStructure* map, std::uint32_t x, std::uint32_t y,
                         std::uint32_t value);
