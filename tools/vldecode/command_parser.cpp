/*
 * Cuts a byte stream into commands and stops for good at the first byte that breaks the language's
 * rules. feed appends the new bytes to pending_ and walks them: it counts runs of 00 bytes itself
 * and gives everything else to parseAt. Only finished commands leave the buffer, so a command cut
 * by the end of a piece is parsed again from its first byte on the next feed. finish belongs after
 * the last feed, since it hands out a trailing run and turns leftover bytes into an error.
 * Reported offsets are pendingOffset_ plus a position in pending_, so both must move together.
 */
#include "vldecode/command_parser.h"

#include <bit>
#include <cstdio>
#include <utility>

namespace vldecode {

namespace {

constexpr std::uint8_t kEsc = 0x1B;
// The announcement record: kind 32, path length, path (at most 1024 bytes,
// the record's 1025-byte field less its terminating zero).
constexpr std::uint8_t kAnnouncementKind = 32;
constexpr std::uint32_t kAnnouncementMaxPath = 1024;
// Two little-endian 32-bit fields, the kind at byte 0 and the path length at byte 4; the path
// starts at byte 8.
constexpr std::size_t kAnnouncementHeader = 8;

// The buffer holds two digits and the terminating zero, so 0x0C becomes "0C".
std::string hexByte(std::uint8_t b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

// Low byte first: 80 04 is 0x0480, 1152. The caller must have checked that both bytes are there.
std::uint32_t le16(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8);
}

// Each byte is widened before its shift, because a plain p[3] would become an int and shifting it
// by 24 could reach the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// The letter is the third byte of the command. The size counts the leading 1B 69 too, so parseAt
// can compare it directly with the bytes at hand.
struct EscCommand {
    std::uint8_t letter;
    CommandKind kind;
    std::size_t size;
};

// Commands that begin with 1B 69 and their whole sizes.
constexpr EscCommand kEscCommands[] = {
    {0x53, CommandKind::StatusRequest, 3}, {0x4D, CommandKind::Mode, 4},
    {0x41, CommandKind::CutLabel, 4},      {0x64, CommandKind::SetMargin, 5},
    {0x4B, CommandKind::ExtMode, 4},       {0x7A, CommandKind::PrintInfoRV, 13},
    {0x63, CommandKind::PrintInfoLX, 8},   {0x4A, CommandKind::PrintMode, 4},
    {0x42, CommandKind::SetBps, 5},        {0x61, CommandKind::ChangeMode, 4},
};

}  // namespace

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new kind without a name; such a value gives "?". The result is a string literal and is never
// freed.
const char* commandName(CommandKind kind) {
    switch (kind) {
        case CommandKind::Announcement:
            return "announcement";
        case CommandKind::Invalid:
            return "cmdInvalid";
        case CommandKind::Print:
            return "cmdPrint";
        case CommandKind::PrintFeeding:
            return "cmdPrintFeeding";
        case CommandKind::Initialize:
            return "cmdInitialize";
        case CommandKind::StatusRequest:
            return "cmdStatusRequest";
        case CommandKind::Mode:
            return "cmdMode";
        case CommandKind::CutLabel:
            return "cmdCutLabel";
        case CommandKind::SetMargin:
            return "cmdSetMargin";
        case CommandKind::ExtMode:
            return "cmdExtMode";
        case CommandKind::PrintInfoRV:
            return "cmdPrintInfoRV";
        case CommandKind::PrintInfoLX:
            return "cmdPrintInfoLX";
        case CommandKind::PrintMode:
            return "cmdPrintMode";
        case CommandKind::RasterDCL:
            return "cmdRasterDCL";
        case CommandKind::RasterMonochrome:
            return "cmdRasterMonochrome";
        case CommandKind::SetBps:
            return "cmdSetBps";
        case CommandKind::ChangeMode:
            return "cmdChangeMode";
        case CommandKind::CompressionMode:
            return "cmdCompressionMode";
        case CommandKind::ZeroRaster:
            return "cmdZeroRaster";
    }
    return "?";
}

// Sets a state that nothing resets: feed and finish return false from then on. The constant false
// result lets finish return this call directly.
bool CommandParser::fail(std::uint64_t offset, std::string message) {
    failed_ = true;
    error_ = {offset, std::move(message)};
    return false;
}

// Turns the counted zeros into one command, however many feeds they spanned. It runs before the
// next non-zero byte is parsed and again in finish, so the run stays ahead of what follows it in
// the stream. Resetting the count keeps a re-parsed command from handing out the same run twice.
void CommandParser::flushNullRun(std::vector<Command>& out) {
    if (nullRun_ == 0) {
        return;
    }
    Command cmd;
    cmd.kind = CommandKind::Invalid;
    cmd.offset = nullRunOffset_;
    cmd.size = nullRun_;
    // The value field has 32 bits and stops at UINT32_MAX; cmd.size keeps the full count.
    cmd.value = static_cast<std::uint32_t>(nullRun_ > UINT32_MAX ? UINT32_MAX : nullRun_);
    out.push_back(std::move(cmd));
    nullRun_ = 0;
}

// Parses the command that starts at pending_[pos] (never a 00 byte). On
// NeedMore, cmd.kind and cmd.size say what is awaited (size 0 while the
// command is not known yet).
CommandParser::Step CommandParser::parseAt(std::size_t pos, Command& cmd) {
    const std::uint8_t* p = pending_.data() + pos;
    const std::size_t avail = pending_.size() - pos;
    const std::uint64_t off = pendingOffset_ + pos;
    cmd.offset = off;
    cmd.size = 0;
    // Sets kind and size before it compares, so that even a NeedMore result tells finish which
    // command was cut and how long it is.
    auto simple = [&](CommandKind kind, std::size_t size) {
        cmd.kind = kind;
        cmd.size = size;
        return avail < size ? Step::NeedMore : Step::Complete;
    };
    auto invalid = [&](std::uint64_t at, std::string message) {
        fail(at, std::move(message));
        return Step::Invalid;
    };

    // The back-channel announcement can only be the very first thing.
    if (off == 0 && p[0] == kAnnouncementKind) {
        // The offset is 0 only if nothing came before, not even a 00 byte. Anywhere else a byte of
        // 32 ends in the switch below as an unknown command.
        cmd.kind = CommandKind::Announcement;
        // The size stays 0 here, as the path length is not known yet; finish then names the record
        // without a byte count.
        if (avail < kAnnouncementHeader) {
            return Step::NeedMore;
        }
        // The first byte matched already, but the whole field must be 32: 20 01 00 00 reads as 288
        // and is refused.
        const std::uint32_t kind = le32(p);
        if (kind != kAnnouncementKind) {
            return invalid(
                off, "back-channel announcement of kind " + std::to_string(kind) + ", not 32");
        }
        const std::uint32_t length = le32(p + 4);
        // Checked as soon as the header is in. Otherwise a wrong length could keep the parser
        // waiting for up to 4 GiB of path.
        if (length == 0 || length > kAnnouncementMaxPath) {
            // Shown as a signed number, so FF FF FF FF appears as -1.
            return invalid(off + 4, "back-channel announcement with a path length of " +
                                        std::to_string(static_cast<std::int32_t>(length)));
        }
        cmd.size = kAnnouncementHeader + length;
        if (avail < cmd.size) {
            return Step::NeedMore;
        }
        for (std::size_t i = 0; i < length; ++i) {
            if (p[kAnnouncementHeader + i] == 0) {
                return invalid(off + kAnnouncementHeader + i,
                               "zero byte inside the back-channel announcement's path");
            }
        }
        cmd.dataOffset = off + kAnnouncementHeader;
        cmd.data.assign(p + kAnnouncementHeader, p + cmd.size);
        return Step::Complete;
    }

    switch (p[0]) {
        case 0x0C:
            return simple(CommandKind::Print, 1);
        case 0x1A:
            return simple(CommandKind::PrintFeeding, 1);
        case 0x5A:
            return simple(CommandKind::ZeroRaster, 1);
        // The same byte after 1B 69 selects cmdMode; here it stands at the start of a command and
        // takes one parameter byte.
        case 0x4D: {
            if (simple(CommandKind::CompressionMode, 2) == Step::NeedMore) {
                return Step::NeedMore;
            }
            if (p[1] != 0x00 && p[1] != 0x02) {
                return invalid(off + 1, "cmdCompressionMode with " + hexByte(p[1]) +
                                            " (only 00 off or 02 PackBits)");
            }
            cmd.value = p[1];
            return Step::Complete;
        }
        case 0x47: {
            cmd.kind = CommandKind::RasterMonochrome;
            if (avail < 3) {
                return Step::NeedMore;
            }
            // 47 03 00 announces three data bytes and makes a command of six. A length of 0 is
            // accepted and leaves the data empty.
            const std::uint32_t length = le16(p + 1);
            cmd.size = 3 + std::size_t{length};
            if (avail < cmd.size) {
                return Step::NeedMore;
            }
            cmd.dataOffset = off + 3;
            cmd.data.assign(p + 3, p + cmd.size);
            return Step::Complete;
        }
        case 0x67: {
            cmd.kind = CommandKind::RasterDCL;
            if (avail < 3) {
                return Step::NeedMore;
            }
            const std::uint8_t divide = p[1];
            const std::uint8_t length = p[2];
            // The blank marker has to be tested before the split check, which would refuse FF for
            // its count of 15.
            if (divide == kBlankDivide) {
                if (length != 0) {
                    return invalid(off + 2, "blank cmdRasterDCL line (divide byte FF) with " +
                                                std::to_string(length) + " data bytes");
                }
            } else {
                // The low four bits hold the split count and the high four bits the mask of
                // splits. 32 passes, as mask 0011 has two bits set; 31 is refused, and 00 means no
                // split. A bad byte is reported without waiting for the data.
                const unsigned splits = divide & 0x0Fu;
                const unsigned mask = divide >> 4;
                if (splits > 4 || static_cast<unsigned>(std::popcount(mask)) != splits) {
                    return invalid(off + 1, "cmdRasterDCL divide byte " + hexByte(divide) +
                                                ": its split count is not the number of its "
                                                "split bits");
                }
            }
            cmd.divide = divide;
            cmd.size = 3 + std::size_t{length};
            if (avail < cmd.size) {
                return Step::NeedMore;
            }
            cmd.dataOffset = off + 3;
            cmd.data.assign(p + 3, p + cmd.size);
            return Step::Complete;
        }
        case kEsc:
            break;
        default:
            return invalid(off, "unknown command byte " + hexByte(p[0]));
    }

    // Escape sequences.
    if (avail < 2) {
        // Kind and size still have their starting values here, which finish recognises by the size
        // of 0.
        return Step::NeedMore;
    }
    if (p[1] == 0x40) {
        return simple(CommandKind::Initialize, 2);
    }
    if (p[1] != 0x69) {
        return invalid(off, "unknown command 1B " + hexByte(p[1]));
    }
    if (avail < 3) {
        return Step::NeedMore;
    }
    const EscCommand* found = nullptr;
    // No letter occurs twice in the table, so going on after a match cannot change the result.
    for (const EscCommand& e : kEscCommands) {
        if (e.letter == p[2]) {
            found = &e;
        }
    }
    if (found == nullptr) {
        return invalid(off, "unknown command 1B 69 " + hexByte(p[2]));
    }
    // From here on the whole command is in the buffer, so the fixed indexes below stay inside it;
    // the highest, p[12], is the last byte of the 13-byte cmdPrintInfoRV.
    if (simple(found->kind, found->size) == Step::NeedMore) {
        return Step::NeedMore;
    }

    // cmdMode, cmdCutLabel and cmdExtMode accept every byte value. cmdStatusRequest has no
    // parameter and takes the default branch.
    switch (found->kind) {
        case CommandKind::Mode:
        case CommandKind::CutLabel:
        case CommandKind::ExtMode:
            cmd.value = p[3];
            break;
        case CommandKind::SetMargin:
            cmd.value = le16(p + 3);
            break;
        case CommandKind::PrintMode:
            if (p[3] > 1) {
                return invalid(off + 3, "cmdPrintMode with " + hexByte(p[3]) + " (only 00 or 01)");
            }
            cmd.value = p[3];
            break;
        case CommandKind::ChangeMode:
            if (p[3] != 0x00 && p[3] != 0x01 && p[3] != 0x03) {
                return invalid(off + 3,
                               "cmdChangeMode with " + hexByte(p[3]) + " (only 00, 01 or 03)");
            }
            cmd.value = p[3];
            break;
        case CommandKind::SetBps:
            cmd.value = le16(p + 3);
            // Tested after joining both bytes: 40 02 is 576 and passes. The error points at the
            // low byte even if the high one is wrong.
            if (cmd.value != 96 && cmd.value != 576 && cmd.value != 1152) {
                return invalid(off + 3, "cmdSetBps with " + std::to_string(cmd.value) +
                                            " (only 96, 576 or 1152)");
            }
            break;
        case CommandKind::PrintInfoLX:
            cmd.info.validFlags = p[3];
            cmd.info.mediaType = p[4];
            cmd.info.mediaWidth = p[5];
            cmd.info.mediaLength = p[6];
            cmd.info.halftone = p[7];
            if (p[7] > 1) {
                return invalid(
                    off + 7, "cmdPrintInfoLX halftone flag " + hexByte(p[7]) + " (only 00 or 01)");
            }
            break;
        case CommandKind::PrintInfoRV:
            cmd.info.validFlags = p[3];
            cmd.info.mediaType = p[4];
            cmd.info.mediaWidth = p[5];
            cmd.info.mediaLength = p[6];
            cmd.info.rasterLines = le32(p + 7);
            cmd.info.pageKind = p[11];
            if (p[11] > 1) {
                return invalid(off + 11, "cmdPrintInfoRV page kind " + hexByte(p[11]) +
                                             " (only 00 first page or 01)");
            }
            if (p[12] != 0) {
                return invalid(off + 12, "cmdPrintInfoRV ends with " + hexByte(p[12]) + ", not 00");
            }
            break;
        default:
            break;
    }
    return Step::Complete;
}

// Commands finished before a bad byte stay in out, even though the call returns false.
bool CommandParser::feed(std::span<const std::uint8_t> bytes, std::vector<Command>& out) {
    if (failed_) {
        return false;
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::size_t pos = 0;
    while (pos < pending_.size()) {
        if (pending_[pos] == 0) {
            // The offset is taken at the first zero only; a run carried over from an earlier feed
            // keeps its start.
            if (nullRun_ == 0) {
                nullRunOffset_ = pendingOffset_ + pos;
            }
            while (pos < pending_.size() && pending_[pos] == 0) {
                ++nullRun_;
                ++pos;
            }
            continue;
        }
        flushNullRun(out);
        Command cmd;
        const Step step = parseAt(pos, cmd);
        // pos stays on the first byte of the unfinished command, so the erase below keeps that
        // command whole.
        if (step == Step::NeedMore) {
            break;
        }
        if (step == Step::Invalid) {
            return false;
        }
        pos += cmd.size;
        out.push_back(std::move(cmd));
    }
    // After 0C 0C 1B 69 the two print commands are erased, 1B 69 stays and pendingOffset_ grows by
    // 2.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
    pendingOffset_ += pos;
    return true;
}

bool CommandParser::finish(std::vector<Command>& out) {
    if (failed_) {
        return false;
    }
    flushNullRun(out);
    if (pending_.empty()) {
        return true;
    }
    Command cmd;
    // The leftover starts with the command at which feed ran out of bytes. It is parsed again only
    // to learn its kind and size.
    parseAt(0, cmd);
    if (failed_) {
        return false;
    }
    // A size of 0 alone does not mean an unknown command: a raster command cut inside its header
    // has a kind already and is named by it.
    std::string what = cmd.size == 0 && pending_[0] == kEsc ? std::string("an escape sequence")
                                                            : std::string(commandName(cmd.kind));
    std::string message = "stream ends inside " + what;
    // 1B 69 4D gives "stream ends inside cmdMode: it takes 4 bytes, only 3 are there".
    if (cmd.size != 0) {
        message += ": it takes " + std::to_string(cmd.size) + " bytes, only " +
                   std::to_string(pending_.size()) + " are there";
    }
    // The error offset is that of the command's first byte, not the end of the stream.
    return fail(pendingOffset_, message);
}

}  // namespace vldecode
