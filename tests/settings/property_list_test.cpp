/*
 * Checks the way from the bytes of a property list to the values in it, and the text helpers that
 * go with it. Lists are written as XML or as binary bytes, parsed into a tree, and their values
 * reached by key or index and read as data, text, flag or number. Those values belong to the tree,
 * so a test keeps the tree in a local for as long as it uses them. The string tests need no tree:
 * they cover UTF-8 validation, bounded copying, splitting and reading integers.
 */
#include "settings/property_list.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A literal becomes a view that ends before its first NUL, so bytes that contain zeros, as
// kBinaryDictA5 does, are written as a vector instead.
std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

vl::PlistTree parseXmlDict(const std::string& body) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\"><dict>" +
        body + "</dict></plist>\n";
    // Both the text and the bytes made from it are gone once this returns, so the tests also rely
    // on the tree holding its values without them.
    return vl::plistParse(bytesOf(xml));
}

// A binary property list written out by hand: the dictionary { "A" = 5 }.
const std::vector<std::uint8_t> kBinaryDictA5 = {
    'b',  'p',  'l',  'i', 's', 't', '0', '0',  // magic and version
    0xD1, 0x01, 0x02,                           // offset 8: dict, one pair, key obj 1, value obj 2
    0x51, 'A',                                  // offset 11: ASCII string "A"
    0x10, 0x05,                                 // offset 13: 1-byte integer 5
    0x08, 0x0B, 0x0D,                           // offset 15: offset table
    0,    0,    0,    0,   0,   0,   1,   1,    // trailer: 1-byte offsets and references
    0,    0,    0,    0,   0,   0,   0,   3,    // three objects
    0,    0,    0,    0,   0,   0,   0,   0,    // root is object 0
    0,    0,    0,    0,   0,   0,   0,   15,   // offset table starts at 15
};

TEST(PropertyList, ParsesXmlAndBinaryLists) {
    vl::PlistTree xml = parseXmlDict("<key>A</key><integer>5</integer>");
    ASSERT_TRUE(xml);
    vl::PlistTree binary = vl::plistParse(kBinaryDictA5);
    ASSERT_TRUE(binary);
    for (PlistRef root : {xml.get(), binary.get()}) {
        const PlistRef a = vl::plistDictValue(root, "A");
        ASSERT_NE(a, nullptr);
        std::array<std::byte, 8> value{};
        // The binary list stores 5 in a single byte, yet it is read as a 64-bit number like the
        // XML one, so one type and one 8-byte buffer serve both.
        ASSERT_TRUE(vl::plistNumberCopyValue(a, vl::kCFNumberSInt64Type, value));
        std::int64_t number = 0;
        // Copying the bytes avoids reading an int64_t through a buffer that need not be aligned
        // for one.
        std::memcpy(&number, value.data(), sizeof number);
        EXPECT_EQ(number, 5);
    }
}

TEST(PropertyList, RefusesBrokenListsWithAReason) {
    std::vector<std::uint8_t> badOffsets = kBinaryDictA5;
    // Byte 15 is the first entry of the offset table, the one that places the dictionary. 0xF0 is
    // 240, and the whole list has 50 bytes.
    badOffsets[15] = 0xF0;  // first object said to lie past the end of the data
    // The cut falls two bytes into the 32-byte trailer, which starts at byte 18.
    std::vector<std::uint8_t> cutBinary(kBinaryDictA5.begin(), kBinaryDictA5.begin() + 20);
    struct Case {
        const char* why;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"no bytes at all", {}},
        {"plain text", bytesOf("hello, printer")},
        {"XML cut inside the dictionary",
         bytesOf("<?xml version=\"1.0\"?><plist><dict><key>A</key>")},
        {"XML with mismatched tags",
         bytesOf("<plist><dict><key>A</key><integer>5</real></dict></plist>")},
        {"binary magic followed by garbage", bytesOf("bplist00\x01\x02\x03")},
        {"binary list cut short", cutBinary},
        {"binary object offset out of range", badOffsets},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(vl::plistParse(c.bytes, &error)) << c.why;
        // Any reason will do here; the wording is left open, but a refusal without one fails.
        EXPECT_FALSE(error.empty()) << c.why;
    }
}

TEST(PropertyList, LooksUpKeysExactlyAndBorrowsValues) {
    // The base64 texts decode to the bytes 00 01 02 and to the single byte FF.
    vl::PlistTree root = parseXmlDict(
        "<key>Papers</key><array><data>AAEC</data><data>/w==</data></array>"
        "<key>Flag</key><true/><key>Off</key><false/>"
        "<key>Name</key><string>cmdRaster</string>");
    ASSERT_TRUE(root);
    EXPECT_EQ(vl::plistDictValue(root.get(), "papers"), nullptr) << "keys are case-sensitive";
    EXPECT_EQ(vl::plistDictValue(root.get(), "Missing"), nullptr);
    // A null key or a null dictionary gives null, just as a missing key does.
    EXPECT_EQ(vl::plistDictValue(root.get(), nullptr), nullptr);
    EXPECT_EQ(vl::plistDictValue(nullptr, "Papers"), nullptr);

    const PlistRef papers = vl::plistDictValue(root.get(), "Papers");
    EXPECT_EQ(vl::plistDictValue(papers, "Papers"), nullptr) << "an array is no dictionary";
    ASSERT_EQ(vl::plistArrayCount(papers), 2u);
    EXPECT_EQ(vl::plistArrayElement(papers, 2), nullptr);
    // The span does not own its bytes, so root has to outlive it. It is copied into a vector for
    // the comparison because std::span has no ==.
    const std::span<const std::uint8_t> first = vl::plistData(vl::plistArrayElement(papers, 0));
    EXPECT_EQ(std::vector<std::uint8_t>(first.begin(), first.end()),
              (std::vector<std::uint8_t>{0x00, 0x01, 0x02}));
    EXPECT_EQ(vl::plistData(vl::plistArrayElement(papers, 1)).size(), 1u);
    EXPECT_TRUE(vl::plistData(papers).empty()) << "an array has no bytes";
    // Asking for the count of something that is no array gives 0, the same answer as for an empty
    // array.
    EXPECT_EQ(vl::plistArrayCount(vl::plistDictValue(root.get(), "Flag")), 0u);

    EXPECT_TRUE(vl::plistIsTrue(vl::plistDictValue(root.get(), "Flag")));
    EXPECT_FALSE(vl::plistIsTrue(vl::plistDictValue(root.get(), "Off")));
    EXPECT_FALSE(vl::plistIsTrue(vl::plistDictValue(root.get(), "Name")));

    const PlistRef name = vl::plistDictValue(root.get(), "Name");
    EXPECT_EQ(vl::plistString(name), std::optional<std::string_view>("cmdRaster"));
    EXPECT_TRUE(vl::plistStringEquals(name, "cmdRaster"));
    EXPECT_FALSE(vl::plistStringEquals(name, "cmdraster"));
    EXPECT_FALSE(vl::plistStringEquals(name, "cmdRaster2"));
    // The wrong kind of value gives nullopt, which stays distinct from an empty string.
    EXPECT_FALSE(vl::plistString(papers).has_value());
}

TEST(PropertyList, NumbersReportCoreFoundationTypesAndSizes) {
    vl::PlistTree root = parseXmlDict(
        "<key>Int</key><integer>-1</integer><key>Real</key><real>2.5</real>"
        "<key>Bool</key><true/><key>Text</key><string>7</string>");
    ASSERT_TRUE(root);
    struct Case {
        const char* why;
        const char* key;
        std::int32_t type;
        std::size_t size;
    };
    // Type 0 together with size 0 is the answer for a value that is no number, even for a string
    // of digits.
    const Case cases[] = {
        {"an XML integer is a 64-bit signed number", "Int", vl::kCFNumberSInt64Type, 8},
        {"an XML real is a 64-bit float", "Real", vl::kCFNumberFloat64Type, 8},
        {"a boolean is no number", "Bool", 0, 0},
        {"a string is no number", "Text", 0, 0},
    };
    for (const Case& c : cases) {
        const PlistRef value = vl::plistDictValue(root.get(), c.key);
        EXPECT_EQ(vl::plistNumberType(value), c.type) << c.why;
        EXPECT_EQ(vl::plistNumberByteSize(value), c.size) << c.why;
    }

    std::array<std::byte, 8> out{};
    std::int64_t integer = 0;
    ASSERT_TRUE(vl::plistNumberCopyValue(vl::plistDictValue(root.get(), "Int"),
                                         vl::kCFNumberSInt64Type, out));
    std::memcpy(&integer, out.data(), sizeof integer);
    EXPECT_EQ(integer, -1);
    double real = 0;
    ASSERT_TRUE(vl::plistNumberCopyValue(vl::plistDictValue(root.get(), "Real"),
                                         vl::kCFNumberFloat64Type, out));
    std::memcpy(&real, out.data(), sizeof real);
    // 2.5 is exact in binary floating point, so plain equality holds.
    EXPECT_EQ(real, 2.5);

    std::array<std::byte, 8> untouched{};
    // The fill pattern makes a partial write visible. One comparison at the end covers both
    // refusals: a type other than the stored one, and 4 bytes of room for a number of 8.
    untouched.fill(std::byte{0x5A});
    const std::array<std::byte, 8> before = untouched;
    EXPECT_FALSE(vl::plistNumberCopyValue(vl::plistDictValue(root.get(), "Int"),
                                          vl::kCFNumberFloat64Type, untouched))
        << "only the stored type is copied";
    EXPECT_FALSE(vl::plistNumberCopyValue(vl::plistDictValue(root.get(), "Int"),
                                          vl::kCFNumberSInt64Type,
                                          std::span<std::byte>(untouched).first(4)))
        << "a short buffer is refused";
    EXPECT_EQ(untouched, before);
}

TEST(PropertyListStrings, MakesTextOnlyFromValidUtf8) {
    struct Case {
        const char* why;
        std::string bytes;
        bool valid;
    };
    // The refused forms would decode as follows: C0 80 to 0 in two bytes where one is enough, ED
    // A0 80 to U+D800, F4 90 80 80 to U+110000, while E2 82 lacks its third byte. The e after \x9F
    // is written as \x65 because a hex escape takes in every hex digit that follows it.
    const Case cases[] = {
        {"plain ASCII", "de_DE.UTF-8", true},
        {"two- and three-byte forms", "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC", true},
        {"a four-byte form", "\xF0\x9F\x96\xA8", true},
        {"a stray continuation byte", "a\x80z", false},
        {"a byte that never starts a character", "\xFF", false},
        {"an overlong NUL", "\xC0\x80", false},
        {"a UTF-16 surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"a character cut short", "\xE2\x82", false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> text = vl::makeUtf8String(c.bytes);
        EXPECT_EQ(text.has_value(), c.valid) << c.why;
        if (text) {
            // Valid text comes back byte for byte, with no normalization.
            EXPECT_EQ(*text, c.bytes) << c.why;
        }
    }
}

TEST(PropertyListStrings, CopiesIntoABufferOnlyWhenTheTextAndItsNulFit) {
    std::array<char, 6> buffer{};
    buffer.fill('#');
    EXPECT_TRUE(vl::copyUtf8("Wide5", buffer)) << "five characters and the NUL fill six";
    EXPECT_STREQ(buffer.data(), "Wide5");
    // The buffer still holds "Wide5" from the copy before, so the empty text found afterwards
    // shows that the failed copy itself put a NUL at the front.
    EXPECT_FALSE(vl::copyUtf8("Wider6", buffer)) << "six characters leave no room for the NUL";
    EXPECT_STREQ(buffer.data(), "") << "a failed copy leaves no stale text behind";
    EXPECT_FALSE(vl::copyUtf8("", std::span<char>())) << "an empty buffer holds nothing";
}

TEST(PropertyListStrings, SplitsAtEverySeparator) {
    using Pieces = std::vector<std::string_view>;
    struct Case {
        const char* why;
        std::string_view text;
        Pieces pieces;
    };
    // The number of pieces is one more than the number of separators, so "1..2" with two gives
    // three, and the empty text with none gives one. Empty pieces are kept, which preserves the
    // position of the others.
    const Case cases[] = {
        {"three components", "1.4.3", {"1", "4", "3"}},
        {"no separator gives the whole text", "2", {"2"}},
        {"the empty text is one empty piece", "", {""}},
        {"separators at the ends give empty pieces", ".1.", {"", "1", ""}},
        {"adjacent separators give an empty piece", "1..2", {"1", "", "2"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vl::splitString(c.text, "."), c.pieces) << c.why;
    }
    // The separator is matched as a whole: splitting at each colon would give an empty piece in
    // the middle. The parentheses keep the macro from taking the comma in the braces as one
    // between its arguments.
    EXPECT_EQ(vl::splitString("a::b", "::"), (Pieces{"a", "b"})) << "longer separators";
}

TEST(PropertyListStrings, ReadsTheIntegerAtTheStart) {
    struct Case {
        const char* why;
        std::string_view text;
        std::int32_t value;
    };
    // Reading stops at the first character that is no digit, so "10beta" gives 10. Text without
    // digits gives 0, which a caller cannot tell from a written 0. Values out of range are held at
    // the nearest bound instead of wrapping: 99999999999 gives 2147483647.
    const Case cases[] = {
        {"digits", "42", 42},
        {"digits followed by text", "10beta", 10},
        {"leading blanks are skipped", " \t7", 7},
        {"a minus sign", "-12", -12},
        {"a plus sign", "+3", 3},
        {"no digits", "x", 0},
        {"a sign alone", "-", 0},
        {"the empty text", "", 0},
        {"leading zeros", "007", 7},
        {"the largest 32-bit value", "2147483647", INT32_MAX},
        {"the smallest 32-bit value", "-2147483648", INT32_MIN},
        {"beyond 32 bits holds at the largest value", "99999999999", INT32_MAX},
        {"below 32 bits holds at the smallest value", "-99999999999", INT32_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vl::stringIntValue(c.text), c.value) << c.why;
    }
}

}  // namespace
