#include "status/reply_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/fake_printer.h"

namespace {

using Bytes = vltest::ReplyBytes;
using vltest::bytesOf;
using vltest::head;
using vltest::join;

// A reply told apart from the others by its media width.
Bytes numbered(std::uint8_t n) {
    return bytesOf(vltest::requestReply(10, n));
}

// A reply with the two header bytes again inside it (error bits 0x80 and
// 0x20): it must not be taken for a fragment.
Bytes markInside() {
    return bytesOf(vltest::errorReply(0x80, 0x20));
}

// Feeds `chunks` one after another (an empty chunk stands for a quiet line)
// and returns the media widths (byte 10) of the replies taken, or 'M' for a
// reply with a mark inside.
std::string play(const std::vector<Bytes>& chunks) {
    vl::ReplyStream stream;
    std::string taken;
    DeviceStatus reply;
    for (const Bytes& chunk : chunks) {
        if (chunk.empty()) {
            stream.quiet();
        } else {
            stream.add(chunk);
        }
        while (stream.take(reply)) {
            taken += reply.errorInfo1 == 0x80 ? 'M' : static_cast<char>('0' + reply.mediaWidth);
        }
    }
    return taken;
}

TEST(ReplyStream, FramesRepliesOnTheMarkAndLength) {
    const Bytes a = numbered(1);
    const Bytes b = numbered(2);
    const Bytes c = numbered(3);
    const Bytes m = markInside();
    const Bytes quiet;
    struct Case {
        const char* why;
        std::vector<Bytes> chunks;
        std::string expected;
    };
    const Case cases[] = {
        {"whole replies, one a read", {a, b}, "12"},
        {"three replies joined in one read", {join({a, b, c})}, "123"},
        {"a reply split in two reads", {head(a, 5), Bytes(a.begin() + 5, a.end())}, "1"},
        {"split after its mark byte alone", {head(a, 1), Bytes(a.begin() + 1, a.end()), b}, "12"},
        {"a 16-byte fragment, then a whole reply in the same read", {join({head(a, 16), b})}, "2"},
        {"a fragment, then the next reply split across reads",
         {join({head(a, 16), head(b, 20)}), Bytes(b.begin() + 20, b.end()), c},
         "23"},
        {"noise before a reply", {join({Bytes{1, 2, 0x80, 3}, a})}, "1"},
        {"32 bytes of noise", {Bytes(32, 0xFF), a}, "1"},
        {"a mark without its length byte is noise", {join({Bytes{0x80, 0x21}, a})}, "1"},
        {"a fragment dropped when the line goes quiet", {head(a, 16), quiet, b}, "2"},
        {"a reply with the header inside, followed by another", {join({m, a})}, "M1"},
        {"a reply with the header inside, then quiet", {m, quiet}, "M"},
        {"a reply with the header inside waits for what follows", {m}, ""},
        {"a fragment, then a reply with the header inside", {join({head(a, 10), m}), quiet}, "M"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(play(c.chunks), c.expected) << c.why;
    }
}

// Whole replies and fragments, cut into reads anywhere and joined: every
// whole reply comes out once and in order, no fragment and no splice ever
// does. The seed is printed; VL_REPLY_STREAM_SEED replays one.
TEST(ReplyStream, AnySplitOfTheStreamGivesTheWholeRepliesInOrder) {
    const char* fixed = std::getenv("VL_REPLY_STREAM_SEED");
    const unsigned seed = fixed != nullptr ? static_cast<unsigned>(std::strtoul(fixed, nullptr, 10))
                                           : std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("VL_REPLY_STREAM_SEED=" + std::to_string(seed));
    for (int round = 0; round < 200; ++round) {
        Bytes stream;
        std::string expected;
        for (std::uint8_t n = 1; n <= 9; ++n) {
            const Bytes reply = numbered(n);
            if (random() % 3 == 0) {
                // A fragment of this reply, cut short on the wire; the whole
                // one follows.
                const Bytes part = head(reply, 1 + random() % 31);
                stream.insert(stream.end(), part.begin(), part.end());
            }
            stream.insert(stream.end(), reply.begin(), reply.end());
            expected += static_cast<char>('0' + n);
        }
        std::vector<Bytes> chunks;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t size = std::min<std::size_t>(1 + random() % 70, stream.size() - at);
            chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                stream.begin() + static_cast<std::ptrdiff_t>(at + size));
            at += size;
        }
        ASSERT_EQ(play(chunks), expected) << "round " << round;
    }
}

}  // namespace
