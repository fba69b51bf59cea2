/*
 * Splits a spooled command stream back into single commands. SpoolWalker::next keeps a block of
 * the file in memory, gives the first bytes at its position to decodeCommand and moves on by the
 * length found there. Raster data is stepped over by its length and not examined.
 */
#include "command/command_walk.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vl {
namespace {

constexpr std::uint8_t kEsc = 0x1B;

// Length of an ESC i command from its third byte.
std::uint64_t escILength(std::uint8_t letter) {
    // Counts the ESC and the i as well, and must agree with the builders in cmd_table.cpp. A
    // letter not listed counts as having no arguments.
    switch (letter) {
        case 'B':
        case 'd':
            return 5;
        case 'c':
            return 8;
        case 'z':
            return kPrintInfoLength;
        case 'A':
        case 'J':
        case 'K':
        case 'M':
        case 'a':
            return 4;
        default:
            return 3;
    }
}

}  // namespace

// The head must hold at least one byte. A head cut short by the end of the data still gets a
// length, which next() then trims.
SpoolCommand decodeCommand(std::span<const std::uint8_t> head) {
    SpoolCommand cmd;
    cmd.first = head[0];
    cmd.length = 1;
    switch (head[0]) {
        case kEsc:
            if (head.size() < 2) {
                break;
            }
            if (head[1] != 'i') {
                cmd.length = 2;
            } else if (head.size() < 3) {
                cmd.length = 3;
            } else {
                cmd.length = escILength(head[2]);
                cmd.isPrintInfo = head[2] == 'z';
            }
            break;
        case 'M':
            cmd.length = 2;
            break;
        case 'G':
            if (head.size() == 3) {
                // Low byte first: 2C 01 gives 44 + 256 = 300 data bytes and a length of 303.
                cmd.rasterBytes = head[1] + 256u * head[2];
            }
            cmd.length = 3 + cmd.rasterBytes;
            break;
        case 'g':
            if (head.size() == 3) {
                cmd.rasterBytes = head[2];
            }
            cmd.length = 3 + cmd.rasterBytes;
            break;
        case 'Z':
            cmd.rasterBytes = 2;
            break;
        default:
            break;
    }
    return cmd;
}

bool SpoolWalker::next(SpoolCommand* cmd) {
    if (pos_ >= size_) {
        return false;
    }
    std::uint64_t want = std::min<std::uint64_t>(kCommandHeadBytes, size_ - pos_);
    // Reads again from pos_ when the head would cross the block's end, so that its bytes lie
    // together.
    if (pos_ < blockStart_ || pos_ + want > blockStart_ + blockLength_) {
        if (!fill()) {
            return false;
        }
        want = std::min<std::uint64_t>(want, blockLength_);
    }
    const std::uint8_t* head = block_.data() + (pos_ - blockStart_);
    *cmd = decodeCommand(std::span<const std::uint8_t>(head, want));
    cmd->start = pos_;
    if (cmd->length > size_ - pos_) {
        // With 50 bytes left, a G command of 93 has a cut of 43: length 50, raster bytes 90 - 43 =
        // 47. The min keeps the unsigned count from going below 0.
        const std::uint64_t cut = cmd->length - (size_ - pos_);
        cmd->length = size_ - pos_;
        cmd->rasterBytes -= std::min(cmd->rasterBytes, cut);
    }
    pos_ += cmd->length;
    return true;
}

bool SpoolWalker::fill() {
    for (;;) {
        // pread leaves the descriptor's file offset alone. Only an interrupted call is repeated.
        const ssize_t got = pread(fd_, block_.data(), block_.size(), static_cast<off_t>(pos_));
        if (got > 0) {
            blockStart_ = pos_;
            blockLength_ = static_cast<std::uint64_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

}  // namespace vl
