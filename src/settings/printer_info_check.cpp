/*
 * Checks a model's printer dictionary against the limits of the raster commands and the
 * halftoning, and returns the first problem as message text, or nothing when the checks pass.
 * printerInfoProblem settles the dictionary-wide values first: the two required arrays, then the
 * two optional numbers. It then decodes the paper records one by one and hands each to
 * paperProblem, along with those values. The functions share no state, so what a paper check
 * depends on arrives as an argument.
 */
#include "settings/printer_info_check.h"

#include <plist/plist.h>

#include <cstdio>

#include "imaging/dither.h"
#include "job/job_infomation.h"
#include "settings/cf_utility.h"

namespace vl {

namespace {

// PackBits writes one header byte for each 128 bytes of a line at worst.
constexpr std::uint32_t kPackPiece = 128;

// Text beyond 255 characters is cut off, and snprintf still terminates it. The values pass through
// C varargs, so each must match its conversion exactly; callers cast to unsigned for %u.
std::string formatted(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// The null test comes first, so a key that yielded no node counts as "not an array".
bool isArray(PlistRef value) {
    return value != nullptr && plist_get_node_type(value) == PLIST_ARRAY;
}

bool listsCommand(PlistRef commandList, std::string_view name) {
    const std::size_t count = plistArrayCount(commandList);
    for (std::size_t i = 0; i < count; ++i) {
        if (plistStringEquals(plistArrayElement(commandList, i), name)) {
            return true;
        }
    }
    return false;
}

// What a paper record needs of the commands: its raster lines fit the DCL
// command when the model uses it, and its pieces of the head's width can be
// halftoned.
std::optional<std::string> paperProblem(const PaperInfo& paper, std::size_t index, bool dcl,
                                        bool compressed, std::uint32_t rasterDataByte) {
    // The division rounds up, so a partial piece also costs a header byte: 128 line bytes become
    // 129 when compressed, and 129 become 131.
    const std::uint32_t longest =
        paper.lineBytes + (compressed ? (paper.lineBytes + kPackPiece - 1) / kPackPiece : 0);
    if (dcl && longest > kMaxDclLineBytes) {
        return formatted(
            "printerInfo.xml: Papers item %zu (\"%s\") has %u line bytes, %u %s; a DCL raster "
            "line carries at most %u",
            index, paper.paperName, static_cast<unsigned>(paper.lineBytes),
            static_cast<unsigned>(longest), compressed ? "when compressed" : "sent",
            static_cast<unsigned>(kMaxDclLineBytes));
    }
    // Eight dots per byte, for each piece. Widening to 64 bits before multiplying keeps a large
    // product from wrapping to a small one that would pass.
    if (std::uint64_t{rasterDataByte} * 8 * paper.pieceCount > kMaxDitherDots) {
        return formatted(
            "printerInfo.xml: RasterDataByte %u for the %u pieces of Papers item %zu (\"%s\") is "
            "more than %u dots to halftone",
            static_cast<unsigned>(rasterDataByte), static_cast<unsigned>(paper.pieceCount), index,
            paper.paperName, static_cast<unsigned>(kMaxDitherDots));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> printerInfoProblem(PrinterInfo info, bool compressed) {
    PlistRef papers = nullptr;
    CFUtility_DictGetCFArray(info, "Papers", &papers);
    if (!isArray(papers) || plistArrayCount(papers) == 0) {
        return "printerInfo.xml: no Papers table (an array of paper records)";
    }
    PlistRef commandList = nullptr;
    CFUtility_DictGetCFArray(info, "CommandList", &commandList);
    // Unlike Papers, an empty CommandList is accepted; the DCL line limit then does not apply.
    if (!isArray(commandList)) {
        return "printerInfo.xml: no CommandList (an array of command names)";
    }
    // NullDataSize is optional: it is judged only when the read succeeds.
    std::uint32_t nullDataSize = 0;
    if (CFUtility_DictGetUInt32(info, "NullDataSize", &nullDataSize) == kCFUtilityOk &&
        nullDataSize > kMaxNullDataSize) {
        return formatted("printerInfo.xml: NullDataSize %u is more than %u null bytes",
                         static_cast<unsigned>(nullDataSize),
                         static_cast<unsigned>(kMaxNullDataSize));
    }
    std::uint32_t rasterDataByte = kDefaultRasterDataByte;
    if (CFUtility_DictGetUInt32(info, "RasterDataByte", &rasterDataByte) != kCFUtilityOk) {
        // Set again so that the paper checks do not depend on what a failed read leaves in the
        // variable.
        rasterDataByte = kDefaultRasterDataByte;
    } else if (rasterDataByte > kMaxRasterDataByte) {
        return formatted(
            "printerInfo.xml: RasterDataByte %u is more than a raster line carries (%u)",
            static_cast<unsigned>(rasterDataByte), static_cast<unsigned>(kMaxRasterDataByte));
    }
    const bool dcl = listsCommand(commandList, "cmdRasterDCL");
    const std::size_t count = plistArrayCount(papers);
    for (std::size_t i = 0; i < count; ++i) {
        // Declared inside the loop so that no field carries over from the previous record.
        PaperInfo paper;
        decodePaperInfo(plistData(plistArrayElement(papers, i)), &paper);
        if (auto problem = paperProblem(paper, i, dcl, compressed, rasterDataByte)) {
            return problem;
        }
    }
    return std::nullopt;
}

}  // namespace vl
