#include "imaging/map_structure.h"

#include <limits>

namespace {

// Where an element lies: its first byte, the number of bytes it touches and
// how far its lowest bit sits above the least significant bit of the last
// one. Elements of 1, 2, 4 and 8 bits lie inside one byte; wider ones, and
// widths that do not divide 8, span exactly the bytes their bits occupy, so
// that no access leaves the row.
struct Place {
    std::uint64_t byte;
    std::uint32_t span;
    std::uint32_t shift;
};

Place placeOf(const MapStructure* map, std::uint32_t x, std::uint32_t y) {
    const std::uint64_t bit = std::uint64_t{x} * map->bitsPerElement;
    const auto offset = static_cast<std::uint32_t>(bit % 8);
    const std::uint32_t span = (offset + map->bitsPerElement + 7) / 8;
    return {std::uint64_t{y} * map->rowBytes + bit / 8, span,
            8 * span - map->bitsPerElement - offset};
}

}  // namespace

std::uint32_t initMapStructure(std::uint8_t* buffer, std::uint32_t width, std::uint32_t height,
                               std::uint32_t bitsPerElement, MapStructure* map) {
    const auto bits = static_cast<std::uint8_t>(bitsPerElement);
    if (buffer == nullptr || map == nullptr || width == 0 || height == 0 || bits > 32) {
        return 0xFFFFFFFFu;
    }
    const std::uint64_t rowBytes = (std::uint64_t{width} * bits + 7) / 8;
    if (rowBytes > std::numeric_limits<std::uint32_t>::max()) {
        return 0xFFFFFFFFu;  // no buffer can be that wide; refuse a wrapped row size
    }
    map->data = buffer;
    map->width = width;
    map->height = height;
    map->rowBytes = static_cast<std::uint32_t>(rowBytes);
    map->bitsPerElement = bits;
    map->mask = bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits) - 1;
    return 0;
}

std::uint8_t getMapData(const MapStructure* map, std::uint32_t x, std::uint32_t y) {
    if (map->bitsPerElement == 0) {
        return 0;
    }
    const Place place = placeOf(map, x, y);
    const std::uint8_t* p = map->data + place.byte;
    std::uint64_t group = 0;
    for (std::uint32_t i = 0; i < place.span; ++i) {
        group = (group << 8) | p[i];
    }
    return static_cast<std::uint8_t>((group >> place.shift) & map->mask);
}

std::uint32_t setMapData(const MapStructure* map, std::uint32_t x, std::uint32_t y,
                         std::uint32_t value) {
    if (map->bitsPerElement == 0) {
        return 0;
    }
    const Place place = placeOf(map, x, y);
    std::uint8_t* p = map->data + place.byte;
    std::uint64_t group = 0;
    for (std::uint32_t i = 0; i < place.span; ++i) {
        group = (group << 8) | p[i];
    }
    const std::uint64_t m = std::uint64_t{map->mask} << place.shift;
    group = (group & ~m) | ((std::uint64_t{value} << place.shift) & m);
    for (std::uint32_t i = place.span; i-- > 0;) {
        p[i] = static_cast<std::uint8_t>(group);
        group >>= 8;
    }
    return 0;
}
