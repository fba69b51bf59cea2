// Error diffusion's block steps with AVX2: 16 lines at a time, and no
// register copies (three-operand forms). Built with -mavx2 on x86-64 and
// called only on processors that have it.
#include "imaging/dither_lanes.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace vl::lanes {
namespace {

struct Avx2 {
    using V = __m256i;
    static constexpr std::uint32_t kLanes = 16;

    static V load(const std::int16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(std::int16_t* p, V v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    static V set1(std::int16_t x) { return _mm256_set1_epi16(x); }
    static V zero() { return _mm256_setzero_si256(); }
    static V add(V a, V b) { return _mm256_add_epi16(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V mulhi(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V cmpgt(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    static V bitAnd(V a, V b) { return _mm256_and_si256(a, b); }
    template <int kBits>
    static V slli(V a) {
        return _mm256_slli_epi16(a, kBits);
    }
    template <int kBits>
    static V srai(V a) {
        return _mm256_srai_epi16(a, kBits);
    }
    // Lane k gets lane k - 1 (k - 2), the first lane(s) 0: a byte shift
    // across the two halves, from the low half moved up into the high one.
    static V up1(V a) { return _mm256_alignr_epi8(a, _mm256_permute2x128_si256(a, a, 0x08), 14); }
    static V up2(V a) { return _mm256_alignr_epi8(a, _mm256_permute2x128_si256(a, a, 0x08), 12); }
    // Lanes 0 and 1 from the two halves of `terms`, the others 0.
    static V fromAbove(std::int32_t terms) {
        return _mm256_zextsi128_si256(_mm_cvtsi32_si128(terms));
    }
    // Bit k: lane k is all ones. Packing works within each half, so the
    // mask holds lanes 0-7 in bits 0-7 and lanes 8-15 in bits 16-23.
    static std::uint32_t dotMask(V printed) {
        const auto mask =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(printed, printed)));
        return (mask & 0xFF) | ((mask >> 8) & 0xFF00);
    }
};

}  // namespace

void stepsAvx2(const Block& block) {
    steps<Avx2>(block);
}

}  // namespace vl::lanes
#endif
