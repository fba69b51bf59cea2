// The printer-information resource: loading it from the filter's bundle, and
// the helpers through which its values are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "job/results.h"
#include "settings/property_list.h"

namespace vl {

// Results of the CFUtility_ helpers: 0, or -1 with all 32 bits set.
inline constexpr std::int32_t kCFUtilityOk = 0;
inline constexpr std::int32_t kCFUtilityFailed = -1;

// Name and type of the resource that describes the model.
inline constexpr std::string_view kPrinterInfoResource = "printerInfo";
inline constexpr std::string_view kPrinterInfoType = "xml";

// Loads printerInfo.xml from the filter's bundle into `printerInfo`.
// kResultMissingArgument when the bundle has no such resource (or
// `printerInfo` is null); kResultFailed when it cannot be read or is not a
// property list whose root is a dictionary; kResultOk with the owned
// dictionary otherwise. `printerInfo` is untouched unless the result is
// kResultOk.
std::uint32_t loadPrinterInfo(PlistTree* printerInfo);

// The same steps for a resource file at a known place (kResultFailed when it
// cannot be read or parsed); loadPrinterInfo() finds the place first.
std::uint32_t loadPrinterInfoFile(const std::filesystem::path& path, PlistTree* printerInfo);

}  // namespace vl

// 1 into *out when `key` holds the boolean true, 0 for any other value under
// it. -1 (out untouched) for a null dictionary, key or out, or an absent key.
std::int32_t CFUtility_DictGetBoolean(PlistRef dict, const char* key, Boolean* out);

// The borrowed value under `key`, or null when the key is absent; 0 whenever
// dictionary, key and out are given. Callers test the delivered reference.
std::int32_t CFUtility_DictGetCFData(PlistRef dict, const char* key, PlistRef* out);
std::int32_t CFUtility_DictGetCFArray(PlistRef dict, const char* key, PlistRef* out);

// The number under `key`, converted by its stored type and cut to the low
// bits of the target (no range check): 300 read as 8 bits gives 44, -1 read as
// 32 bits gives 4294967295, reals are truncated toward zero. -1 (out
// untouched) for null arguments, an absent key or a value that is no number.
std::int32_t CFUtility_DictGetUInt32(PlistRef dict, const char* key, std::uint32_t* out);
std::int32_t CFUtility_DictGetUInt8(PlistRef dict, const char* key, std::uint8_t* out);

// The first run of digits and full stops in `text` ("CUPS/1.4.3" gives
// "1.4.3"); none for a missing text or one without such characters.
std::optional<std::string> CFUtility_getVersion(std::optional<std::string_view> text);

// Compares two dotted version texts component by component, numerically
// (missing and non-numeric components count as 0). *order becomes 1, 0 or -1
// as `first` is later than, equal to or earlier than `second`. 0 on success;
// -1 with *order untouched when an argument is missing.
std::int32_t CFUtility_versionCompare(std::optional<std::string_view> first,
                                      std::optional<std::string_view> second, std::int64_t* order);
