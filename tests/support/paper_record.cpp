/*
 * Serialises a paper description into its fixed-size record by placing each field at an explicit
 * byte offset, so struct padding and host byte order do not affect the result.
 */
#include "support/paper_record.h"

#include <cstddef>
#include <cstring>

namespace {

// Stores the low byte first: 0x0102 at offset 33 puts 02 in byte 33 and 01 in byte 34.
void writeLe16(std::array<std::uint8_t, kPaperInfoSize>& bytes, std::size_t offset,
               std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::array<std::uint8_t, kPaperInfoSize> encodePaperInfo(const PaperInfo& paper) {
    std::array<std::uint8_t, kPaperInfoSize> bytes{};
    // Copies 32 bytes flat, so a name that fills them has no terminator in the record.
    std::memcpy(bytes.data(), paper.paperName, 32);
    bytes[32] = paper.mediaType;
    writeLe16(bytes, 33, paper.paperWidth);
    writeLe16(bytes, 35, paper.paperLength);
    writeLe16(bytes, 37, paper.printWidth);
    writeLe16(bytes, 39, paper.labelLines);
    writeLe16(bytes, 41, paper.pieceCount);
    std::memcpy(bytes.data() + 43, paper.reserved1, sizeof paper.reserved1);
    writeLe16(bytes, 51, paper.imageOffset);
    writeLe16(bytes, 53, paper.lineBytes);
    bytes[55] = paper.mediaWidthMm;
    bytes[56] = paper.mediaLengthMm;
    std::memcpy(bytes.data() + 57, paper.reserved2, sizeof paper.reserved2);
    writeLe16(bytes, 59, paper.feedMargin);
    return bytes;
}
