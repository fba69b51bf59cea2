// Command boundaries in a stream of the printer's command language: the
// lengths the builders (command/cmd_table.h, command/raster_line.h) lay out,
// read back from the bytes. The page sender walks its spool files with this
// to cut them into chunks at command boundaries and to find the commands it
// patches before sending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vl {

inline constexpr std::uint8_t kPrint = 0x0C;
inline constexpr std::uint8_t kPrintFeeding = 0x1A;
inline constexpr std::uint8_t kEndOfData = 0xFF;
// The print-information command: ESC i z, 13 bytes, page kind at byte 11.
inline constexpr std::uint64_t kPrintInfoLength = 13;
inline constexpr std::uint64_t kPageKindOffset = 11;
// Bytes of a command that decodeCommand needs to know its length.
inline constexpr std::size_t kCommandHeadBytes = 3;

// One command of a stream.
struct SpoolCommand {
    std::uint64_t start = 0;        // offset of its first byte
    std::uint64_t length = 0;       // bytes, payload included
    std::uint64_t rasterBytes = 0;  // raster data it puts into the printer's buffer
    std::uint8_t first = 0;         // its first byte
    bool isPrintInfo = false;       // ESC i z
};

// Decodes the command whose first bytes are `head` (up to kCommandHeadBytes
// of them; fewer only at the end of the stream; never empty). Lengths are not
// yet cut to the stream; start is left 0.
SpoolCommand decodeCommand(std::span<const std::uint8_t> head);

// Walks a spool file command by command, front to back, reading it through a
// block buffer (raster payloads are skipped without being read). The block
// must hold at least kCommandHeadBytes bytes.
class SpoolWalker {
  public:
    SpoolWalker(int fd, std::uint64_t size, std::span<std::uint8_t> block)
        : fd_(fd), size_(size), block_(block) {}

    // The next command, cut to the end of the file; false at the end of the
    // file or when the file cannot be read.
    bool next(SpoolCommand* cmd);

    // Offset just past the last command delivered.
    std::uint64_t position() const { return pos_; }

    // Bytes [from, to) of the file as read into the block, when the block
    // holds them all; empty otherwise.
    std::span<std::uint8_t> held(std::uint64_t from, std::uint64_t to) const {
        if (from >= to || from < blockStart_ || to > blockStart_ + blockLength_) {
            return {};
        }
        return block_.subspan(from - blockStart_, to - from);
    }

    // The next block read starts at the next command, instead of where a
    // command first runs past the block.
    void startBlockAtNext() { blockLength_ = 0; }

  private:
    bool fill();

    int fd_;
    std::uint64_t size_;
    std::span<std::uint8_t> block_;
    std::uint64_t pos_ = 0;
    std::uint64_t blockStart_ = 0;
    std::uint64_t blockLength_ = 0;
};

}  // namespace vl
