#include "imaging/dots.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// 8 bytes as one word, the first byte the most significant.
std::uint64_t loadWord(const std::uint8_t* bytes) {
    std::uint64_t w;
    std::memcpy(&w, bytes, sizeof w);
    if constexpr (std::endian::native == std::endian::little) {
        w = __builtin_bswap64(w);
    }
    return w;
}

void storeWord(std::uint8_t* bytes, std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::little) {
        w = __builtin_bswap64(w);
    }
    std::memcpy(bytes, &w, sizeof w);
}

}  // namespace

namespace vl {

void orDots(const std::uint8_t* src, std::size_t srcDot, std::uint8_t* dst, std::size_t dstDot,
            std::size_t count) {
    // Up to 8 dots at a time: as many as reach the next byte boundary of
    // dst, taken from a 16-bit window of src.
    auto orGroup = [&](std::size_t done) {
        const std::size_t to = dstDot + done;
        const std::size_t from = srcDot + done;
        const unsigned dstShift = static_cast<unsigned>(to % 8);
        const unsigned srcShift = static_cast<unsigned>(from % 8);
        const unsigned n = static_cast<unsigned>(std::min<std::size_t>(8 - dstShift, count - done));
        unsigned window = static_cast<unsigned>(src[from / 8]) << 8;
        if (srcShift + n > 8) {
            window |= src[from / 8 + 1];
        }
        const unsigned dots = ((window << srcShift) & 0xFFFFu) >> (16 - n);
        dst[to / 8] = static_cast<std::uint8_t>(dst[to / 8] | (dots << (8 - dstShift - n)));
        return n;
    };
    std::size_t done = 0;
    if (done < count && dstDot % 8 != 0) {
        done += orGroup(done);
    }
    // Whole bytes of dst: each from the same two neighbouring bytes of src,
    // at the same shift; 8 at a time as a word whose first byte is the most
    // significant, then one by one.
    const std::size_t whole = (count - done) / 8;
    std::uint8_t* out = dst + (dstDot + done) / 8;
    const std::uint8_t* in = src + (srcDot + done) / 8;
    const unsigned shift = static_cast<unsigned>((srcDot + done) % 8);
    std::size_t b = 0;
    if (shift == 0) {
        for (; b + 8 <= whole; b += 8) {
            storeWord(out + b, loadWord(out + b) | loadWord(in + b));
        }
        for (; b < whole; ++b) {
            out[b] |= in[b];
        }
    } else {
        // The 8 bytes from in[b] and the top bits of in[b + 8].
        for (; b + 8 <= whole; b += 8) {
            const std::uint64_t dots = (loadWord(in + b) << shift) | (in[b + 8] >> (8 - shift));
            storeWord(out + b, loadWord(out + b) | dots);
        }
        for (; b < whole; ++b) {
            out[b] |= static_cast<std::uint8_t>((in[b] << shift) | (in[b + 1] >> (8 - shift)));
        }
    }
    done += 8 * whole;
    if (done < count) {
        orGroup(done);
    }
}

bool anyDot(const std::uint8_t* row, std::size_t first, std::size_t count) {
    if (count == 0) {
        return false;
    }
    const std::size_t last = first + count - 1;
    const std::size_t firstByte = first / 8;
    const std::size_t lastByte = last / 8;
    const unsigned headMask = 0xFFu >> (first % 8);
    const unsigned tailMask = (0xFFu << (7 - last % 8)) & 0xFFu;
    if (firstByte == lastByte) {
        return (row[firstByte] & headMask & tailMask) != 0;
    }
    if ((row[firstByte] & headMask) != 0 || (row[lastByte] & tailMask) != 0) {
        return true;
    }
    return std::any_of(row + firstByte + 1, row + lastByte, [](std::uint8_t b) { return b != 0; });
}

void thinMiddleRow(const std::uint8_t* above, std::uint8_t* middle, const std::uint8_t* below,
                   std::size_t rowBytes) {
    for (std::size_t j = 0; j < rowBytes; ++j) {
        const std::uint8_t all = above[j] & middle[j] & below[j];
        if (all != 0) {
            middle[j] = static_cast<std::uint8_t>(middle[j] & ~all);
        }
    }
}

}  // namespace vl
