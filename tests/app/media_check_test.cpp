// The app's look at the printer's replies before its job's filter gets them:
// which bytes go on when, and which reply decides whether the loaded medium
// is the job's.
#include "media_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_printer.h"

namespace {

using Bytes = vltest::ReplyBytes;
using vlapp::MediaCheck;
using vltest::bytesOf;
using vltest::head;
using vltest::join;

// The job's medium is 62 mm wide; a reply with no medium tells nothing.
std::optional<bool> jobFits(const DeviceStatus& reply) {
    if (reply.mediaWidth == 0) {
        return std::nullopt;
    }
    return reply.mediaWidth == 62;
}

Bytes tail(const Bytes& reply, std::size_t from) {
    return Bytes(reply.begin() + static_cast<std::ptrdiff_t>(from), reply.end());
}

TEST(AppMediaCheck, PassesEveryByteInOrderAndTheNewestReplyDecides) {
    const Bytes fits = bytesOf(vltest::requestReply(10, 62));
    const Bytes other = bytesOf(vltest::requestReply(11, 29, 90));
    const Bytes none = bytesOf(vltest::requestReply(0, 0));
    const Bytes noise = {0x01, 0x80, 0x21, 0x7F};
    // The reply mark and length again inside a reply (error bits 0x80, 0x20).
    DeviceStatus inner = vltest::errorReply(0x80, 0x20);
    inner.mediaWidth = 62;
    const Bytes markInside = bytesOf(inner);
    const Bytes quiet;
    using V = MediaCheck::Verdict;
    struct Case {
        const char* why;
        std::vector<Bytes> reads;         // an empty read: the line stayed quiet
        std::vector<std::size_t> passed;  // bytes gone on after each read, in all
        V verdict;
    };
    const Case cases[] = {
        {"a reply of the job's medium lets everything through",
         {fits, head(other, 7)},
         {32, 39},
         V::Fits},
        {"a reply split across reads waits until it is whole",
         {head(fits, 1), head(tail(fits, 1), 20), tail(fits, 21)},
         {0, 0, 32},
         V::Fits},
        {"noise before a reply goes on at once",
         {join({noise, head(fits, 10)}), tail(fits, 10)},
         {4, 36},
         V::Fits},
        {"the bytes before a reply of other media go on, it and all after never",
         {join({noise, other, head(fits, 5)}), fits},
         {4, 4},
         V::Refused},
        {"a stale reply of other media, then the current one",
         {join({other, fits})},
         {64},
         V::Fits},
        {"a stale reply of the job's medium, then the current one of other media",
         {join({fits, other})},
         {32},
         V::Refused},
        {"a reply that tells no medium goes on, and the next decides",
         {none, fits},
         {32, 64},
         V::Fits},
        {"a fragment the line leaves unfinished goes on when it goes quiet",
         {head(other, 16), quiet, fits},
         {0, 16, 48},
         V::Fits},
        {"a fragment of other media that the next reply cuts short is not judged",
         {join({head(other, 16), fits})},
         {48},
         V::Fits},
        {"a reply with its mark inside waits for what follows",
         {markInside, quiet},
         {0, 32},
         V::Fits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        MediaCheck check(jobFits);
        Bytes read, passed;
        std::vector<std::size_t> counts;
        for (const Bytes& bytes : c.reads) {
            read.insert(read.end(), bytes.begin(), bytes.end());
            const Bytes out = check.add(bytes, bytes.empty());
            passed.insert(passed.end(), out.begin(), out.end());
            counts.push_back(passed.size());
        }
        EXPECT_EQ(counts, c.passed);
        EXPECT_EQ(passed, head(read, passed.size()));
        EXPECT_EQ(check.verdict(), c.verdict);
    }
}

// The reply that decided is the one the job's message and the printer's
// ready media are made from: for a refused job, the current reply.
TEST(AppMediaCheck, TheDecidingReplyIsTheNewest) {
    DeviceStatus stale = vltest::requestReply(11, 62, 29);
    DeviceStatus current = vltest::requestReply(11, 29, 90);
    MediaCheck check(
        [](const DeviceStatus& r) { return std::optional<bool>(r.mediaLength == 29); });
    check.add(join({bytesOf(stale), bytesOf(current)}), false);
    ASSERT_EQ(check.verdict(), MediaCheck::Verdict::Refused);
    EXPECT_EQ(check.decidingReply().mediaWidth, 29);
    EXPECT_TRUE(check.add(bytesOf(stale), false).empty());
}

}  // namespace
