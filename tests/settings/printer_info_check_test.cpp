// A model resource whose values the printer's commands cannot carry is
// refused, the key and its value named; the bounds come from the commands.
#include "settings/printer_info_check.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/test_model.h"

namespace {

// The name carries the line bytes, so that a message shows which paper is meant: paper(256) is
// "P256". Papers that differ only in pieces share a name, and the item number tells them apart.
vltest::TestPaper paper(std::uint16_t lineBytes, std::uint16_t pieces = 1) {
    vltest::TestPaper p;
    p.name = "P" + std::to_string(lineBytes);
    p.paperWidth = 16;
    p.printWidth = 16;
    p.pieceCount = pieces;
    p.lineBytes = lineBytes;
    return p;
}

// The defaults make a resource that passes the check, and a case names just the fields it changes.
// A false hasPapers or hasCommands leaves the key out, whereas an empty papers list writes a table
// without records.
struct Resource {
    std::vector<vltest::TestPaper> papers = {paper(4)};
    bool hasPapers = true;
    std::vector<std::string> commands = {"cmdInvalid", "cmdInitialize", "cmdRasterMonochrome"};
    bool hasCommands = true;
    std::map<std::string, long long> integers = {};
};

// The resource is written as XML and parsed again, so the check works on a parsed tree. The answer
// is a string of its own and can leave the function, while the tree is a local here.
std::optional<std::string> problemOf(const Resource& r, bool compressed) {
    vltest::PrinterInfoXml xml;
    if (r.hasPapers) {
        xml.papers(r.papers);
    }
    if (r.hasCommands) {
        xml.strings("CommandList", r.commands);
    }
    for (const auto& [key, value] : r.integers) {
        xml.integer(key, value);
    }
    const std::string text = xml.text();
    const vl::PlistTree info =
        vl::plistParse(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and this function
    // has one to return.
    EXPECT_TRUE(info);
    return vl::printerInfoProblem(info.get(), compressed);
}

TEST(PrinterInfoCheck, RefusesValuesTheCommandsCannotCarry) {
    // The 255-byte bound applies only with cmdRasterDCL in the list; with the default commands a
    // paper of 4000 line bytes passes.
    const std::vector<std::string> dcl = {"cmdInvalid", "cmdInitialize", "cmdRasterDCL"};
    struct Case {
        const char* why;
        Resource resource;
        bool compressed;
        std::string problem;  // empty: none
    };
    // At 8 dots a byte, a head line of 65535 bytes is 524280 dots in one piece but 1572840 in
    // three, over the 1048576 allowed. Compression is reckoned to add two bytes to the lines tried
    // here, so 253 reaches 255 and 254 reaches 256.
    const Case cases[] = {
        {"a resource the commands carry", {}, true, ""},
        {"no paper table: the first page could never be set up",
         {.hasPapers = false},
         false,
         "printerInfo.xml: no Papers table (an array of paper records)"},
        {"an empty paper table",
         {.papers = {}},
         false,
         "printerInfo.xml: no Papers table (an array of paper records)"},
        {"no command list: no command could be built",
         {.hasCommands = false},
         false,
         "printerInfo.xml: no CommandList (an array of command names)"},
        {"4.3 GB of null bytes in every job start",
         {.integers = {{"NullDataSize", 4294967295}}},
         false,
         "printerInfo.xml: NullDataSize 4294967295 is more than 131100 null bytes"},
        {"the null run of the widest line the default gives",
         {.integers = {{"NullDataSize", 131100}}},
         false,
         ""},
        {"a head line longer than a raster command carries",
         {.integers = {{"RasterDataByte", 65536}}},
         false,
         "printerInfo.xml: RasterDataByte 65536 is more than a raster line carries (65535)"},
        {"the longest head line, one piece", {.integers = {{"RasterDataByte", 65535}}}, false, ""},
        {"the longest head line in three pieces: too wide to halftone",
         {.papers = {paper(4), paper(4, 3)}, .integers = {{"RasterDataByte", 65535}}},
         false,
         "printerInfo.xml: RasterDataByte 65535 for the 3 pieces of Papers item 1 (\"P4\") is "
         "more than 1048576 dots to halftone"},
        {"DCL lines carry 255 bytes", {.papers = {paper(255)}, .commands = dcl}, false, ""},
        {"a DCL line of 256 bytes would lose its length's top bit",
         {.papers = {paper(4), paper(256)}, .commands = dcl},
         false,
         "printerInfo.xml: Papers item 1 (\"P256\") has 256 line bytes, 256 sent; a DCL raster "
         "line carries at most 255"},
        {"compressed, 253 bytes pack into at most 255",
         {.papers = {paper(253)}, .commands = dcl},
         true,
         ""},
        {"compressed, 254 bytes may pack into 256",
         {.papers = {paper(254)}, .commands = dcl},
         true,
         "printerInfo.xml: Papers item 0 (\"P254\") has 254 line bytes, 256 when compressed; a "
         "DCL raster line carries at most 255"},
        {"wide lines are no matter without the DCL command", {.papers = {paper(4000)}}, true, ""},
    };
    for (const Case& c : cases) {
        // No problem comes back as nullopt, which value_or turns into the table's empty text. One
        // comparison then covers both outcomes, and a refusal must match word for word.
        EXPECT_EQ(problemOf(c.resource, c.compressed).value_or(""), c.problem) << c.why;
    }
}

}  // namespace
