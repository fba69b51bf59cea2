// Fuzz target: vldecode's stream parser and page decoder. A stream decoded
// whole must decode the same when its bytes arrive in pieces of any size:
// the same verdict at the same byte, the same pages with the same rows. The
// listing and the summary are made from it as vldecode prints them.
// One difference is by design: only the whole stream gives blank-only pages
// at its start the line length of the first page that has one, so only it
// refuses such a page that this length makes too large.
//
// Input: a set-up byte (bit 0 PackBits from the start; bits 1-2 the head's
// pins: none, 128, 32 or 720; bits 3-4 the line length: learnt, 4, 16 or 90
// bytes), a byte that seeds the piece sizes, then the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/harness.h"
#include "vldecode/report.h"
#include "vldecode/stream_decoder.h"

namespace {

constexpr std::uint32_t kPins[] = {0, 128, 32, 720};
constexpr std::uint32_t kLineBytes[] = {0, 4, 16, 90};

void expect(bool holds, const std::string& what) {
    if (!holds) {
        vlfuzz::fail(what);
    }
}

// Whether the whole stream was refused for a blank-only page at the stream's
// start that the first line length makes too large, as decoded in pieces:
// the last such page before the first page with a line length is at the
// offset of the error, and the pages before it are as whole.
bool refusedForBlankPageAtNextLength(const vldecode::DecodedStream& whole,
                                     const std::vector<vldecode::Page>& pages) {
    const auto first = std::find_if(pages.begin(), pages.end(),
                                    [](const vldecode::Page& page) { return page.lineBytes != 0; });
    if (first == pages.end()) {
        return false;
    }
    const auto tooLarge = [&](const vldecode::Page& page) {
        return std::uint64_t{first->lineBytes} * page.lines() > vldecode::kMaxPageBytes;
    };
    const auto refused = std::find_if(std::make_reverse_iterator(first), pages.rend(), tooLarge);
    if (refused == pages.rend() || refused->offset != whole.error.offset ||
        whole.pages.size() != static_cast<std::size_t>(pages.rend() - refused - 1)) {
        return false;
    }
    for (std::size_t i = 0; i < whole.pages.size(); ++i) {
        if (whole.pages[i].rows != pages[i].rows || whole.pages[i].offset != pages[i].offset) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vlfuzz::ByteReader in({data, size});
    const std::uint8_t setup = in.byte();
    std::minstd_rand pieces(in.byte() + 1u);
    const std::span<const std::uint8_t> stream = in.rest();
    vldecode::DecodeOptions options;
    options.compressed = (setup & 1) != 0;
    options.pinCount = kPins[(setup >> 1) & 3];
    options.lineBytes = kLineBytes[(setup >> 3) & 3];

    const vldecode::DecodedStream whole = vldecode::decodeStream(
        stream, options, [](const vldecode::Command& cmd, const vldecode::Page* page) {
            expect(!vldecode::describeCommand(cmd, page).empty(), "an empty listing line");
        });
    if (whole.ok) {
        expect(!vldecode::formatSummary(whole).empty(), "an empty summary");
    }

    vldecode::StreamDecoder decoder(options);
    std::vector<vldecode::Page> pages;
    decoder.onPage([&](const vldecode::Page& page) { pages.push_back(page); });
    bool ok = true;
    for (std::size_t at = 0; at < stream.size() && ok;) {
        const std::size_t piece = std::min<std::size_t>(1 + pieces() % 64, stream.size() - at);
        ok = decoder.feed(stream.subspan(at, piece));
        at += piece;
    }
    ok = ok && decoder.finish();

    if (ok && !whole.ok && refusedForBlankPageAtNextLength(whole, pages)) {
        return 0;
    }
    expect(ok == whole.ok, "the verdict depends on how the bytes arrive");
    if (!ok) {
        expect(decoder.error().offset == whole.error.offset &&
                   decoder.error().message == whole.error.message,
               "in pieces: byte " + std::to_string(decoder.error().offset) + " " +
                   decoder.error().message + "; whole: byte " + std::to_string(whole.error.offset) +
                   " " + whole.error.message);
        return 0;
    }
    const vldecode::StreamTotals& a = decoder.totals();
    const vldecode::StreamTotals& b = whole.totals;
    expect(a.bytes == b.bytes && a.nullRuns == b.nullRuns && a.nullBytes == b.nullBytes &&
               a.initializes == b.initializes && a.statusRequests == b.statusRequests &&
               a.printedPages == b.printedPages && a.discardedPages == b.discardedPages &&
               a.announcementPath == b.announcementPath,
           "the totals depend on how the bytes arrive");
    expect(pages.size() == whole.pages.size(), "the pages depend on how the bytes arrive");
    for (std::size_t i = 0; i < pages.size(); ++i) {
        expect(pages[i].rows == whole.pages[i].rows && pages[i].offset == whole.pages[i].offset &&
                   pages[i].printed == whole.pages[i].printed,
               "page " + std::to_string(i + 1) + " depends on how the bytes arrive");
    }
    return 0;
}
