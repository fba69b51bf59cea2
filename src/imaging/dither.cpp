#include "imaging/dither.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VL_TONE_CURVE_VBMI 1
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <new>

#include "imaging/dither_lanes.h"
#include "job/results.h"

std::array<std::vector<std::int32_t>, 3> gEDLines;
std::uint32_t gEDLineSize = 0;
std::uint32_t lpwIndex = 0;
std::array<std::uint8_t, 256> lut{};
const std::uint8_t* edlut = nullptr;

namespace {
// Per dot, the terms of error diffusion's sums known before the line's own
// dots are made; sized with the error lines.
std::vector<std::int32_t> gAheadSums;
}  // namespace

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

// The threshold and the pattern compare each gray value with a threshold
// that repeats every 4 input positions. The output line is the input
// reversed, so output byte b holds the 8 inputs from width - 8 - 8b on, the
// lowest-addressed one in its least significant bit: bytes are made 16 at a
// time from 16 inputs read front to back.
//
// Bits j of the result: input[j] >= limit[j], for j = 0 .. 15.
std::uint32_t atLeast16(const std::uint8_t* input, const std::uint8_t* limit) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input));
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(limit));
    // Unsigned v >= t exactly when max(v, t) is v.
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, t), v)));
#else
    std::uint32_t bits = 0;
    for (unsigned j = 0; j < 16; ++j) {
        bits |= static_cast<std::uint32_t>(input[j] >= limit[j]) << j;
    }
    return bits;
#endif
}

// ORs the dots of input[i] >= limit[i % 4] (limit holds 4 entries) into the
// reversed output line that starts at output[0].
void halftoneByLimits(const std::uint8_t* input, std::uint8_t* output, std::uint32_t width,
                      const std::array<std::uint8_t, 4>& limit) {
    // Limits for 16 inputs from position i on, i a multiple of 4 away from
    // the end of the line.
    std::array<std::uint8_t, 16> rotated;
    for (std::uint32_t j = 0; j < 4; ++j) {
        rotated[j] = limit[(width + j) % 4];
    }
    for (std::uint32_t j = 4; j < 16; j += 4) {
        std::memcpy(rotated.data() + j, rotated.data(), 4);
    }
    std::uint32_t b = 0;
    // 64 dots a step: the four 16-bit results in the order of the output
    // bytes are a big-endian word.
    for (; 8 * b + 64 <= width; b += 8) {
        const std::uint8_t* at = input + width - 64 - 8 * b;
        const std::uint64_t bits = std::uint64_t{atLeast16(at + 48, rotated.data())} << 48 |
                                   std::uint64_t{atLeast16(at + 32, rotated.data())} << 32 |
                                   std::uint64_t{atLeast16(at + 16, rotated.data())} << 16 |
                                   atLeast16(at, rotated.data());
        std::uint64_t out;
        std::memcpy(&out, output + b, sizeof out);
        out |= std::endian::native == std::endian::little ? __builtin_bswap64(bits) : bits;
        std::memcpy(output + b, &out, sizeof out);
    }
    for (; 8 * b + 16 <= width; b += 2) {
        const std::uint32_t bits = atLeast16(input + width - 16 - 8 * b, rotated.data());
        output[b] |= static_cast<std::uint8_t>(bits >> 8);
        output[b + 1] |= static_cast<std::uint8_t>(bits);
    }
    for (; 8 * b < width; ++b) {
        // The last bytes: dot 8b + k is input width - 1 - 8b - k.
        std::uint8_t bits = 0;
        for (std::uint32_t k = 0; k < 8 && 8 * b + k < width; ++k) {
            const std::uint32_t i = width - 1 - 8 * b - k;
            bits |= static_cast<std::uint8_t>((input[i] >= limit[i % 4]) << (7 - k));
        }
        output[b] |= bits;
    }
}

void ditherGrayThreshold2(const std::uint8_t* input, std::uint8_t* output, std::uint32_t start,
                          std::uint32_t width) {
    if (start % 8 == 0) {
        constexpr std::uint8_t kLimit = kThreshold + 1;
        halftoneByLimits(input, output + start / 8, width, {kLimit, kLimit, kLimit, kLimit});
        return;
    }
    for (std::uint32_t i = 0; i < width; ++i) {
        if (input[i] > kThreshold) {
            setDot(output, std::uint64_t{start} + width - 1 - i);
        }
    }
}

void ditherGrayPattern2(const std::uint8_t* input, std::uint8_t* output, std::uint32_t lineNumber,
                        std::uint32_t start, std::uint32_t width) {
    const std::uint8_t* row = bDithTbl0.data() + (lineNumber % 4) * 4;
    if (start % 8 == 0) {
        halftoneByLimits(input, output + start / 8, width, {row[0], row[1], row[2], row[3]});
        return;
    }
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
// Sum of all twelve weights: the divisor inside the line.
constexpr std::int32_t kKernelWeight = 48;

// Every error a dot leaves lies in [-126, 128]: a printed dot had o > 128
// and leaves o - 255, a blank one leaves o <= 128, and o is a gray value
// (0..255) plus a weighted mean of earlier errors. So the weighted sums
// inside the line lie in 48 x that range.
constexpr std::int32_t kErrorMin = -126;
constexpr std::int32_t kErrorMax = 128;
constexpr std::int32_t kSumMin = kKernelWeight * kErrorMin;
constexpr std::int32_t kSumMax = kKernelWeight * kErrorMax;

// Inside the line the chain from one dot to the next is kept short. Dot h
// has the weighted sum S of the errors around it and prints when its gray
// value g plus S / 48 (truncated) exceeds 128, that is when S exceeds
// lastBlank of g, so the decision does not wait for the division. The next
// sum takes 7 x the dot's error, 7 x (g + S / 48), less 7 x 255 when it
// printed: only the look-up of 7 x (S / 48), the decision and two adds wait
// for S; the other terms of the next sum are added up before them.
//
// The sum is carried as S - kSumMin, never negative, and the quotient tables
// hold their values offset to be unsigned as well: loads that extend a sign
// take a cycle or two longer than loads that fill with zeros, and the chain
// is made of little else.
struct DiffusionTables {
    // By S - kSumMin: S / 48 - kErrorMin, and 7 x S / 48 - kSumMin (what
    // the next sum less kSumMin adds to the other terms).
    std::array<std::uint8_t, kSumMax - kSumMin + 1> quotient;
    std::array<std::uint16_t, kSumMax - kSumMin + 1> quotient7;
    // By gray: the largest S that leaves the dot blank, less kSumMin (off
    // the chain: the gray value is known ahead).
    std::array<std::int16_t, 256> lastBlank;
};

constexpr DiffusionTables makeDiffusionTables() {
    DiffusionTables t{};
    for (std::int32_t s = kSumMin; s <= kSumMax; ++s) {
        const auto at = static_cast<std::size_t>(s - kSumMin);
        t.quotient[at] = static_cast<std::uint8_t>(s / kKernelWeight - kErrorMin);
        t.quotient7[at] = static_cast<std::uint16_t>(7 * (s / kKernelWeight) - kSumMin);
    }
    for (std::int32_t g = 0; g < 256; ++g) {
        // The quotient must reach m = 129 - g: from 48m on when m > 0; when
        // m <= 0 truncation towards zero lets the sum start 47 lower.
        const std::int32_t m = kDiffusionThreshold + 1 - g;
        const std::int32_t least = m > 0 ? kKernelWeight * m : kKernelWeight * m - 47;
        t.lastBlank[static_cast<std::size_t>(g)] =
            static_cast<std::int16_t>(std::clamp(least, kSumMin, kSumMax + 1) - 1 - kSumMin);
    }
    return t;
}

constexpr DiffusionTables kDiffusion = makeDiffusionTables();

// What the dots inside a line carry to the next ones: the weighted sum of
// the dot being made, the error of the dot before it and the dots so far.
struct DiffusionCarry {
    std::uint32_t at = -kSumMin;  // the sum less kSumMin
    std::int32_t e1 = 0;
    std::uint32_t bits = 0;  // the latest dot in bit 0

    // Makes the dot with gray value `gray` and returns its error; `next` is
    // the next dot's terms from the lines above plus 7 x this gray value (see
    // sumAhead). The dot selects by a mask, not a branch.
    std::int32_t dot(std::int32_t gray, std::int32_t next) {
        // All ones when the dot prints, 0 when it stays blank (C++20 shifts
        // negative values arithmetically).
        const std::int32_t printed = (kDiffusion.lastBlank[static_cast<std::size_t>(gray)] -
                                      static_cast<std::int32_t>(at)) >>
                                     31;
        const std::int32_t e = kDiffusion.quotient[at] + (gray + kErrorMin + (printed & -255));
        at = static_cast<std::uint32_t>(kDiffusion.quotient7[at] +
                                        ((next + 5 * e1) + (printed & -(7 * 255))));
        e1 = e;
        bits = bits * 2 - static_cast<std::uint32_t>(printed);
        return e;
    }
};

// The error carried to dot h from the dots already done: the weighted sum of
// the errors around it divided by the weights used. Near the ends of the
// line the kernel loses terms; the first two dots keep their right-hand terms
// even on lines narrower than 4 dots, where entries at or beyond the width
// count as 0. `error(line, index)` gives the error at `index` (inside the
// line) of this line (0), the line above (1) or the one above that (2).
template <class Error>
std::int32_t carriedErrorOf(const Error& error, std::uint32_t h, std::uint32_t width) {
    const std::int64_t lo = h >= 2 ? -2 : -static_cast<std::int64_t>(h);
    const std::int64_t hi = h <= 1 ? 2 : std::min<std::int64_t>(2, std::int64_t{width} - 1 - h);
    auto at = [&error, width](int line, std::int64_t index) {
        return index < width ? error(line, static_cast<std::uint32_t>(index)) : 0;
    };
    std::int32_t sum = 0;
    std::int32_t weights = 0;
    for (std::int64_t d = lo; d <= hi; ++d) {
        const std::int64_t index = std::int64_t{h} + d;
        const auto k = static_cast<std::size_t>(d + 2);
        sum += at(1, index) * kUp1Weights[k] + at(2, index) * kUp2Weights[k];
        weights += kUp1Weights[k] + kUp2Weights[k];
        if (d < 0) {
            sum += at(0, index) * kCurWeights[k];
            weights += kCurWeights[k];
        }
    }
    return sum / weights;
}

std::int32_t carriedError(const std::int32_t* cur, const std::int32_t* up1, const std::int32_t* up2,
                          std::uint32_t h, std::uint32_t width) {
    const std::array<const std::int32_t*, 3> lines = {cur, up1, up2};
    return carriedErrorOf(
        [&lines](int line, std::uint32_t index) {
            return lines[static_cast<std::size_t>(line)][index];
        },
        h, width);
}

// The ten terms of the kernel that come from the two lines above dot h.
inline std::int32_t aboveTerms(const std::int32_t* up1, const std::int32_t* up2, std::uint32_t h) {
    return up1[h] * 7 + (up1[h - 1] + up1[h + 1]) * 5 + (up1[h - 2] + up1[h + 2]) * 3 + up2[h] * 5 +
           (up2[h - 1] + up2[h + 1]) * 3 + up2[h - 2] + up2[h + 2];
}

#if defined(__SSE2__)
// Four gray values, stored backwards (the highest dot lowest), as 32-bit
// values in dot order.
inline __m128i grayInDotOrder(__m128i backwards) {
    return _mm_shuffle_epi32(backwards, _MM_SHUFFLE(0, 1, 2, 3));
}

// aboveTerms of dots [h, h + 4) plus 7 x g.
inline __m128i aheadSums4(const std::int32_t* up1, const std::int32_t* up2, __m128i g,
                          std::uint32_t h) {
    auto at = [](const std::int32_t* line, std::uint32_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
    };
    // x * 7, x * 5 and x * 3 by shifts and adds (SSE2 has no 32-bit multiply).
    auto times = [](__m128i x, int shift, bool add) {
        const __m128i shifted = _mm_slli_epi32(x, shift);
        return add ? _mm_add_epi32(shifted, x) : _mm_sub_epi32(shifted, x);
    };
    const __m128i a1 = _mm_add_epi32(at(up1, h - 1), at(up1, h + 1));
    const __m128i a2 = _mm_add_epi32(at(up1, h - 2), at(up1, h + 2));
    const __m128i b1 = _mm_add_epi32(at(up2, h - 1), at(up2, h + 1));
    const __m128i b2 = _mm_add_epi32(at(up2, h - 2), at(up2, h + 2));
    __m128i sum = times(_mm_add_epi32(at(up1, h), g), 3, false);
    sum = _mm_add_epi32(sum, times(_mm_add_epi32(a1, at(up2, h)), 2, true));
    sum = _mm_add_epi32(sum, times(_mm_add_epi32(a2, b1), 1, true));
    return _mm_add_epi32(sum, b2);
}
#endif

// For dots [h, h + 4) inside the line, into ahead[h, h + 4): aboveTerms
// plus 7 x the gray value of the dot before (gray value of dot h at
// gray[-h]), the part of 7 x its error known before it is made. None of it
// depends on the line's own dots, so it is summed ahead of them.
inline void sumAhead4(const std::int32_t* up1, const std::int32_t* up2, const std::uint8_t* gray,
                      std::int32_t* ahead, std::uint32_t h) {
#if defined(__SSE2__)
    // Gray values of dots h - 1 .. h + 2.
    std::int32_t four;
    std::memcpy(&four, gray - h - 2, sizeof four);
    const __m128i zero = _mm_setzero_si128();
    const __m128i g =
        grayInDotOrder(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ahead + h), aheadSums4(up1, up2, g, h));
#else
    for (std::uint32_t i = h; i < h + 4; ++i) {
        ahead[i] = aboveTerms(up1, up2, i) + 7 * gray[1 - static_cast<std::ptrdiff_t>(i)];
    }
#endif
}

// sumAhead4 for dots [h, h + 8): the gray values loaded once, and both
// halves summed before either is stored (a store into ahead could be one
// into the lines above as far as the compiler knows, and the second half
// would load again the values both halves read).
inline void sumAhead8(const std::int32_t* up1, const std::int32_t* up2, const std::uint8_t* gray,
                      std::int32_t* ahead, std::uint32_t h) {
#if defined(__SSE2__)
    // Gray values of dots h - 1 .. h + 6, as 16-bit values.
    const __m128i zero = _mm_setzero_si128();
    const __m128i g =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gray - h - 6)), zero);
    const __m128i low = aheadSums4(up1, up2, grayInDotOrder(_mm_unpackhi_epi16(g, zero)), h);
    const __m128i high = aheadSums4(up1, up2, grayInDotOrder(_mm_unpacklo_epi16(g, zero)), h + 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ahead + h), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ahead + h + 4), high);
#else
    sumAhead4(up1, up2, gray, ahead, h);
    sumAhead4(up1, up2, gray, ahead, h + 4);
#endif
}

// sumAhead4 for dots [from, to).
inline void sumAhead(const std::int32_t* up1, const std::int32_t* up2, const std::uint8_t* gray,
                     std::int32_t* ahead, std::uint32_t from, std::uint32_t to) {
    std::uint32_t h = from;
    for (; h + 4 <= to; h += 4) {
        sumAhead4(up1, up2, gray, ahead, h);
    }
    for (; h < to; ++h) {
        ahead[h] = aboveTerms(up1, up2, h) + 7 * gray[1 - static_cast<std::ptrdiff_t>(h)];
    }
}

// Zeroes the errors of kDots dots. A fill of a few hundred bytes becomes
// `rep stos`, whose start-up alone took a fifth of the diffusion of a text
// label; plain stores do not wait.
template <std::uint32_t kDots>
inline void zeroErrors(std::int32_t* errors) {
#if defined(__SSE2__)
#pragma GCC unroll 16
    for (std::uint32_t i = 0; i < kDots; i += 4) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(errors + i), _mm_setzero_si128());
    }
#else
    std::fill(errors, errors + kDots, 0);
#endif
}

// One line under error diffusion, walked from the last input value (its
// first dot) to the first, always in the same direction: where its gray
// values, errors and dots are, and what is carried from dot to dot.
struct DiffusionLane {
    const std::uint8_t* gray;  // gray value of dot h at gray[-h]
    std::uint8_t* output;
    std::int32_t* cur;        // this line's errors
    const std::int32_t* up1;  // the line above
    const std::int32_t* up2;  // the line above that
    std::int32_t* ahead;      // see sumAhead
    std::uint32_t width;
    DiffusionCarry carry;

    DiffusionLane(const std::uint8_t* input, std::uint8_t* out, std::uint32_t w)
        : gray(input + w - 1),
          output(out),
          cur(gEDLines[(lpwIndex + 2) % 3].data()),
          up1(gEDLines[(lpwIndex + 1) % 3].data()),
          up2(gEDLines[lpwIndex % 3].data()),
          ahead(gAheadSums.data()),
          width(w) {}

    // Dots are shifted in from the right; every 8th completes an output byte.
    void storeIfByteDone(std::uint32_t h) {
        if (h % 8 == 7) {
            output[h / 8] = static_cast<std::uint8_t>(carry.bits);
        }
    }

    // A dot at an end of the line, with the kernel cut to the line.
    void edgeDot(std::uint32_t h) {
        const std::int32_t o =
            gray[-static_cast<std::ptrdiff_t>(h)] + carriedError(cur, up1, up2, h, width);
        const bool dot = o > kDiffusionThreshold;
        cur[h] = dot ? o - 255 : o;
        carry.bits = (carry.bits << 1) | (dot ? 1u : 0u);
        storeIfByteDone(h);
    }

    // Starts the dots inside the line, at dot 2, after the edge dots 0 and 1.
    void startInner() {
        carry.at =
            static_cast<std::uint32_t>(ahead[2] + 7 * (cur[1] - gray[-1]) + 5 * cur[0] - kSumMin);
        carry.e1 = cur[1];
    }

    // Dots [h, to) inside the line, one at a time.
    void innerDots(std::uint32_t h, std::uint32_t to) {
        for (; h < to; ++h) {
            cur[h] = carry.dot(gray[-static_cast<std::ptrdiff_t>(h)], ahead[h + 1]);
            storeIfByteDone(h);
        }
    }

    // The byte of dots [h, h + 8) when no error reaches them, or -1. Paper
    // white and full ink leave no error when none reaches them: a dot whose
    // weighted sum is 0 prints exactly when its gray value is 255, and
    // leaves an error of 0. So when the sum of dot h is 0 (`c`), the dot
    // before left no error, the lines above hold none around the next 7
    // dots and all 8 gray values are 0 or 255, the dots are those of 255
    // and every error is 0. Labels are mostly such stretches.
    int quietByte(std::uint32_t h, const DiffusionCarry& c) const {
        if (c.at != static_cast<std::uint32_t>(-kSumMin) || c.e1 != 0) {
            return -1;
        }
        // The gray values of dots h + 7 .. h, lowest address first.
        const std::uint8_t* g = gray - h - 7;
#if defined(__SSE2__)
        auto four = [](const std::int32_t* line, std::uint32_t i) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        };
        // Errors above dots h + 1 .. h + 7 reach back 2 and on 2: [h - 1, h + 9].
        const __m128i above = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(four(up1, h - 1), four(up1, h + 3)), four(up1, h + 6)),
            _mm_or_si128(_mm_or_si128(four(up2, h - 1), four(up2, h + 3)), four(up2, h + 6)));
        const __m128i zero = _mm_setzero_si128();
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(above, zero)) != 0xFFFF) {
            return -1;
        }
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g));
        const __m128i full = _mm_cmpeq_epi8(v, _mm_cmpeq_epi8(zero, zero));
        if ((_mm_movemask_epi8(_mm_or_si128(full, _mm_cmpeq_epi8(v, zero))) & 0xFF) != 0xFF) {
            return -1;
        }
        // Bit k is the value at g[k], dot h + 7 - k: the dot order of a byte.
        return _mm_movemask_epi8(full) & 0xFF;
#else
        for (std::uint32_t i = h - 1; i <= h + 9; ++i) {
            if (up1[i] != 0 || up2[i] != 0) {
                return -1;
            }
        }
        int dots = 0;
        for (int k = 0; k < 8; ++k) {
            if (g[k] != 0 && g[k] != 255) {
                return -1;
            }
            dots |= (g[k] == 255 ? 1 : 0) << k;
        }
        return dots;
#endif
    }

    // quietByte for the 8 bytes of dots [h, h + 64) together, as a mask of
    // their dots (bit k the dot h + 63 - k), or false. Inside a quiet
    // stretch every byte ends with the next one's sum at 0 again (the lines
    // above hold no error up to dot h + 66, which the last sum reaches), so
    // checking the whole stretch at once is the same as byte after byte; on
    // text and margins it saves summing the lines above and a test a byte.
    bool quietRun(std::uint32_t h, const DiffusionCarry& c, std::uint64_t& dots) const {
        if (c.at != static_cast<std::uint32_t>(-kSumMin) || c.e1 != 0) {
            return false;
        }
        const std::uint8_t* g = gray - h - 63;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i ones = _mm_cmpeq_epi8(zero, zero);
        std::uint64_t full = 0;
        for (int k = 0; k < 64; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + k));
            const __m128i f = _mm_cmpeq_epi8(v, ones);
            if (_mm_movemask_epi8(_mm_or_si128(f, _mm_cmpeq_epi8(v, zero))) != 0xFFFF) {
                return false;
            }
            full |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(f))} << k;
        }
        // Errors above dots h + 1 .. h + 64 reach back 2 and on 2: [h - 1, h + 67).
        __m128i above = zero;
        for (std::uint32_t i = h - 1; i < h + 67; i += 4) {
            above = _mm_or_si128(
                above, _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up1 + i)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(up2 + i))));
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(above, zero)) != 0xFFFF) {
            return false;
        }
        dots = full;
        return true;
#else
        std::uint64_t full = 0;
        for (int k = 0; k < 64; ++k) {
            if (g[k] != 0 && g[k] != 255) {
                return false;
            }
            full |= std::uint64_t{g[k] == 255} << k;
        }
        for (std::uint32_t i = h - 1; i < h + 67; ++i) {
            if (up1[i] != 0 || up2[i] != 0) {
                return false;
            }
        }
        dots = full;
        return true;
#endif
    }

    // Dots [h, to) inside the line, h a multiple of 8 and to - h of 8, a
    // byte of dots at a time. ahead must be ready up to dot h + 8; while the
    // dots of a byte wait for each other, ahead of the next byte is summed,
    // so that after the last byte it is ready up to dot to + 8.
    void innerBytes(std::uint32_t h, std::uint32_t to, std::uint32_t inner) {
        const std::uint8_t* g = gray - h;
        const std::int32_t* a = ahead + h + 1;
        std::int32_t* e = cur + h;
        DiffusionCarry c = carry;
        auto nextByte = [&]() {
            h += 8;
            g -= 8;
            a += 8;
            e += 8;
        };
        auto byte = [&]() {
#pragma GCC unroll 8
            for (std::ptrdiff_t j = 0; j < 8; ++j) {
                e[j] = c.dot(g[-j], a[j]);
            }
            output[h / 8] = static_cast<std::uint8_t>(c.bits);
            nextByte();
        };
        // While the next byte lies inside the line, its terms are summed 8 at
        // a time; the last bytes sum what is left.
        for (const std::uint32_t whole = inner >= 17 ? std::min(to, inner - 16) : 0; h < whole;) {
            sumAhead8(up1, up2, gray, ahead, h + 9);
            if (const int dots = quietByte(h, c); dots >= 0) {
                zeroErrors<8>(e);
                output[h / 8] = static_cast<std::uint8_t>(dots);
                c.bits = (c.bits << 8) | static_cast<std::uint32_t>(dots);
                // The sum of dot h + 8: its terms from above, 7 x the gray
                // value of dot h + 7 in them cancelled when it printed.
                c.at = static_cast<std::uint32_t>(a[7] - ((dots & 1) != 0 ? 7 * 255 : 0) - kSumMin);
                nextByte();
                // Past one quiet byte, whole quiet stretches are likely; on
                // gray content this is never reached.
                std::uint64_t run = 0;
                while (h + 64 < whole && quietRun(h, c, run)) {
                    zeroErrors<64>(e);
                    // Output bytes in dot order: the mask as a big-endian word.
                    const std::uint64_t bytes =
                        std::endian::native == std::endian::little ? __builtin_bswap64(run) : run;
                    std::memcpy(output + h / 8, &bytes, sizeof bytes);
                    c.bits = static_cast<std::uint32_t>(run);
                    // What the next byte needs from ahead: dots h + 64 .. h + 72.
                    sumAhead4(up1, up2, gray, ahead, h + 61);
                    sumAhead4(up1, up2, gray, ahead, h + 65);
                    sumAhead4(up1, up2, gray, ahead, h + 69);
                    c.at = static_cast<std::uint32_t>(a[63] - ((run & 1) != 0 ? 7 * 255 : 0) -
                                                      kSumMin);
                    for (int k = 0; k < 8; ++k) {
                        nextByte();
                    }
                }
                continue;
            }
            byte();
        }
        while (h < to) {
            sumAhead(up1, up2, gray, ahead, h + 9, inner);
            byte();
        }
        carry = c;
    }

    // Writes the last, partial output byte: its dots from the top bit on.
    void finish() const {
        if (const std::uint32_t rest = width % 8; rest != 0) {
            output[width / 8] =
                static_cast<std::uint8_t>((carry.bits << (8 - rest)) & bit_mask[rest]);
        }
    }
};

// Dots [2, innerEnd(width)) have the whole kernel.
std::uint32_t innerEnd(std::uint32_t width) {
    return width > 4 ? width - 2 : std::min<std::uint32_t>(2, width);
}

// Error diffusion of one line into whole output bytes.
void ErrorDiffusion8(const std::uint8_t* input, std::uint8_t* output, std::uint32_t width) {
    DiffusionLane line(input, output, width);
    const std::uint32_t inner = innerEnd(width);
    if (inner > 2) {
        // The last inner dot looks one dot ahead, at a sum never used.
        line.ahead[inner] = 0;
    }
    std::uint32_t ready = std::min<std::uint32_t>(17, inner);
    sumAhead(line.up1, line.up2, line.gray, line.ahead, 2, ready);
    std::uint32_t h = 0;
    for (; h < std::min<std::uint32_t>(2, width); ++h) {
        line.edgeDot(h);
    }
    if (inner > 2) {
        line.startInner();
    }
    // Up to a byte boundary, then a byte of dots at a time.
    line.innerDots(h, std::min<std::uint32_t>(8, inner));
    h = std::max<std::uint32_t>(8, inner / 8 * 8);
    if (h > 8) {
        line.innerBytes(8, h, inner);
        ready = std::min(h + 9, inner);
    }
    sumAhead(line.up1, line.up2, line.gray, line.ahead, ready, inner);
    line.innerDots(std::max<std::uint32_t>(h, 8), inner);
    for (h = std::max<std::uint32_t>(inner, 2); h < width; ++h) {
        line.edgeDot(h);
    }
    line.finish();
    lpwIndex = (lpwIndex + 1) % 3;
}

// Starts a page: zeroed errors and, when the page has a tone curve, the curve
// built from `table` (a lightness curve, reversed and complemented into ink
// amounts).
void startDiffusionPage(std::uint32_t tableKind, const std::uint8_t* table) {
    lpwIndex = 0;
    for (auto& line : gEDLines) {
        std::fill(line.begin(), line.end(), 0);
    }
    if (tableKind != 0) {
        edlut = table;
        for (std::size_t k = 0; k < lut.size(); ++k) {
            lut[k] = static_cast<std::uint8_t>(255 - table[255 - k]);
        }
    }
}

void applyToneCurvePlain(const std::array<std::uint8_t, 256>& curve, std::uint8_t* input,
                         std::uint32_t width) {
#pragma GCC unroll 8
    for (std::uint32_t i = 0; i < width; ++i) {
        input[i] = curve[input[i]];
    }
}

#if defined(VL_TONE_CURVE_VBMI)
// The curve 64 values at a time on processors with AVX-512 VBMI, whose byte
// permutes look up 128-entry tables: one for values below 128, one for the
// rest, chosen by each value's top bit. Looked up one by one, the values
// cost about a cycle each, over a tenth of the whole diffusion.
#define VL_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))

struct VbmiCurve {
    __m512i low0, low1, high0, high1;
};

VL_VBMI inline __m512i curve64(const VbmiCurve& c, __m512i v) {
    const __m512i low = _mm512_permutex2var_epi8(c.low0, v, c.low1);
    const __m512i high = _mm512_permutex2var_epi8(c.high0, v, c.high1);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
}

VL_VBMI void applyToneCurveVbmi(const std::array<std::uint8_t, 256>& curve, std::uint8_t* input,
                                std::uint32_t width) {
    const VbmiCurve c{_mm512_loadu_si512(curve.data()), _mm512_loadu_si512(curve.data() + 64),
                      _mm512_loadu_si512(curve.data() + 128),
                      _mm512_loadu_si512(curve.data() + 192)};
    std::uint32_t i = 0;
    for (; i + 64 <= width; i += 64) {
        _mm512_storeu_si512(input + i, curve64(c, _mm512_loadu_si512(input + i)));
    }
    if (i < width) {
        // The last values, by a masked load and store that touch no byte
        // past the line.
        const __mmask64 rest = _bzhi_u64(~std::uint64_t{0}, width - i);
        _mm512_mask_storeu_epi8(input + i, rest,
                                curve64(c, _mm512_maskz_loadu_epi8(rest, input + i)));
    }
}
#endif

void applyToneCurve(const std::array<std::uint8_t, 256>& curve, std::uint8_t* input,
                    std::uint32_t width) {
#if defined(VL_TONE_CURVE_VBMI)
    static const bool vbmi = __builtin_cpu_supports("avx512vbmi") != 0 &&
                             __builtin_cpu_supports("avx512bw") != 0 &&
                             __builtin_cpu_supports("bmi2") != 0;
    if (vbmi) {
        applyToneCurveVbmi(curve, input, width);
        return;
    }
#endif
    applyToneCurvePlain(curve, input, width);
}

std::uint32_t ditherGrayDiffusion2(std::uint8_t* input, std::uint8_t* output,
                                   std::uint32_t lineNumber, std::uint32_t start,
                                   std::uint32_t width, std::uint32_t tableKind,
                                   const std::uint8_t* sourceTable) {
    // Never run past the error lines, whatever the caller asks.
    if (width > gEDLineSize / sizeof(std::int32_t)) {
        return vl::kResultFailed;
    }
    if (lineNumber == 0) {
        startDiffusionPage(tableKind, sourceTable != nullptr ? sourceTable : mLookUpTable.data());
    }
    if (tableKind != 0) {
        applyToneCurve(lut, input, width);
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
        gAheadSums.assign(dotCount, 0);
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
    std::vector<std::int32_t>().swap(gAheadSums);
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

namespace {

// Lines narrower than this go line by line in blocks too: they would spend
// much of a block's steps waiting for its lower lines to start.
constexpr std::uint32_t kBlockMinDots = 32;
// Wider lines go line by line: a block's work space grows with the width.
constexpr std::uint32_t kBlockMaxDots = 16384;

#if defined(__SSE2__)
using vl::lanes::kLead;
using vl::lanes::kSkew;
// The most lines a block makes at once: 16 with AVX2, else 8.
constexpr std::uint32_t kMostLanes = 16;
// Zero bytes either side of a line's copy: the reads of the lanes before
// their line starts and after it ends.
constexpr std::size_t kCopyMargin = 128;

struct Sse2 {
    using V = __m128i;
    static constexpr std::uint32_t kLanes = 8;

    static V load(const std::int16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void store(std::int16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static V set1(std::int16_t x) { return _mm_set1_epi16(x); }
    static V zero() { return _mm_setzero_si128(); }
    static V add(V a, V b) { return _mm_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
    static V mulhi(V a, V b) { return _mm_mulhi_epi16(a, b); }
    static V cmpgt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    static V bitAnd(V a, V b) { return _mm_and_si128(a, b); }
    template <int kBits>
    static V slli(V a) {
        return _mm_slli_epi16(a, kBits);
    }
    template <int kBits>
    static V srai(V a) {
        return _mm_srai_epi16(a, kBits);
    }
    // Lane k gets lane k - 1 (k - 2), the first lane(s) 0.
    static V up1(V a) { return _mm_slli_si128(a, 2); }
    static V up2(V a) { return _mm_slli_si128(a, 4); }
    // Lanes 0 and 1 from the two halves of `terms`, the others 0.
    static V fromAbove(std::int32_t terms) { return _mm_cvtsi32_si128(terms); }
    // Bit k: lane k is all ones.
    static std::uint32_t dotMask(V printed) {
        return static_cast<std::uint8_t>(_mm_movemask_epi8(_mm_packs_epi16(printed, printed)));
    }
};

bool haveAvx2() {
#if defined(VL_AVX2_STEPS)
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    return avx2;
#else
    return false;
#endif
}

// Steps of a block of `lines` lines `width` dots wide: at step t line k
// makes dot t - kSkew x k; a whole number of bytes.
std::uint32_t blockSteps(std::uint32_t lines, std::uint32_t width) {
    return (width + kSkew * (lines - 1) + 7) / 8 * 8;
}

// 16-bit values of the work space of any block `width` dots wide.
std::size_t blockSpace(std::uint32_t width) {
    const std::size_t steps = blockSteps(kMostLanes, width);
    // Gray values, three arrays with their lead, the terms from above
    // (apart, then side by side) and the lines' copies.
    return kMostLanes * steps + 3 * kMostLanes * (steps + kLead) + 2 * (steps + kSkew) + 2 * steps +
           kMostLanes * (std::size_t{width} + 2 * kCopyMargin) / 2;
}

inline __m128i load8(const std::int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store8(std::int16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Transposes 8 x 8 16-bit values: v[j] lane k becomes v[k] lane j.
inline void transpose8(__m128i (&v)[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]);
    const __m128i a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]);
    const __m128i a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]);
    const __m128i a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]);
    const __m128i a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}

// One block's work space, `lanes` 16-bit values a step (see Block), and
// where its parts lie.
struct BlockSpace {
    std::uint32_t lanes;
    std::int16_t* gray;
    std::int16_t* errors;
    std::int16_t* near1;
    std::int16_t* near2;
    std::int16_t* aboveFirst;   // the terms from the lines above the block: line 0
    std::int16_t* aboveSecond;  // ... and line 1
    std::int32_t* above;        // both side by side
    std::uint8_t* copies;       // the block's lines between zero margins

    BlockSpace(std::int16_t* space, std::uint32_t laneCount, std::uint32_t steps)
        : lanes(laneCount),
          gray(space),
          errors(gray + laneCount * (std::size_t{steps} + kLead)),
          near1(errors + laneCount * (std::size_t{steps} + kLead)),
          near2(near1 + laneCount * (std::size_t{steps} + kLead)),
          aboveFirst(near2 + laneCount * std::size_t{steps}),
          aboveSecond(aboveFirst + steps + kSkew),
          above(reinterpret_cast<std::int32_t*>(aboveSecond + steps + kSkew)),
          copies(reinterpret_cast<std::uint8_t*>(above + steps)) {}
};

// The gray values by step: for each 8 steps and 8 lines, the 8 bytes of each
// line that hold its dots there, transposed. The lines are copied between
// zero bytes, and lines past the block read zeros only, so that every read
// is a whole 8 bytes with no test.
void blockGray(std::uint8_t* const* input, std::uint32_t lines, std::uint32_t width,
               std::uint32_t steps, const BlockSpace& space) {
    const std::size_t copyLength = std::size_t{width} + 2 * kCopyMargin;
    for (std::uint32_t k = 0; k < space.lanes; ++k) {
        std::uint8_t* copy = space.copies + k * copyLength;
        if (k < lines) {
            std::memset(copy, 0, kCopyMargin);
            std::memcpy(copy + kCopyMargin, input[k], width);
            std::memset(copy + kCopyMargin + width, 0, kCopyMargin);
        } else {
            std::memset(copy, 0, copyLength);
        }
    }
    const __m128i zero = _mm_setzero_si128();
    for (std::uint32_t half = 0; half < space.lanes; half += 8) {
        for (std::uint32_t g = 0; g < steps / 8; ++g) {
            // Line k makes dots 8m .. 8m + 7 here, m = g - k: input bytes
            // width - 8 - 8m .. width - 1 - 8m, the last dot first.
            __m128i v[8];
#pragma GCC unroll 8
            for (std::uint32_t j = 0; j < 8; ++j) {
                const std::uint32_t k = half + j;
                const std::uint8_t* at =
                    space.copies + k * copyLength + kCopyMargin + width - 8 + 8 * k - 8 * g;
                v[j] =
                    _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)), zero);
            }
            transpose8(v);
#pragma GCC unroll 8
            for (std::uint32_t j = 0; j < 8; ++j) {
                store8(space.gray + space.lanes * (8 * g + 7 - j) + half, v[j]);
            }
        }
    }
}

// The terms of the two lines above the block: both reach its first line,
// the nearer one its second (8 dots behind). The dots at the line's ends
// are left to endSums.
void blockAbove(const std::int32_t* up1, const std::int32_t* up2, std::uint32_t width,
                std::uint32_t steps, const BlockSpace& space) {
    std::int16_t* first = space.aboveFirst;
    std::int16_t* second = space.aboveSecond;
    std::fill(first, first + steps + kSkew, std::int16_t{0});
    std::fill(second, second + steps + kSkew, std::int16_t{0});
    auto at = [](const std::int32_t* line, std::uint32_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
    };
    // 5 x, 3 x and 1 x the errors of the line above: what it gives the
    // block's second line.
    auto second4 = [&](std::uint32_t h) {
        const __m128i near = _mm_add_epi32(at(up1, h - 1), at(up1, h + 1));
        const __m128i next = _mm_add_epi32(_mm_slli_epi32(at(up1, h), 2), at(up1, h));
        return _mm_add_epi32(_mm_add_epi32(next, _mm_add_epi32(_mm_slli_epi32(near, 1), near)),
                             _mm_add_epi32(at(up1, h - 2), at(up1, h + 2)));
    };
    const __m128i zero = _mm_setzero_si128();
    std::uint32_t h = 2;
    // Eight dots a step while the loads stay inside the line.
    for (; h + 10 <= width; h += 8) {
        store8(first + h,
               _mm_packs_epi32(aheadSums4(up1, up2, zero, h), aheadSums4(up1, up2, zero, h + 4)));
        store8(second + h + kSkew, _mm_packs_epi32(second4(h), second4(h + 4)));
    }
    for (; h + 2 < width; ++h) {
        first[h] = static_cast<std::int16_t>(aboveTerms(up1, up2, h));
        second[h + kSkew] = static_cast<std::int16_t>(up1[h] * 5 + (up1[h - 1] + up1[h + 1]) * 3 +
                                                      up1[h - 2] + up1[h + 2]);
    }
    // Both lines' terms of a step side by side, one 32-bit load a step.
    for (std::uint32_t t = 0; t < steps; t += 8) {
        const __m128i f = load8(first + t);
        const __m128i n = load8(second + t);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(space.above + t), _mm_unpacklo_epi16(f, n));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(space.above + t + 4), _mm_unpackhi_epi16(f, n));
    }
}

// Writes the errors of the block's last three lines into the error lines,
// as line-by-line diffusion leaves them: 8 steps of 8 lines' errors
// transposed give 8 dots of each line.
void blockErrorLines(std::uint32_t lines, std::uint32_t width, std::uint32_t steps,
                     const BlockSpace& space) {
    const std::uint32_t last3 = lines > 3 ? lines - 3 : 0;
    const std::uint32_t bytes = (width + 7) / 8;
    for (std::uint32_t half = last3 / 8 * 8; half < lines; half += 8) {
        for (std::uint32_t g = last3; g < steps / 8; ++g) {
            __m128i v[8];
#pragma GCC unroll 8
            for (std::uint32_t j = 0; j < 8; ++j) {
                v[j] = load8(space.errors + space.lanes * (8 * g + j) + half);
            }
            transpose8(v);
            for (std::uint32_t k = std::max(last3, half); k < std::min(lines, half + 8) && k <= g;
                 ++k) {
                const std::uint32_t m = g - k;
                if (m >= bytes) {
                    continue;
                }
                const __m128i sign = _mm_srai_epi16(v[k - half], 15);
                const __m128i low = _mm_unpacklo_epi16(v[k - half], sign);
                const __m128i high = _mm_unpackhi_epi16(v[k - half], sign);
                std::int32_t* line = gEDLines[(lpwIndex + k + 2) % 3].data() + 8 * m;
                if (8 * m + 8 <= width) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(line), low);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 4), high);
                } else {
                    alignas(16) std::array<std::int32_t, 8> dots;
                    _mm_store_si128(reinterpret_cast<__m128i*>(dots.data()), low);
                    _mm_store_si128(reinterpret_cast<__m128i*>(dots.data() + 4), high);
                    std::copy_n(dots.begin(), width - 8 * m, line);
                }
            }
        }
    }
}

// Error diffusion of `lines` (1 .. space.lanes) lines below the error
// lines, as ErrorDiffusion8 on each in turn. Every lane runs the same
// steps: the lanes of lines past the block, and the steps of a line before
// its first dot or after its last, make values no line's dot reads (the
// dots at the ends of a line take their sums from endSums).
void diffuseBlock(std::uint8_t* const* input, std::uint8_t* const* output, std::uint32_t lines,
                  std::uint32_t width, std::int16_t* work, std::uint32_t laneCount) {
    const std::uint32_t steps = blockSteps(lines, width);
    const BlockSpace space(work, laneCount, steps);
    for (std::int16_t* lead : {space.errors, space.near1, space.near2}) {
        std::fill(lead - laneCount * kLead, lead, std::int16_t{0});
    }
    const std::int32_t* up1 = gEDLines[(lpwIndex + 1) % 3].data();
    const std::int32_t* up2 = gEDLines[lpwIndex % 3].data();
    blockGray(input, lines, width, steps, space);
    blockAbove(up1, up2, width, steps, space);

    std::array<std::uint32_t, 4 * kMostLanes + 1> ends;
    std::size_t endCount = 0;
    for (std::uint32_t k = 0; k < lines; ++k) {
        for (const std::uint32_t h : {0u, 1u, width - 2, width - 1}) {
            ends[endCount++] = kSkew * k + h;
        }
    }
    std::sort(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(endCount));
    endCount = static_cast<std::size_t>(
        std::unique(ends.begin(), ends.begin() + static_cast<std::ptrdiff_t>(endCount)) -
        ends.begin());
    ends[endCount] = steps;

    const vl::lanes::Block block{space.gray,  space.errors, space.near1, space.near2,
                                 space.above, ends.data(),  output,      lines,
                                 width,       steps,        up1,         up2};
#if defined(VL_AVX2_STEPS)
    if (laneCount == 16) {
        vl::lanes::stepsAvx2(block);
    } else {
        vl::lanes::steps<Sse2>(block);
    }
#else
    vl::lanes::steps<Sse2>(block);
#endif
    blockErrorLines(lines, width, steps, space);
    lpwIndex = (lpwIndex + lines) % 3;
}

// Whether the lines hold only paper white and full ink and the lines above
// them no error. Then no dot has an error to carry: a dot prints exactly
// when it is full ink, and leaves no error.
bool quietLines(std::uint8_t* const* input, std::uint32_t lines, std::uint32_t width) {
    const __m128i zero = _mm_setzero_si128();
    for (const std::uint32_t line : {(lpwIndex + 1) % 3, lpwIndex % 3}) {
        const std::int32_t* errors = gEDLines[line].data();
        __m128i any = zero;
        std::uint32_t i = 0;
        for (; i + 4 <= width; i += 4) {
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(errors + i)));
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, zero)) != 0xFFFF ||
            std::any_of(errors + i, errors + width, [](std::int32_t e) { return e != 0; })) {
            return false;
        }
    }
    const __m128i full = _mm_cmpeq_epi8(zero, zero);
    for (std::uint32_t k = 0; k < lines; ++k) {
        const std::uint8_t* gray = input[k];
        std::uint32_t i = 0;
        for (; i + 16 <= width; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + i));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, zero), _mm_cmpeq_epi8(v, full))) !=
                0xFFFF) {
                return false;
            }
        }
        for (; i < width; ++i) {
            if (gray[i] != 0 && gray[i] != 255) {
                return false;
            }
        }
    }
    return true;
}

// Diffuses lines for which quietLines holds: the dots of full ink, 16 a
// step, and error lines of zeros, as line-by-line diffusion leaves them.
void diffuseQuietLines(std::uint8_t* const* input, std::uint8_t* const* output, std::uint32_t lines,
                       std::uint32_t width) {
    for (std::uint32_t k = 0; k < lines; ++k) {
        std::memset(output[k], 0, (width + 7) / 8);
        halftoneByLimits(input[k], output[k], width, {255, 255, 255, 255});
    }
    for (std::uint32_t k = lines > 3 ? lines - 3 : 0; k < lines; ++k) {
        std::fill_n(gEDLines[(lpwIndex + k + 2) % 3].begin(), width, 0);
    }
    lpwIndex = (lpwIndex + lines) % 3;
}
#endif

}  // namespace

#if defined(__SSE2__)
namespace vl::lanes {

void endSums(std::int16_t* sums, std::uint32_t t, const Block& block, std::uint32_t laneCount) {
    for (std::uint32_t k = 0; k < block.lines && kSkew * k <= t; ++k) {
        const std::uint32_t h = t - kSkew * k;
        if (h >= block.width || (h >= 2 && h + 2 < block.width)) {
            continue;
        }
        auto error = [&](int line, std::uint32_t index) -> std::int32_t {
            // The block's line `k - line`, or one of the two above the block.
            const std::int64_t from = std::int64_t{k} - line;
            if (from < 0) {
                return (from == -1 ? block.up1 : block.up2)[index];
            }
            const auto f = static_cast<std::uint32_t>(from);
            return block.errors[laneCount * (std::size_t{index} + kSkew * f) + f];
        };
        sums[k] = static_cast<std::int16_t>(kKernelWeight * carriedErrorOf(error, h, block.width));
    }
}

}  // namespace vl::lanes
#endif

namespace vl {

DiffusionBlocks::DiffusionBlocks(std::uint32_t lanes) {
#if defined(__SSE2__)
    lanes_ = lanes == 8 || !haveAvx2() ? 8 : 16;
#else
    static_cast<void>(lanes);
#endif
}

std::uint32_t DiffusionBlocks::diffuse(std::uint8_t* input, std::size_t inputStride,
                                       std::uint8_t* output, std::size_t outputStride,
                                       std::uint32_t first, std::uint32_t count,
                                       std::uint32_t width, std::uint32_t tableKind,
                                       const std::uint8_t* sourceTable) {
    if (input == nullptr || output == nullptr) {
        return vl::kResultMissingArgument;
    }
    if (width > gEDLineSize / sizeof(std::int32_t)) {
        return vl::kResultFailed;
    }
    if (count == 0) {
        return vl::kResultOk;
    }
    if (first == 0) {
        startDiffusionPage(tableKind, sourceTable != nullptr ? sourceTable : mLookUpTable.data());
    }
    auto line = [&](std::uint32_t k) { return input + k * inputStride; };
    auto row = [&](std::uint32_t k) { return output + k * outputStride; };
    if (tableKind != 0) {
        for (std::uint32_t k = 0; k < count; ++k) {
            applyToneCurve(lut, line(k), width);
        }
    }
    std::uint32_t k = 0;
#if defined(__SSE2__)
    bool blocks = width >= kBlockMinDots && width <= kBlockMaxDots;
    if (blocks) {
        // Without the work space the lines still go, one at a time.
        try {
            work_.resize(std::max(work_.size(), blockSpace(width)));
        } catch (const std::bad_alloc&) {
            blocks = false;
        }
    }
    for (; blocks && k < count; k += lanes_) {
        const std::uint32_t lines = std::min(count - k, lanes_);
        std::array<std::uint8_t*, kMostLanes> in;
        std::array<std::uint8_t*, kMostLanes> out;
        for (std::uint32_t j = 0; j < lines; ++j) {
            in[j] = line(k + j);
            out[j] = row(k + j);
        }
        if (quietLines(in.data(), lines, width)) {
            diffuseQuietLines(in.data(), out.data(), lines, width);
        } else {
            diffuseBlock(in.data(), out.data(), lines, width, work_.data(), lanes_);
        }
    }
#endif
    for (; k < count; ++k) {
        ErrorDiffusion8(line(k), row(k), width);
    }
    return vl::kResultOk;
}

}  // namespace vl
