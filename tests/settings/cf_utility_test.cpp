/*
 * Checks the typed lookups in a property list dictionary, the helpers for version texts and the
 * loading of printerInfo.xml, each by a table of cases run through the function under test. The
 * lookup tests parse one shared XML body, keep the tree in a local variable and pass the reference
 * from get() to the lookups. Result code and output are compared separately, and the outputs start
 * at marker values, so that a call that must leave them alone can be told from one that wrote. The
 * loading tests write files of their own and expect a tree exactly when the result is OK.
 */
#include "settings/cf_utility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/support.h"

namespace {

// Callers assert on the returned tree before they use it, since a body that does not parse would
// otherwise make the lookups fail for the wrong reason. The body must hold complete pairs of key
// and value.
vl::PlistTree parseXmlDict(const std::string& body) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\"><dict>" +
        body + "</dict></plist>\n";
    // The parser takes bytes, so the text is copied without its terminating null.
    return vl::plistParse(std::vector<std::uint8_t>(xml.begin(), xml.end()));
}

// One dictionary holding a value of every kind the helpers meet.
const char* const kValues =
    "<key>Three hundred</key><integer>300</integer>"
    "<key>Minus one</key><integer>-1</integer>"
    "<key>Past 32 bits</key><integer>4294967303</integer>"
    "<key>Real</key><real>3.99</real>"
    "<key>Negative real</key><real>-2.7</real>"
    "<key>Real past 8 bits</key><real>300.5</real>"
    "<key>Huge real</key><real>1e300</real>"
    "<key>Zero</key><integer>0</integer>"
    "<key>True</key><true/>"
    "<key>False</key><false/>"
    "<key>One</key><integer>1</integer>"
    "<key>Text</key><string>12</string>"
    "<key>FQ_LUT</key><data>AAEC</data>"
    "<key>CommandList</key><array><string>cmdInvalid</string></array>";

// Both widths are read from the same stored value to show that narrowing drops the high bits and
// does not clamp: 300 is 0x12C, of which 8 bits keep 0x2C = 44. Reals lose their fraction first:
// -2.7 becomes -2, which is 0xFE = 254 in 8 bits.
TEST(CFUtilityNumbers, ConvertByStoredTypeAndKeepTheLowBits) {
    vl::PlistTree dict = parseXmlDict(kValues);
    ASSERT_TRUE(dict);
    struct Case {
        const char* why;
        const char* key;
        std::uint32_t as32;
        std::uint8_t as8;
    };
    const Case cases[] = {
        {"300 fits 32 bits; 8 bits keep 300 - 256 = 44", "Three hundred", 300, 44},
        {"-1 has every bit set", "Minus one", 4294967295u, 255},
        {"2^32 + 7 keeps 7 in both widths", "Past 32 bits", 7, 7},
        {"reals are truncated toward zero", "Real", 3, 3},
        {"negative reals too: -2 as unsigned", "Negative real", 4294967294u, 254},
        {"a real is truncated before it is cut", "Real past 8 bits", 300, 44},
        {"a real too large for the conversion gives the lowest value, whose low bits are 0",
         "Huge real", 0, 0},
        {"zero", "Zero", 0, 0},
    };
    for (const Case& c : cases) {
        // Neither marker is a value the table expects, so an output that was not written fails the
        // comparison.
        std::uint32_t value32 = 0xDEADBEEF;
        std::uint8_t value8 = 0xA5;
        EXPECT_EQ(CFUtility_DictGetUInt32(dict.get(), c.key, &value32), vl::kCFUtilityOk) << c.why;
        EXPECT_EQ(value32, c.as32) << c.why;
        EXPECT_EQ(CFUtility_DictGetUInt8(dict.get(), c.key, &value8), vl::kCFUtilityOk) << c.why;
        EXPECT_EQ(value8, c.as8) << c.why;
    }
}

// A caller may preload a default and ignore the result, which works only if a failed lookup writes
// nothing. Being present is not enough for a key either: its value must be stored as a number.
TEST(CFUtilityNumbers, FailWithoutTouchingTheOutput) {
    vl::PlistTree dict = parseXmlDict(kValues);
    ASSERT_TRUE(dict);
    struct Case {
        const char* why;
        PlistRef dict;
        const char* key;
    };
    const Case cases[] = {
        {"absent key", dict.get(), "RasterDataByte"},
        {"key differs only in case", dict.get(), "three hundred"},
        {"a string is no number", dict.get(), "Text"},
        {"a boolean is no number", dict.get(), "True"},
        {"data is no number", dict.get(), "FQ_LUT"},
        {"null dictionary", nullptr, "Zero"},
        {"null key", dict.get(), nullptr},
    };
    for (const Case& c : cases) {
        // These play a caller's defaults and must survive both failing calls.
        std::uint32_t value32 = 162;
        std::uint8_t value8 = 7;
        EXPECT_EQ(CFUtility_DictGetUInt32(c.dict, c.key, &value32), -1) << c.why;
        EXPECT_EQ(value32, 162u) << c.why;
        EXPECT_EQ(CFUtility_DictGetUInt8(c.dict, c.key, &value8), -1) << c.why;
        EXPECT_EQ(value8, 7u) << c.why;
    }
    // Zero is present and numeric, so the null output is the only reason left for these two calls
    // to fail.
    EXPECT_EQ(CFUtility_DictGetUInt32(dict.get(), "Zero", nullptr), -1);
    EXPECT_EQ(CFUtility_DictGetUInt8(dict.get(), "Zero", nullptr), -1);
    EXPECT_EQ(static_cast<std::uint32_t>(vl::kCFUtilityFailed), 0xFFFFFFFFu)
        << "failure has all 32 bits set";
}

// Unlike in the number lookups, a present value of another type is no failure here: the call
// returns 0 and writes 0. An absent key or a null argument gives -1.
TEST(CFUtilityBoolean, OnlyTheTrueObjectReadsAsOne) {
    vl::PlistTree dict = parseXmlDict(kValues);
    ASSERT_TRUE(dict);
    struct Case {
        const char* why;
        const char* key;
        std::int32_t result;
        Boolean value;
    };
    const Case cases[] = {
        {"true", "True", 0, 1},
        {"false", "False", 0, 0},
        {"the integer 1 is not the true object", "One", 0, 0},
        {"a string is present but not true", "Text", 0, 0},
        {"an absent key fails and leaves the output", "CoolingSupported", -1, 9},
    };
    for (const Case& c : cases) {
        // 9 is neither 0 nor 1, so it tells a written false from an output left alone.
        Boolean value = 9;
        EXPECT_EQ(CFUtility_DictGetBoolean(dict.get(), c.key, &value), c.result) << c.why;
        EXPECT_EQ(value, c.value) << c.why;
    }
    EXPECT_EQ(CFUtility_DictGetBoolean(dict.get(), "True", nullptr), -1);
    Boolean value = 9;
    EXPECT_EQ(CFUtility_DictGetBoolean(nullptr, "True", &value), -1);
    EXPECT_EQ(CFUtility_DictGetBoolean(dict.get(), nullptr, &value), -1);
    EXPECT_EQ(value, 9);
}

// An absent key succeeds here, so callers must test the reference and not the result. Keys match
// by exact case: "commandlist" finds nothing although "CommandList" is there.
TEST(CFUtilityReferences, SucceedOnAbsentKeysWithANullReference) {
    vl::PlistTree dict = parseXmlDict(kValues);
    ASSERT_TRUE(dict);
    // Its address is a non-null reference that belongs to no tree; it is only compared, so finding
    // it in the output proves that nothing was written.
    int marker = 0;
    struct Case {
        const char* why;
        std::int32_t (*get)(PlistRef, const char*, PlistRef*);
        const char* key;
        bool found;
    };
    const Case cases[] = {
        {"tone table present", CFUtility_DictGetCFData, "FQ_LUT", true},
        {"tone table absent", CFUtility_DictGetCFData, "Standard_LUT", false},
        {"command list present", CFUtility_DictGetCFArray, "CommandList", true},
        {"command list absent", CFUtility_DictGetCFArray, "commandlist", false},
        {"paper table absent", CFUtility_DictGetCFArray, "Papers", false},
    };
    for (const Case& c : cases) {
        PlistRef out = &marker;
        EXPECT_EQ(c.get(dict.get(), c.key, &out), 0) << c.why;
        // Compared by pointer: the lookup hands out the dictionary's own node, not a copy, and
        // null when the key is absent.
        EXPECT_EQ(out, vl::plistDictValue(dict.get(), c.key)) << c.why;
        EXPECT_EQ(out != nullptr, c.found) << c.why;
    }
    // "Papers" is absent, which alone is no failure, so each -1 here comes from the null argument.
    for (auto get : {CFUtility_DictGetCFData, CFUtility_DictGetCFArray}) {
        PlistRef out = &marker;
        EXPECT_EQ(get(nullptr, "Papers", &out), -1);
        EXPECT_EQ(get(dict.get(), nullptr, &out), -1);
        EXPECT_EQ(out, &marker) << "failures leave the output";
        EXPECT_EQ(get(dict.get(), "Papers", nullptr), -1);
    }
}

// The scan skips to the first digit or full stop and ends at the next character that is neither. A
// text without any gives no version, which differs from an empty one.
TEST(CFUtilityVersion, TakesTheFirstRunOfDigitsAndStops) {
    struct Case {
        const char* why;
        std::optional<std::string_view> text;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"name and version", "CUPS/1.4.3", "1.4.3"},
        {"the run ends at the first other character", "CUPS/1.2 (build 9)", "1.2"},
        {"only the first run counts", "v2 and 3.1", "2"},
        {"a full stop alone is part of the set", "a.b", "."},
        {"the whole text", "2.4.2", "2.4.2"},
        {"no digits or full stops", "CUPS", std::nullopt},
        {"the empty text", "", std::nullopt},
        {"no text", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFUtility_getVersion(c.text), c.version) << c.why;
    }
}

TEST(CFUtilityVersion, ComparesComponentsNumerically) {
    struct Case {
        const char* why;
        std::string_view first, second;
        std::int64_t order;
    };
    const Case cases[] = {
        {"a later minor version", "1.4.3", "1.2", 1},
        {"equal texts", "1.2", "1.2", 0},
        {"a trailing zero component changes nothing", "1.2.0", "1.2", 0},
        {"numeric, not textual, order", "1.10", "1.9", 1},
        {"the first difference decides", "1.1.23", "1.2", -1},
        {"an extra non-zero component is later", "1.2.1", "1.2", 1},
        {"a later major version", "2", "1.2", 1},
        {"a non-numeric component counts as 0", "1.2.x", "1.2", 0},
        {"the second text may be the longer one", "1.2", "1.2.1", -1},
        {"empty components count as 0", "1..2", "1.0.2", 0},
    };
    for (const Case& c : cases) {
        std::int64_t order = 99;
        EXPECT_EQ(CFUtility_versionCompare(c.first, c.second, &order), 0) << c.why;
        EXPECT_EQ(order, c.order) << c.why;
    }
    std::int64_t order = 99;
    EXPECT_EQ(CFUtility_versionCompare(std::nullopt, "1.2", &order), -1);
    EXPECT_EQ(CFUtility_versionCompare("1.2", std::nullopt, &order), -1);
    EXPECT_EQ(order, 99) << "a missing text writes no order";
    EXPECT_EQ(CFUtility_versionCompare("1.2", "1.2", nullptr), -1);
}

TEST(PrinterInfoLoading, ReadsADictionaryAndRefusesAnythingElse) {
    vltest::TempDir dir;
    // The table keeps only a pointer into this text, so it must outlive the cases.
    const std::string good =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
        "<key>RasterDataByte</key><integer>16</integer></dict></plist>";
    struct Case {
        const char* why;
        const char* contents;  // null: no file at all
        std::uint32_t result;
    };
    const Case cases[] = {
        {"a dictionary loads", good.c_str(), vl::kResultOk},
        {"a missing file cannot be read", nullptr, vl::kResultFailed},
        {"an empty file", "", vl::kResultFailed},
        {"not a property list", "printer=LX-50\n", vl::kResultFailed},
        {"a list cut short", "<?xml version=\"1.0\"?><plist><dict><key>A</key>", vl::kResultFailed},
        {"a root that is not a dictionary",
         "<?xml version=\"1.0\"?><plist><array><integer>1</integer></array></plist>",
         vl::kResultFailed},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new name for each case, so that the case without a file cannot find one left by the
        // case before it.
        const std::filesystem::path path = dir.path() / ("info" + std::to_string(n++) + ".xml");
        if (c.contents != nullptr) {
            ASSERT_TRUE(vltest::writeFile(path, c.contents));
        }
        vl::PlistTree printerInfo;
        EXPECT_EQ(vl::loadPrinterInfoFile(path, &printerInfo), c.result) << c.why;
        EXPECT_EQ(printerInfo != nullptr, c.result == vl::kResultOk) << c.why;
    }
}

TEST(PrinterInfoLoading, FindsNoResourceBesideTheTestProgram) {
    // The test programs live in bin/, which is no model bundle.
    vl::PlistTree printerInfo;
    // A resource that is not found has a code of its own, while the unreadable files of the test
    // above give kResultFailed. A null output shares the code for not found.
    EXPECT_EQ(vl::loadPrinterInfo(&printerInfo), vl::kResultMissingArgument);
    EXPECT_FALSE(printerInfo);
    EXPECT_EQ(vl::loadPrinterInfo(nullptr), vl::kResultMissingArgument);
}

}  // namespace
