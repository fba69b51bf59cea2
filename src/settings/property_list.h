// Property-list values of the printer-information resource, over libplist,
// and the few string operations the settings code needs beside them.
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A property-list value (dictionary, array, data, number, boolean, string).
// A value taken out of a dictionary or array is borrowed: it lives as long as
// its container and is never released by the taker.
using PlistRef = plist_t;

// The model's printer-information dictionary (root of printerInfo.xml).
// Immutable once loaded; owned by the job context, which releases it.
using PrinterInfo = plist_t;

namespace vl {

// Releases a whole tree (the root of a parsed property list). Null is allowed.
void plistRelease(PlistRef root);

struct PlistTreeDeleter {
    void operator()(PlistRef root) const noexcept { plistRelease(root); }
};
// Owner of a whole property-list tree. Trees are treated as immutable: nothing
// in the filter changes a tree it parsed.
using PlistTree = std::unique_ptr<void, PlistTreeDeleter>;

// Largest property list the filter parses (libplist takes 32-bit lengths).
inline constexpr std::size_t kMaxPlistBytes = 16u * 1024u * 1024u;

// Parses XML or binary property-list bytes. A list nested deeper than
// kMaxPlistNesting, or a binary one that makes more than kMaxPlistValues
// values, is refused before the parser sees it (settings/plist_nesting.h).
// On failure gives null and, when `error` is given, a short text saying why.
PlistTree plistParse(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

// Dictionary value under `key` (exact, case-sensitive), borrowed; null when
// `dict` is not a dictionary, `key` is null or the key is absent.
PlistRef plistDictValue(PlistRef dict, const char* key);

// Element count of an array; 0 for anything that is not an array.
std::size_t plistArrayCount(PlistRef array);
// Element `index` of an array, borrowed; null when out of range or not an array.
PlistRef plistArrayElement(PlistRef array, std::size_t index);

// Bytes of a data value, borrowed; empty for anything that is not data.
std::span<const std::uint8_t> plistData(PlistRef data);

// Number type codes of Core Foundation. The settings code converts numbers by
// these codes; libplist's integers read as SInt64 and its reals as Float64.
enum : std::int32_t {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
};

// Stored type code of a number; 0 for anything that is not a number
// (booleans are not numbers).
std::int32_t plistNumberType(PlistRef number);
// Bytes the stored value takes; 0 for anything that is not a number.
std::size_t plistNumberByteSize(PlistRef number);
// Copies the number's value at its stored type (native byte order) into
// `out`. False, with `out` untouched, when `number` is not a number, `type`
// is not its stored type or `out` is shorter than its byte size.
bool plistNumberCopyValue(PlistRef number, std::int32_t type, std::span<std::byte> out);

// True only for the boolean true value.
bool plistIsTrue(PlistRef value);

// UTF-8 text of a string value, borrowed; none for anything that is not a string.
std::optional<std::string_view> plistString(PlistRef value);
// True when `value` is a string equal to `text` (exact, case-sensitive).
bool plistStringEquals(PlistRef value, std::string_view text);

// Text made from bytes that must be valid UTF-8; none when they are not.
std::optional<std::string> makeUtf8String(std::string_view bytes);

// Copies `text` and a terminating NUL into `buffer`. False when it does not
// fit; the buffer then holds the empty text (when it has room for the NUL).
bool copyUtf8(std::string_view text, std::span<char> buffer);

// The pieces of `text` between the occurrences of `separator` ("1.2." gives
// "1", "2" and ""; the empty text gives one empty piece). An empty separator
// gives the whole text as one piece. The pieces borrow from `text`.
std::vector<std::string_view> splitString(std::string_view text, std::string_view separator);

// The integer at the start of `text`: leading spaces and tabs, an optional
// sign, then decimal digits. 0 when there are no digits; a value beyond
// 32 bits gives INT32_MAX or INT32_MIN.
std::int32_t stringIntValue(std::string_view text);

// Where resource `name`.`type` of the filter's bundle is looked for: the
// directory that holds the real path of the running executable,
// subdirectory "Resources". None when the executable cannot be located.
std::optional<std::filesystem::path> bundleResourceLocation(std::string_view name,
                                                            std::string_view type);

// Path of resource `name`.`type` in the filter's bundle (see
// bundleResourceLocation). None when the executable cannot be located or no
// such file exists there.
std::optional<std::filesystem::path> bundleResourcePath(std::string_view name,
                                                        std::string_view type);

// Whole contents of a file, at most `maxBytes`; none when it cannot be opened
// or read, or is larger.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path,
                                                       std::size_t maxBytes);

}  // namespace vl
