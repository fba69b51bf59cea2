// Property lists too deep or too large for the parser are refused from their
// bytes, before libplist (which recurses once per level and copies shared
// values out) sees them.
#include "settings/plist_nesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/property_list.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// An XML list of `levels` arrays, each inside the one before, around an
// integer.
Bytes xmlArrays(std::size_t levels) {
    return bytesOf("<?xml version=\"1.0\"?><plist>" + repeated("<array>", levels) +
                   "<integer>1</integer>" + repeated("</array>", levels) + "</plist>");
}

// A binary list of `levels` arrays, each referring `refs` times to the next,
// the last to an integer; with `loop` the last array refers to the first
// instead. Offsets and references are 4 bytes.
Bytes binaryArrays(std::size_t levels, unsigned refs, bool loop = false) {
    // The parts follow in file order: an 8-byte header, the arrays at 1 + 4 * refs bytes each, the
    // integer in 2, the offset table at 4 bytes an object, and a 32-byte trailer. binaryArrays(3,
    // 1) is 8 + 15 + 2 + 16 + 32 = 73 bytes.
    Bytes out = bytesOf("bplist00");
    // Most significant byte first, as the format wants: 300 in 4 bytes becomes 00 00 01 2C.
    const auto bigEndian = [&](std::uint64_t value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    };
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < levels; ++i) {
        offsets.push_back(out.size());
        // The high half of the marker says array and the low half holds the count, which works for
        // refs up to 14, as 15 announces a separate count. Two references give 0xA2.
        out.push_back(static_cast<std::uint8_t>(0xA0 | refs));
        for (unsigned r = 0; r < refs; ++r) {
            // Of 3 arrays, object 2 refers to object 3, the integer, or with loop to object 0. The
            // integer is still written then, but no array refers to it.
            bigEndian(loop && i + 1 == levels ? 0 : i + 1, 4);
        }
    }
    offsets.push_back(out.size());
    out.insert(out.end(), {0x10, 0x01});
    const std::uint64_t table = out.size();
    for (const std::uint64_t offset : offsets) {
        bigEndian(offset, 4);
    }
    // The trailer: 6 zero bytes, the two widths, then the object count, the root's number 0 and
    // the table's position in 8 bytes each, 32 in all.
    out.insert(out.end(), 6, 0);
    out.insert(out.end(), {4, 4});
    bigEndian(offsets.size(), 8);
    bigEndian(0, 8);
    bigEndian(table, 8);
    return out;
}

TEST(PlistShape, CountsNestingAndValuesFromTheBytes) {
    struct Case {
        const char* why;
        Bytes bytes;
        std::optional<vl::PlistShape> shape;
    };
    constexpr std::size_t kPast = vl::kMaxPlistNesting + 1;
    Bytes outOfRange = binaryArrays(3, 1);
    // Counting back over the 32-byte trailer and the last 4-byte entry lands on the top byte of
    // the integer's offset: 23 becomes 0xF0000017 in a list of 73 bytes.
    outOfRange[outOfRange.size() - 32 - 4] = 0xF0;  // the integer said to lie past the table
    const Case cases[] = {
        {"XML at the limit", xmlArrays(64), vl::PlistShape{64, 0}},
        {"XML one level past it", xmlArrays(65), vl::PlistShape{kPast, 0}},
        {"XML a hundred thousand levels deep: counted only to past the limit", xmlArrays(100000),
         vl::PlistShape{kPast, 0}},
        {"tags in comments and CDATA, and empty containers, add no level",
         bytesOf("<plist><dict><!-- <array><array> --><key>A</key>"
                 "<string><![CDATA[<array><array>]]></string><array/><dict /></dict></plist>"),
         vl::PlistShape{1, 0}},
        {"binary at the limit: 64 arrays and an integer", binaryArrays(64, 1),
         vl::PlistShape{64, 65}},
        {"binary a hundred thousand levels deep", binaryArrays(100000, 1),
         vl::PlistShape{kPast, 0}},
        {"binary arrays that refer twice to the next: few bytes, 2^41 values", binaryArrays(40, 2),
         vl::PlistShape{40, vl::kMaxPlistValues + 1}},
        {"binary array that holds itself", binaryArrays(3, 1, true), std::nullopt},
        {"binary object offset out of range", outOfRange, std::nullopt},
        {"binary trailer cut off", bytesOf("bplist00\xA0"), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<vl::PlistShape> shape = vl::plistShape(c.bytes, vl::kMaxPlistNesting);
        ASSERT_EQ(shape.has_value(), c.shape.has_value()) << c.why;
        if (shape) {
            EXPECT_EQ(shape->nesting, c.shape->nesting) << c.why;
            // Past the limit the number of values is not compared; the 0 in those cases is a
            // filler. Within it a shared object counts once per reference: 40 arrays of 2
            // references make 2^41 - 1 values, reported as one more than the maximum.
            if (shape->nesting <= vl::kMaxPlistNesting) {
                EXPECT_EQ(shape->values, c.shape->values) << c.why;
            }
        }
    }
}

TEST(PlistShape, TheParserNeverSeesAListTooDeepOrTooLarge) {
    struct Case {
        const char* why;
        Bytes bytes;
        const char* error;  // empty: parsed
    };
    const Case cases[] = {
        {"XML at the limit is parsed", xmlArrays(64), ""},
        {"binary at the limit is parsed", binaryArrays(64, 1), ""},
        {"XML a hundred thousand levels deep", xmlArrays(100000), "property list nested too deep"},
        {"binary a hundred thousand levels deep", binaryArrays(100000, 1),
         "property list nested too deep"},
        {"binary that makes 2^41 values", binaryArrays(40, 2),
         "property list makes too many values"},
        {"binary array that holds itself", binaryArrays(3, 1, true), "not a property list"},
    };
    for (const Case& c : cases) {
        std::string error;
        const vl::PlistTree tree = vl::plistParse(c.bytes, &error);
        // The error text starts empty for each case, so a parsed list must leave it empty and a
        // refused one must give the exact reason.
        EXPECT_EQ(static_cast<bool>(tree), std::string(c.error).empty()) << c.why;
        EXPECT_EQ(error, c.error) << c.why;
    }
}

}  // namespace
