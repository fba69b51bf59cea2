#include "command/raster_line.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "settings/job_context.h"

namespace {

// Compression works on pieces of this many row bytes, so that no run or
// literal inside a piece needs splitting.
constexpr std::uint32_t kPackPiece = 128;
// Largest run or literal of one PackBits header.
constexpr std::uint32_t kPackMax = 128;
// Most dots one group of the print head fires at once.
constexpr std::uint32_t kDotsPerGroup = 144;
constexpr std::uint32_t kDivideBlocks = 5;
constexpr std::uint8_t kBlankDivide = 0xFF;

// A byte buffer that lives on the stack for the sizes of real raster rows and
// on the heap beyond them, so the per-row path allocates nothing.
class ScratchBuffer {
  public:
    explicit ScratchBuffer(std::size_t size) {
        if (size <= local_.size()) {
            data_ = local_.data();
            return;
        }
        try {
            heap_.resize(size);
            data_ = heap_.data();
        } catch (const std::bad_alloc&) {
            data_ = nullptr;
        }
    }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;

    // Null when the size could not be had.
    std::uint8_t* data() const { return data_; }

  private:
    std::array<std::uint8_t, 4096> local_;
    std::vector<std::uint8_t> heap_;
    std::uint8_t* data_ = nullptr;
};

bool isAllZero(const std::uint8_t* row, std::uint32_t length) {
    std::uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, row + i, sizeof word);
        if (word != 0) {
            return false;
        }
    }
    for (; i < length; ++i) {
        if (row[i] != 0) {
            return false;
        }
    }
    return true;
}

// Set bits of a word, by adding neighbouring fields (the build targets
// processors without a population count instruction).
std::uint32_t wordDots(std::uint64_t w) {
    w -= (w >> 1) & 0x5555555555555555u;
    w = (w & 0x3333333333333333u) + ((w >> 2) & 0x3333333333333333u);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<std::uint32_t>((w * 0x0101010101010101u) >> 56);
}

// Set bits of row[begin, end), with the bytes past the row's end blank: 8
// bytes at a time, as this runs for every row sent.
std::uint32_t countDots(std::span<const std::uint8_t> row, std::uint64_t begin, std::uint64_t end) {
    end = std::min<std::uint64_t>(end, row.size());
    std::uint32_t dots = 0;
    std::uint64_t i = begin;
    for (; i + 8 <= end; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, row.data() + i, sizeof w);
        dots += wordDots(w);
    }
    for (; i < end; ++i) {
        dots += onDot256Tbl[row[i]];
    }
    return dots;
}

// The bytes of a row are compared 8 at a time where a word's first byte
// lies lowest (the lowest set bit then finds the first byte that differs).
constexpr bool kWordScan = std::endian::native == std::endian::little;
constexpr std::uint64_t kEachByte = 0x0101010101010101u;

std::uint64_t word(const std::uint8_t* bytes) {
    std::uint64_t w;
    std::memcpy(&w, bytes, sizeof w);
    return w;
}

// How many of the n bytes from `s` on equal `byte`.
std::int64_t runOf(const std::uint8_t* s, std::uint8_t byte, std::int64_t n) {
    std::int64_t k = 0;
    if constexpr (kWordScan) {
        const std::uint64_t all = byte * kEachByte;
        for (; k + 8 <= n; k += 8) {
            if (const std::uint64_t differ = word(s + k) ^ all; differ != 0) {
                return k + std::countr_zero(differ) / 8;
            }
        }
    }
    while (k < n && s[k] == byte) {
        ++k;
    }
    return k;
}

// The first q in [from, last] with s[q] == s[q + 1]; above last when there
// is none.
std::int64_t firstPair(const std::uint8_t* s, std::int64_t from, std::int64_t last) {
    std::int64_t q = from;
    if constexpr (kWordScan) {
        // A zero byte of a ^ b marks a pair; the lowest flagged byte of the
        // zero-byte test is always a true one.
        for (; q + 7 <= last; q += 8) {
            const std::uint64_t same = word(s + q) ^ word(s + q + 1);
            if (const std::uint64_t zero = (same - kEachByte) & ~same & (kEachByte << 7);
                zero != 0) {
                return q + std::countr_zero(zero) / 8;
            }
        }
    }
    while (q <= last && s[q] != s[q + 1]) {
        ++q;
    }
    return q;
}

// Bit i set where s[i] == s[i + 1], for the 16 positions from s on (reads
// s[0..16]).
std::uint32_t equalNeighbours16(const std::uint8_t* s) {
#if defined(__SSE2__)
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 1));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, next)));
#else
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
        bits |= static_cast<std::uint32_t>(s[i] == s[i + 1]) << i;
    }
    return bits;
#endif
}

// A set of up to 128 byte positions, bit i of lo or hi for position i or
// i - 64.
struct Positions {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;

    bool has(std::uint32_t i) const { return ((i < 64 ? lo >> i : hi >> (i - 64)) & 1) != 0; }
    void drop(std::uint32_t i) { (i < 64 ? lo : hi) &= ~(std::uint64_t{1} << (i % 64)); }
    // Every position moved one up.
    Positions next() const { return {lo << 1, (hi << 1) | (lo >> 63)}; }
    Positions operator&(Positions o) const { return {lo & o.lo, hi & o.hi}; }
    Positions operator|(Positions o) const { return {lo | o.lo, hi | o.hi}; }
    Positions operator~() const { return {~lo, ~hi}; }
    std::uint32_t count() const { return wordDots(lo) + wordDots(hi); }
};

// Positions [0, n).
Positions firstPositions(std::uint32_t n) {
    const auto below = [](std::uint32_t k) {
        return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
    };
    return {below(n), n > 64 ? below(n - 64) : 0};
}

// Whether the first pass of packBits over n bytes (2 <= n <= kPackMax) would
// write more than n bytes, worked out from where neighbours are equal
// instead of by making it. The pass writes n + (literals) - (the sum of
// c - 2 over its runs of c bytes): a run is a stretch of equal neighbours
// (positions i with s[i] == s[i + 1]); a literal is a stretch between runs,
// the last byte of the input always one of its own. Runs never need
// splitting at this size. Text rows rarely shorten, and this saves making
// the first pass only to throw it away.
bool firstPassLonger(const std::uint8_t* s, std::uint32_t n) {
    Positions equal;
    std::uint32_t q = 0;
    for (; q + 17 <= n; q += 16) {
        const std::uint64_t bits = equalNeighbours16(s + q);
        (q < 64 ? equal.lo : equal.hi) |= bits << (q % 64);
    }
    if (q + 1 < n) {
        std::uint8_t tail[32] = {};
        std::memcpy(tail, s + q, n - q);
        const std::uint64_t bits = equalNeighbours16(tail);
        (q < 64 ? equal.lo : equal.hi) |= bits << (q % 64);
    }
    equal = equal & firstPositions(n - 1);

    // A pair of equal bytes that ends the input starts a run only right
    // after a run (or at the start): a literal takes in the byte before the
    // last as it runs to the end.
    if (equal.has(n - 2) && n > 2 && !equal.has(n - 3) && !(n >= 4 && equal.has(n - 4))) {
        equal.drop(n - 2);
    }
    // c - 2 for a run of c bytes: its equal neighbours after the first.
    const std::uint32_t saved = (equal & equal.next()).count();
    // Bytes outside runs, and the literals they make: one per stretch, and
    // the last byte apart when a stretch of two or more ends the input.
    const Positions literal = ~(equal | equal.next()) & firstPositions(n);
    std::uint32_t literals = (literal & ~literal.next()).count();
    if (literal.has(n - 1) && literal.has(n - 2)) {
        ++literals;
    }
    return literals > saved;
}

// The first pass of packBits over m bytes into dst: runs and literals as
// they come. It stops as soon as it has written more than m bytes, since
// such an output is replaced by plain literals anyway; the bytes written.
std::int64_t firstPass(const std::uint8_t* src, std::uint8_t* dst, std::int64_t m) {
    std::int64_t p = 0;
    std::int64_t out = 0;
    while (p < m && out <= m) {
        const std::int64_t r = m - p;
        const std::uint8_t byte = src[p];
        const std::int64_t c = 1 + runOf(src + p + 1, byte, r - 1);
        if (c >= 2) {
            std::int64_t left = c;
            while (left > kPackMax) {
                dst[out++] = 0x81;
                dst[out++] = byte;
                left -= kPackMax;
            }
            dst[out++] = static_cast<std::uint8_t>(257 - left);
            dst[out++] = byte;
            p += c;
            continue;
        }
        // A literal ends before the last input byte or where a run begins
        // (a pair of equal bytes that does not end the input); it holds at
        // least the byte at p.
        std::int64_t length = std::max<std::int64_t>(1, r - 1);
        if (const std::int64_t pair = firstPair(src, p + 1, m - 3); pair <= m - 3) {
            length = pair - p;
        }
        while (length > 0) {
            const std::int64_t piece = std::min<std::int64_t>(length, kPackMax);
            dst[out++] = static_cast<std::uint8_t>(piece - 1);
            std::memcpy(dst + out, src + p, static_cast<std::size_t>(piece));
            out += piece;
            p += piece;
            length -= piece;
        }
    }
    return out;
}

}  // namespace

std::uint32_t packBits(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t count) {
    if (src == nullptr || dst == nullptr || count == 0) {
        return 0;
    }
    const std::int64_t m = count;
    std::int64_t out = 0;
    if (count > kPackMax || (count >= 2 && !firstPassLonger(src, count))) {
        out = firstPass(src, dst, m);
        if (out <= m) {
            return static_cast<std::uint32_t>(out);
        }
    }

    // Longer than the input: the whole input as literals.
    out = 0;
    for (std::int64_t offset = 0; offset < m; offset += kPackMax) {
        const std::int64_t piece = std::min<std::int64_t>(m - offset, kPackMax);
        dst[out++] = static_cast<std::uint8_t>(piece - 1);
        std::memcpy(dst + out, src + offset, static_cast<std::size_t>(piece));
        out += piece;
    }
    return static_cast<std::uint32_t>(out);
}

namespace vl {

std::uint8_t divideInfo(std::span<const std::uint8_t> row, std::uint32_t n) {
    // Blocks of k bytes from the end of the n bytes backwards; the first
    // n − 5k bytes are not counted.
    const std::uint64_t k = n / kDivideBlocks;
    std::uint32_t sums[kDivideBlocks];
    for (std::uint64_t j = 0; j < kDivideBlocks; ++j) {
        const std::uint64_t end = n - j * k;
        sums[j] = countDots(row, end - k, end);
    }
    std::uint32_t mask = 0;
    std::uint32_t splits = 0;
    std::uint32_t group = sums[0];
    for (std::uint32_t j = 1; j < kDivideBlocks; ++j) {
        if (group + sums[j] > kDotsPerGroup) {
            mask |= 1u << (j - 1);
            ++splits;
            group = sums[j];
        } else {
            group += sums[j];
        }
    }
    return static_cast<std::uint8_t>(mask * 16 + splits);
}

}  // namespace vl

std::uint8_t generateDivideInfo(const std::uint8_t* row, std::uint32_t n) {
    if (row == nullptr) {
        return vl::divideInfo({}, n);
    }
    return vl::divideInfo(std::span(row, n), n);
}

namespace {

// The divide byte of a DCL row (see cmdRasterDCL2).
std::uint8_t divideByte(std::uint8_t blank, std::uint32_t pinCount,
                        std::span<const std::uint8_t> dots) {
    if (blank != 0) {
        return kBlankDivide;
    }
    return pinCount != 0 ? vl::divideInfo(dots, pinCount / 8) : 0x00;
}

// Lays out 67 divide length data at `out`, which holds 3 + length bytes;
// the bytes laid out. No data bytes when `data` is null.
std::size_t layOutDCL(std::uint8_t* out, std::uint8_t divide, const std::uint8_t* data,
                      std::uint8_t length) {
    if (data == nullptr) {
        length = 0;
    }
    out[0] = 0x67;
    out[1] = divide;
    out[2] = length;
    if (length > 0) {
        std::memcpy(out + 3, data, length);
    }
    return 3 + std::size_t{length};
}

// Lays out 47 length (16 bits, little-endian) data at `out`, which holds
// 3 + length bytes; the bytes laid out. No data bytes when `data` is null.
std::size_t layOutMonochrome(std::uint8_t* out, const std::uint8_t* data, std::uint16_t length) {
    if (data == nullptr) {
        length = 0;
    }
    out[0] = 0x47;
    out[1] = static_cast<std::uint8_t>(length & 0xFF);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    if (length > 0) {
        std::memcpy(out + 3, data, length);
    }
    return 3 + std::size_t{length};
}

}  // namespace

std::int64_t cmdRasterDCL2(TargetList targets, std::uint8_t blank, const std::uint8_t* data,
                           std::uint8_t length, ThreadObj* threadObj, std::uint32_t pinCount,
                           std::span<const std::uint8_t> dots) {
    std::array<std::uint8_t, 3 + 255> bytes;
    const std::size_t size =
        layOutDCL(bytes.data(), divideByte(blank, pinCount, dots), data, length);
    return vl::sendCommand(targets, std::span(bytes.data(), size), threadObj);
}

std::int64_t cmdRasterMonochrome2(TargetList targets, const std::uint8_t* data,
                                  std::uint16_t length, ThreadObj* threadObj) {
    ScratchBuffer bytes(3 + std::size_t{data != nullptr ? length : 0u});
    if (bytes.data() == nullptr) {
        return -1;
    }
    const std::size_t size = layOutMonochrome(bytes.data(), data, length);
    return vl::sendCommand(targets, std::span(bytes.data(), size), threadObj);
}

std::int64_t cmdZeroRaster2(TargetList targets, ThreadObj* threadObj) {
    return vl::sendCommand(targets, std::array<std::uint8_t, 1>{0x5A}, threadObj);
}

std::int64_t cmdRasterDCL(TargetList targets, std::uint8_t blank, const std::uint8_t* data,
                          std::uint8_t length, std::uint32_t pinCount,
                          std::span<const std::uint8_t> dots) {
    return cmdRasterDCL2(targets, blank, data, length, nullptr, pinCount, dots);
}

std::int64_t cmdRasterMonochrome(TargetList targets, const std::uint8_t* data,
                                 std::uint16_t length) {
    return cmdRasterMonochrome2(targets, data, length, nullptr);
}

std::int64_t cmdZeroRaster(TargetList targets) {
    return cmdZeroRaster2(targets, nullptr);
}

namespace {

// Packs a row in pieces of kPackPiece bytes, each by its own packBits, the
// outputs one after another into `out`, which holds 2 × the row's bytes;
// the bytes written.
std::size_t packRow(std::span<const std::uint8_t> row, std::uint8_t* out) {
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < row.size(); offset += kPackPiece) {
        const auto piece =
            static_cast<std::uint32_t>(std::min<std::size_t>(row.size() - offset, kPackPiece));
        written += packBits(row.data() + offset, out + written, piece);
    }
    return written;
}

}  // namespace

std::uint32_t cmdRaster(JobContext* jobCxt, const std::uint8_t* row, std::uint32_t length,
                        Boolean blank, Boolean spoolOnly) {
    if (jobCxt == nullptr || length == 0) {
        return vl::kResultMissingArgument;
    }
    CmdInfomation* info = nullptr;
    if (!jobCxtGetCmdInfomation(jobCxt, &info) || info == nullptr) {
        return vl::kResultFailed;
    }
    const vl::PageTargets targets(jobCxt, spoolOnly);
    ThreadObj* threadObj = nullptr;
    jobCxtGetThreadObj(jobCxt, &threadObj);

    if (blank != 0 && info->cmdZeroRaster != nullptr) {
        info->cmdZeroRaster(targets.list(), threadObj);
        return vl::kResultOk;
    }
    Boolean compress = 0;
    jobCxtGetIsCompressionData(jobCxt, &compress);
    if (info->cmdZeroRaster != nullptr && row != nullptr && isAllZero(row, length)) {
        info->cmdZeroRaster(targets.list(), threadObj);
        return vl::kResultOk;
    }

    const std::uint32_t pinCount = info->cmdPrintMode != nullptr ? info->PinCount : 0;
    // The dots the head fires, and the data bytes that carry them.
    std::span<const std::uint8_t> dots;
    const std::uint8_t* data = nullptr;
    std::uint32_t dataLength = 0;
    if (row != nullptr) {
        dots = std::span(row, length);
        data = row;
        dataLength = length;
    }
    ScratchBuffer work(compress != 0 && row != nullptr ? 2 * std::size_t{length} : 0);
    if (compress != 0) {
        if (row != nullptr && work.data() != nullptr) {
            dataLength = static_cast<std::uint32_t>(packRow(std::span(row, length), work.data()));
            data = work.data();
        } else {
            // Without a work buffer the row still takes its place, empty.
            dots = {};
            data = nullptr;
            dataLength = 0;
        }
    }

    if (info->cmdRasterDCL != nullptr) {
        if (blank != 0) {
            info->cmdRasterDCL(targets.list(), 1, nullptr, 0, threadObj, 0, {});
        } else {
            info->cmdRasterDCL(targets.list(), 0, data, static_cast<std::uint8_t>(dataLength),
                               threadObj, pinCount, dots);
        }
    } else if (info->cmdRasterMonochrome != nullptr) {
        info->cmdRasterMonochrome(targets.list(), data, static_cast<std::uint16_t>(dataLength),
                                  threadObj);
    }
    return vl::kResultOk;
}
