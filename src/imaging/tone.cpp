#include "imaging/tone.h"

#include <algorithm>

std::array<std::array<std::uint8_t, 256>, 8> tblColorLevel{};

namespace {

constexpr int kBrightnessTable = 0;
constexpr int kContrastTable = 4;

std::uint8_t clampGray(std::int64_t x) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(x, 0, 255));
}

}  // namespace

std::int32_t setEffect(std::int16_t effect, std::int16_t value) {
    const auto number = static_cast<std::uint16_t>(effect);
    if (number > 7) {
        return 0;
    }
    auto& table = tblColorLevel[number];
    const std::int64_t v = value;
    // Integer division of int64 rounds toward zero, as the tables need.
    for (std::int64_t i = 0; i < 256; ++i) {
        std::uint8_t entry = 0;
        switch (number) {
            case 0:
                entry = clampGray(i + 255 * v / 128);
                break;
            case 1:
            case 2:
            case 3:
                entry = clampGray(i + v * i / 100);
                break;
            case 4:
                entry = clampGray(i + v * (i - 128) / 100);
                break;
            default:
                // Weight tables keep the low 8 bits, unclamped.
                entry = i == 0 ? 0 : static_cast<std::uint8_t>(v * i / 255);
                break;
        }
        table[static_cast<std::size_t>(i)] = entry;
    }
    return 0;
}

std::int32_t effectGray(std::uint8_t* line, std::int16_t count, std::int16_t brightness,
                        std::int16_t contrast) {
    if (line == nullptr || count <= 0) {
        return 0;
    }
    if (brightness == 0 && contrast == 0) {
        return 0;
    }
    // Both corrections folded into one table, so each value is looked up
    // once.
    std::array<std::uint8_t, 256> both;
    for (std::size_t v = 0; v < both.size(); ++v) {
        std::uint8_t x = static_cast<std::uint8_t>(v);
        // Paper white and full black stay exact whatever the brightness.
        if (brightness != 0 && x != 0 && x != 255) {
            x = tblColorLevel[kBrightnessTable][x];
        }
        if (contrast != 0) {
            x = tblColorLevel[kContrastTable][x];
        }
        both[v] = x;
    }
    const auto n = static_cast<std::size_t>(count);
    for (std::size_t i = 0; i < n; ++i) {
        line[i] = both[line[i]];
    }
    return 0;
}
