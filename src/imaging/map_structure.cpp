#include "imaging/map_structure.h"

namespace {

// Elements wider than a byte are stored as a big-endian group of 2 or 4 bytes
// starting at the element's first byte.
std::uint32_t groupBytes(std::uint8_t bits) {
    return bits <= 16 ? 2 : 4;
}

}  // namespace

std::uint32_t initMapStructure(std::uint8_t* buffer, std::uint32_t width, std::uint32_t height,
                               std::uint32_t bitsPerElement, MapStructure* map) {
    const auto bits = static_cast<std::uint8_t>(bitsPerElement);
    if (buffer == nullptr || map == nullptr || width == 0 || height == 0 || bits > 32) {
        return 0xFFFFFFFFu;
    }
    map->data = buffer;
    map->width = width;
    map->height = height;
    map->rowBytes = static_cast<std::uint32_t>((std::uint64_t{width} * bits + 7) / 8);
    map->bitsPerElement = bits;
    map->mask = bits >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << bits) - 1;
    return 0;
}

std::uint8_t getMapData(const MapStructure* map, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t bit = x * map->bitsPerElement;
    const std::uint8_t* p = map->data + std::uint64_t{y} * map->rowBytes + bit / 8;
    const std::uint32_t offset = bit % 8;
    if (map->bitsPerElement <= 8) {
        const int shift = 8 - map->bitsPerElement - static_cast<int>(offset);
        return static_cast<std::uint8_t>((*p >> shift) & map->mask);
    }
    const std::uint32_t n = groupBytes(map->bitsPerElement);
    std::uint64_t group = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        group = (group << 8) | p[i];
    }
    const int shift = static_cast<int>(8 * n) - map->bitsPerElement - static_cast<int>(offset);
    return static_cast<std::uint8_t>(shift >= 0 ? (group >> shift) & map->mask : 0);
}

std::uint32_t setMapData(const MapStructure* map, std::uint32_t x, std::uint32_t y,
                         std::uint32_t value) {
    const std::uint32_t bit = x * map->bitsPerElement;
    std::uint8_t* p = map->data + std::uint64_t{y} * map->rowBytes + bit / 8;
    const std::uint32_t offset = bit % 8;
    if (map->bitsPerElement <= 8) {
        const int shift = 8 - map->bitsPerElement - static_cast<int>(offset);
        const std::uint32_t m = map->mask << shift;
        *p = static_cast<std::uint8_t>((*p & ~m) + ((value << shift) & m));
        return 0;
    }
    const std::uint32_t n = groupBytes(map->bitsPerElement);
    const int shift = static_cast<int>(8 * n) - map->bitsPerElement - static_cast<int>(offset);
    if (shift < 0) {
        return 0;  // the element does not fit its group: nothing is stored
    }
    std::uint64_t group = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        group = (group << 8) | p[i];
    }
    const std::uint64_t m = std::uint64_t{map->mask} << shift;
    group = (group & ~m) | ((std::uint64_t{value} << shift) & m);
    for (std::uint32_t i = n; i-- > 0;) {
        p[i] = static_cast<std::uint8_t>(group);
        group >>= 8;
    }
    return 0;
}
