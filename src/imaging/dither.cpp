#include "imaging/dither.h"

#include <algorithm>
#include <new>

#include "job/results.h"

std::array<std::vector<std::int32_t>, 3> gEDLines;
std::uint32_t gEDLineSize = 0;
std::uint32_t lpwIndex = 0;

namespace {
// Per dot, the part of the diffusion kernel that comes from the two lines
// above; sized with the error lines.
std::vector<std::int32_t> gAboveSums;
}  // namespace
std::array<std::uint8_t, 256> lut{};
const std::uint8_t* edlut = nullptr;

// clang-format off
const std::array<std::uint8_t, 256> mLookUpTable = {
      0,   8,  16,  24,  32,  40,  46,  51,  56,  61,  66,  71,  75,  79,  84,  88,
     91,  95,  99, 102, 105, 108, 111, 114, 117, 119, 122, 124, 127, 129, 131, 133,
    135, 137, 138, 140, 141, 143, 144, 146, 147, 148, 149, 150, 151, 152, 153, 153,
    154, 154, 155, 155, 156, 156, 157, 157, 158, 158, 159, 159, 159, 160, 160, 161,
    161, 161, 162, 162, 162, 163, 163, 163, 164, 164, 164, 165, 165, 165, 166, 166,
    166, 167, 167, 167, 168, 168, 168, 169, 169, 169, 170, 170, 170, 171, 171, 172,
    172, 172, 173, 173, 174, 174, 174, 175, 175, 176, 176, 177, 177, 177, 178, 178,
    179, 179, 180, 180, 181, 181, 182, 182, 183, 183, 184, 185, 185, 186, 186, 187,
    187, 188, 188, 189, 190, 190, 191, 191, 192, 193, 193, 194, 194, 195, 196, 196,
    197, 198, 198, 199, 199, 200, 201, 201, 202, 203, 203, 204, 204, 205, 206, 206,
    207, 208, 208, 209, 209, 210, 211, 211, 212, 212, 213, 214, 214, 215, 215, 216,
    216, 217, 218, 218, 219, 219, 220, 220, 221, 221, 222, 222, 223, 224, 224, 225,
    225, 226, 226, 226, 227, 227, 228, 228, 229, 229, 230, 230, 231, 231, 231, 232,
    232, 233, 233, 234, 234, 234, 235, 235, 236, 236, 236, 237, 237, 238, 238, 238,
    239, 239, 240, 240, 240, 241, 241, 242, 242, 243, 243, 244, 244, 244, 245, 245,
    246, 246, 247, 247, 248, 249, 249, 250, 250, 251, 252, 252, 253, 254, 254, 255,
};

const std::array<std::uint8_t, 16> bDithTbl0 = {
      8,  32,  64,  96,
    144, 208, 192, 128,
    176, 240, 224, 160,
     16,  48,  80, 112,
};
// clang-format on

const std::array<std::uint8_t, 8> aBitMask = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
const std::array<std::uint8_t, 8> bit_mask = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};

namespace {

// Values above this print with the threshold method.
constexpr std::uint8_t kThreshold = 124;
// A corrected value above this prints with error diffusion.
constexpr std::int32_t kDiffusionThreshold = 128;

void setDot(std::uint8_t* output, std::uint64_t position) {
    output[position / 8] |= aBitMask[position % 8];
}

void ditherGrayThreshold2(const std::uint8_t* input, std::uint8_t* output, std::uint32_t start,
                          std::uint32_t width) {
    for (std::uint32_t i = 0; i < width; ++i) {
        if (input[i] > kThreshold) {
            setDot(output, std::uint64_t{start} + width - 1 - i);
        }
    }
}

void ditherGrayPattern2(const std::uint8_t* input, std::uint8_t* output, std::uint32_t lineNumber,
                        std::uint32_t start, std::uint32_t width) {
    const std::uint8_t* row = bDithTbl0.data() + (lineNumber % 4) * 4;
    for (std::uint32_t i = 0; i < width; ++i) {
        // The column follows the input position, not the (reversed) dot.
        if (input[i] >= row[i % 4]) {
            setDot(output, std::uint64_t{start} + width - 1 - i);
        }
    }
}

// Error weights by distance -2..2 from the current dot.
constexpr std::array<std::int32_t, 5> kUp1Weights = {3, 5, 7, 5, 3};
constexpr std::array<std::int32_t, 5> kUp2Weights = {1, 3, 5, 3, 1};
constexpr std::array<std::int32_t, 2> kCurWeights = {5, 7};  // distances -2, -1

// The error carried to dot h from the dots already done: the weighted sum of
// the errors around it divided by the weights used. Near the ends of the
// line the kernel loses terms; the first two dots keep their right-hand terms
// even on lines narrower than 4 dots, where entries at or beyond the width
// count as 0.
std::int32_t carriedError(const std::int32_t* cur, const std::int32_t* up1, const std::int32_t* up2,
                          std::uint32_t h, std::uint32_t width) {
    if (h >= 2 && h + 2 < width) {
        const std::int32_t sum = cur[h - 1] * 7 + cur[h - 2] * 5 + up1[h] * 7 + up1[h - 1] * 5 +
                                 up1[h + 1] * 5 + up1[h - 2] * 3 + up1[h + 2] * 3 + up2[h] * 5 +
                                 up2[h - 1] * 3 + up2[h + 1] * 3 + up2[h - 2] * 1 + up2[h + 2] * 1;
        return sum / 48;
    }
    const std::int64_t lo = h >= 2 ? -2 : -static_cast<std::int64_t>(h);
    const std::int64_t hi = h <= 1 ? 2 : std::min<std::int64_t>(2, std::int64_t{width} - 1 - h);
    auto at = [width](const std::int32_t* line, std::int64_t index) {
        return index < width ? line[index] : 0;
    };
    std::int32_t sum = 0;
    std::int32_t weights = 0;
    for (std::int64_t d = lo; d <= hi; ++d) {
        const std::int64_t index = std::int64_t{h} + d;
        const auto k = static_cast<std::size_t>(d + 2);
        sum += at(up1, index) * kUp1Weights[k] + at(up2, index) * kUp2Weights[k];
        weights += kUp1Weights[k] + kUp2Weights[k];
        if (d < 0) {
            sum += cur[index] * kCurWeights[k];
            weights += kCurWeights[k];
        }
    }
    return sum / weights;
}

// Error diffusion of one line into whole output bytes, walking from the last
// input value (first dot) to the first, always in the same direction.
void ErrorDiffusion8(const std::uint8_t* input, std::uint8_t* output, std::uint32_t width) {
    const std::uint32_t r = lpwIndex;
    std::int32_t* cur = gEDLines[(r + 2) % 3].data();
    const std::int32_t* up1 = gEDLines[(r + 1) % 3].data();
    const std::int32_t* up2 = gEDLines[r].data();

    // Inside the line the kernel's ten terms from the two lines above do not
    // depend on this line's dots: they are summed for the whole line first,
    // in a loop the compiler vectorises, and only the two terms of this line
    // are added dot by dot. The sums, and so the dots, are the same.
    std::int32_t* above = gAboveSums.data();
    for (std::uint32_t h = 2; h + 2 < width; ++h) {
        above[h] = up1[h] * 7 + (up1[h - 1] + up1[h + 1]) * 5 + (up1[h - 2] + up1[h + 2]) * 3 +
                   up2[h] * 5 + (up2[h - 1] + up2[h + 1]) * 3 + up2[h - 2] + up2[h + 2];
    }

    std::uint8_t bits = 0;
    for (std::uint32_t h = 0; h < width; ++h) {
        const std::int32_t carried = h >= 2 && h + 2 < width
                                         ? (cur[h - 1] * 7 + cur[h - 2] * 5 + above[h]) / 48
                                         : carriedError(cur, up1, up2, h, width);
        const std::int32_t o = input[width - 1 - h] + carried;
        const bool dot = o > kDiffusionThreshold;
        cur[h] = dot ? o - 255 : o;
        bits = static_cast<std::uint8_t>((bits << 1) | (dot ? 1 : 0));
        if (h % 8 == 7) {
            output[h / 8] = bits;
            bits = 0;
        }
    }
    if (const std::uint32_t rest = width % 8; rest != 0) {
        output[width / 8] = static_cast<std::uint8_t>((bits << (8 - rest)) & bit_mask[rest]);
    }
    lpwIndex = (r + 1) % 3;
}

std::uint32_t ditherGrayDiffusion2(std::uint8_t* input, std::uint8_t* output,
                                   std::uint32_t lineNumber, std::uint32_t start,
                                   std::uint32_t width, std::uint32_t tableKind,
                                   const std::uint8_t* sourceTable) {
    // Never run past the error lines, whatever the caller asks.
    if (width > gEDLineSize / sizeof(std::int32_t)) {
        return vl::kResultFailed;
    }
    const std::uint8_t* table = sourceTable != nullptr ? sourceTable : mLookUpTable.data();
    if (lineNumber == 0) {
        lpwIndex = 0;
        for (auto& line : gEDLines) {
            std::fill(line.begin(), line.end(), 0);
        }
        if (tableKind != 0) {
            // Source tables are lightness curves: reverse and complement them
            // into an ink-amount curve.
            edlut = table;
            for (std::size_t k = 0; k < lut.size(); ++k) {
                lut[k] = static_cast<std::uint8_t>(255 - table[255 - k]);
            }
        }
    }
    if (tableKind != 0) {
        for (std::uint32_t i = 0; i < width; ++i) {
            input[i] = lut[input[i]];
        }
    }
    ErrorDiffusion8(input, output + start / 8, width);
    return vl::kResultOk;
}

}  // namespace

std::uint32_t initDither(std::uint32_t dotCount) {
    termDither();
    if (dotCount > kMaxDitherDots) {
        return vl::kResultNoMemory;
    }
    try {
        for (auto& line : gEDLines) {
            line.assign(dotCount, 0);
        }
        gAboveSums.assign(dotCount, 0);
    } catch (const std::bad_alloc&) {
        termDither();
        return vl::kResultNoMemory;
    }
    gEDLineSize = dotCount * static_cast<std::uint32_t>(sizeof(std::int32_t));
    return vl::kResultOk;
}

std::uint32_t termDither() {
    for (auto& line : gEDLines) {
        std::vector<std::int32_t>().swap(line);
    }
    std::vector<std::int32_t>().swap(gAboveSums);
    gEDLineSize = 0;
    return vl::kResultOk;
}

std::uint32_t ditherGray2(std::uint8_t* input, std::uint8_t* output, std::uint32_t lineNumber,
                          std::uint32_t start, std::uint32_t width, std::int16_t method,
                          std::uint32_t tableKind, const std::uint8_t* sourceTable) {
    if (input == nullptr || output == nullptr) {
        return vl::kResultMissingArgument;
    }
    switch (method) {
        case kDitherThreshold:
            ditherGrayThreshold2(input, output, start, width);
            return vl::kResultOk;
        case kDitherPattern:
            ditherGrayPattern2(input, output, lineNumber, start, width);
            return vl::kResultOk;
        default:
            return ditherGrayDiffusion2(input, output, lineNumber, start, width, tableKind,
                                        sourceTable);
    }
}
