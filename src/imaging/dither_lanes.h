// Inside the imaging library: the steps of error diffusion in blocks of
// lines (see vl::DiffusionBlocks), written once for any vector width. At
// step t line k of the block makes its dot t - 8k, in lane k of each vector.
//
// It is built into two files, one of them for AVX2 only, so it names no
// standard-library template: the linker could take any file's copy of one
// and run AVX2 code on a processor without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vl::lanes {

// Dots a line runs behind the one above: a dot needs the errors of the line
// above 2 dots ahead, and whole bytes keep every line's bytes on the same
// steps.
inline constexpr std::uint32_t kSkew = 8;
// Steps of zero errors kept before step 0: the sums look back 14 steps.
inline constexpr std::uint32_t kLead = 16;
// A dot prints when its gray value plus its carried error exceeds this.
inline constexpr std::int16_t kThreshold = 128;
// S / 48, truncated, for every weighted sum S of a dot (|S| <= 48 x 128):
// the high half of S x 21846, shifted by 4, plus 1 when S is negative.
inline constexpr std::int16_t kDivide48 = 21846;

// One block, laid out by step: value k of a step is line k's. `near1` and
// `near2` hold, for the dot two steps back, the errors around it weighted as
// the line below and the one below that weigh them.
struct Block {
    const std::int16_t* gray;
    std::int16_t* errors;  // from step -kLead
    std::int16_t* near1;   // from step -kLead
    std::int16_t* near2;   // from step -kLead
    // The terms from the two lines above the block: line 0's in the low
    // half, line 1's in the high half.
    const std::int32_t* above;
    // The steps at which some line makes a dot at an end of the line, in
    // order, then `steps`.
    const std::uint32_t* ends;
    std::uint8_t* const* output;  // each line's output row
    std::uint32_t lines;
    std::uint32_t width;
    std::uint32_t steps;  // a multiple of 8
    // The error lines above the block (for endSums).
    const std::int32_t* up1;
    const std::int32_t* up2;
};

// Replaces the sums of the lines whose dot at step t lies at an end of the
// line (where the kernel is cut to the line) by 48 x their carried error.
// `sums` holds one value a line, `laneCount` values.
void endSums(std::int16_t* sums, std::uint32_t t, const Block& block, std::uint32_t laneCount);

// The steps with AVX2 vectors, 16 lines at a time (built only for x86-64).
void stepsAvx2(const Block& block);

namespace {

// Runs every step of the block with vectors of L::kLanes 16-bit values, and
// writes each line's output bytes as they complete.
template <class L>
void steps(const Block& b) {
    using V = typename L::V;
    constexpr std::uint32_t n = L::kLanes;
    const V divide = L::set1(kDivide48);
    const V blankMost = L::set1(kThreshold);
    const V full = L::set1(255);
    const V full7 = L::set1(7 * 255);
    // The errors of the four steps before, and 7 x the last: only that
    // product and the quotient lie on the chain from step to step.
    V e1 = L::zero();
    V e2 = e1;
    V e3 = e1;
    V e4 = e1;
    V e1x7 = e1;
    std::size_t end = 0;
    const std::uint32_t bytes = (b.width + 7) / 8;
    // Kept in registers: the stores below could, as far as the compiler
    // knows, change the block's fields, and endSums could too.
    const std::int16_t* const grayAt = b.gray;
    std::int16_t* const errors = b.errors;
    std::int16_t* const near1 = b.near1;
    std::int16_t* const near2 = b.near2;
    const std::int32_t* const above = b.above;
    const std::uint32_t* const ends = b.ends;
    const std::uint32_t steps = b.steps;
    for (std::uint32_t g = 0; g < steps; g += 8) {
        // Byte j of dots[i]: the dots of step g + j, bit k that of line
        // 8i + k.
        std::uint64_t dots[n / 8] = {};
#pragma GCC unroll 8
        for (std::uint32_t t = g; t < g + 8; ++t) {
            const auto at = static_cast<std::ptrdiff_t>(t) * n;
            // The terms of line k from line k - 1 (8 dots ahead) and line
            // k - 2, moved up a lane or two.
            V sums =
                L::add(L::up1(L::load(near1 + at - 6 * n)), L::up2(L::load(near2 + at - 14 * n)));
            sums =
                L::add(L::add(sums, L::fromAbove(above[t])), L::add(L::template slli<2>(e2), e2));
            sums = L::add(sums, e1x7);
            if (t == ends[end]) {
                alignas(64) std::int16_t lane[n];
                L::store(lane, sums);
                endSums(lane, t, b, n);
                sums = L::load(lane);
                ++end;
            }
            const V gray = L::sub(L::load(grayAt + at), L::template srai<15>(sums));
            const V o = L::add(gray, L::template srai<4>(L::mulhi(sums, divide)));
            const V printed = L::cmpgt(o, blankMost);
            const V e = L::sub(o, L::bitAnd(printed, full));
            e1x7 = L::sub(L::sub(L::template slli<3>(o), o), L::bitAnd(printed, full7));
            L::store(errors + at, e);
            // Weights 1 3 5 3 1 and 3 5 7 5 3 from the sums over 3 and 5 steps.
            const V box3 = L::add(L::add(e3, e2), e1);
            const V box5 = L::add(box3, L::add(e4, e));
            const V nearer2 = L::add(box5, L::template slli<1>(L::add(box3, e2)));
            L::store(near2 + at, nearer2);
            L::store(near1 + at, L::add(nearer2, L::template slli<1>(box5)));
            const std::uint32_t mask = L::dotMask(printed);
            for (std::uint32_t i = 0; i < n / 8; ++i) {
                dots[i] |= std::uint64_t{(mask >> (8 * i)) & 0xFF} << (8 * (t - g));
            }
            e4 = e3;
            e3 = e2;
            e2 = e1;
            e1 = e;
        }
        // Byte g / 8 - k of line k is complete: bit k of each step's dots.
        for (std::uint32_t k = 0; k < b.lines && k <= g / 8; ++k) {
            const std::uint32_t byte = g / 8 - k;
            if (byte >= bytes) {
                continue;
            }
            // Bit 0 of byte j is the dot of step g + j; it goes to bit 7 - j.
            auto value = static_cast<std::uint8_t>(
                (((dots[k / 8] >> (k % 8)) & 0x0101010101010101u) * 0x8040201008040201u) >> 56);
            if (byte == b.width / 8) {
                // The dots past the line's end stay blank.
                value &= static_cast<std::uint8_t>(0xFF00u >> (b.width % 8));
            }
            b.output[k][byte] = value;
        }
    }
}

}  // namespace
}  // namespace vl::lanes
