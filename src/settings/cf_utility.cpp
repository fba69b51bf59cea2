/*
 * Turns the printer description into a parsed dictionary, reads single values out of it, and finds
 * and compares dotted version texts. Loading goes from bundle lookup through a size-limited read
 * and a parse to a check of the root, and the first step that fails ends it. The number readers
 * share one template that converts by stored type; the data and array readers share one lookup
 * that lends out a reference. Numbers and booleans are written only once a value was found, so a
 * default the caller put in beforehand survives a failure.
 */
#include "settings/cf_utility.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vl {

namespace {

// Largest printerInfo.xml the filter reads; real ones are a few kilobytes.
constexpr std::size_t kMaxPrinterInfoBytes = 4u * 1024u * 1024u;

// Reads a value of type T from the start of `bytes`; false when too short.
template <typename T>
bool readAs(const std::vector<std::byte>& bytes, T* value) {
    // Bytes beyond sizeof(T) are ignored. The copy also spares the buffer from having to be
    // aligned for T.
    if (bytes.size() < sizeof(T)) {
        return false;
    }
    std::memcpy(value, bytes.data(), sizeof(T));
    return true;
}

// A real truncated toward zero into Via. Values Via cannot hold (and NaN)
// give Via's lowest value, as the processor's truncating conversion does,
// instead of undefined behaviour.
template <typename Via>
std::int64_t truncateReal(double real) {
    // The limit comes from the lowest value because that is a power of two and exact as a double;
    // the highest 64-bit value is not.
    constexpr double kLimit = -static_cast<double>(std::numeric_limits<Via>::min());
    // Written as a negated range test so that NaN, which fails every comparison, lands here too.
    // The extra 1.0 lets -2147483648.5 through for 32 bits, since it truncates to a value that
    // still fits.
    if (!(real > -kLimit - 1.0 && real < kLimit)) {
        return std::numeric_limits<Via>::min();
    }
    return static_cast<Via>(real);
}

// The number under `key` as Target. Integers are widened by their stored
// type, reals are truncated through FloatVia, and unknown type codes are
// read as a raw OtherAs. Only the low bits that fit Target are kept.
template <typename Target, typename FloatVia, typename OtherAs>
std::int32_t dictGetNumber(PlistRef dict, const char* key, Target* out) {
    if (dict == nullptr || key == nullptr || out == nullptr) {
        return kCFUtilityFailed;
    }
    const PlistRef number = plistDictValue(dict, key);
    if (number == nullptr) {
        return kCFUtilityFailed;
    }
    const std::size_t size = plistNumberByteSize(number);
    if (size == 0) {
        return kCFUtilityFailed;
    }
    // The bytes are fetched in the number's own type, and the switch below must read them back as
    // that same type.
    std::vector<std::byte> stored(size);
    const std::int32_t type = plistNumberType(number);
    if (!plistNumberCopyValue(number, type, stored)) {
        return kCFUtilityFailed;
    }

    // Every case widens to 64 bits first, so one cast at the end does the cutting: a stored 8-bit
    // -1 becomes all ones and arrives as 4294967295 in a 32-bit target.
    std::int64_t value = 0;
    bool read = false;
    switch (type) {
        case kCFNumberSInt8Type:
        case kCFNumberCharType: {
            std::int8_t v = 0;
            read = readAs(stored, &v);
            value = v;
            break;
        }
        case kCFNumberSInt16Type:
        case kCFNumberShortType: {
            std::int16_t v = 0;
            read = readAs(stored, &v);
            value = v;
            break;
        }
        case kCFNumberSInt32Type:
        case kCFNumberIntType: {
            std::int32_t v = 0;
            read = readAs(stored, &v);
            value = v;
            break;
        }
        case kCFNumberSInt64Type:
        case kCFNumberLongType:
        case kCFNumberLongLongType:
        case kCFNumberCFIndexType:
            read = readAs(stored, &value);
            break;
        case kCFNumberFloat32Type:
        case kCFNumberFloatType: {
            float v = 0;
            read = readAs(stored, &v);
            // FloatVia decides which reals survive: 3000000000.0 passes through 64 bits intact for
            // the 32-bit reader, but exceeds the 32-bit step of the 8-bit reader and ends as 0
            // there.
            value = truncateReal<FloatVia>(v);
            break;
        }
        case kCFNumberFloat64Type:
        case kCFNumberDoubleType: {
            double v = 0;
            read = readAs(stored, &v);
            value = truncateReal<FloatVia>(v);
            break;
        }
        default: {
            OtherAs v = 0;
            read = readAs(stored, &v);
            value = static_cast<std::int64_t>(v);
            break;
        }
    }
    // Checked before the store, so that too few bytes for the type leave the caller's variable
    // alone.
    if (!read) {
        return kCFUtilityFailed;
    }
    *out = static_cast<Target>(static_cast<std::uint64_t>(value));
    return kCFUtilityOk;
}

// Delivers the value under `key` or null; succeeds whenever asked properly.
std::int32_t dictGetReference(PlistRef dict, const char* key, PlistRef* out) {
    if (dict == nullptr || key == nullptr || out == nullptr) {
        return kCFUtilityFailed;
    }
    *out = plistDictValue(dict, key);
    return kCFUtilityOk;
}

}  // namespace

std::uint32_t loadPrinterInfoFile(const std::filesystem::path& path, PlistTree* printerInfo) {
    if (printerInfo == nullptr) {
        return kResultMissingArgument;
    }
    // Each failure says why: the job cannot start without the description.
    const auto refuse = [&path](const std::string& why) {
        std::fprintf(stderr, "ERROR: Unable to read the printer information \"%s\": %s\n",
                     path.c_str(), why.c_str());
        return kResultFailed;
    };
    const std::optional<std::vector<std::uint8_t>> bytes =
        readWholeFile(path, kMaxPrinterInfoBytes);
    if (!bytes) {
        return refuse("unreadable, or larger than " + std::to_string(kMaxPrinterInfoBytes) +
                      " bytes");
    }
    if (bytes->empty()) {
        return refuse("empty file");
    }
    // The tree stays in a local until its root has passed the check below; a refused file
    // therefore never replaces what the caller holds.
    std::string why;
    PlistTree root = plistParse(*bytes, &why);
    if (!root) {
        return refuse(why);
    }
    if (plist_get_node_type(root.get()) != PLIST_DICT) {
        return refuse("not a dictionary");
    }
    *printerInfo = std::move(root);
    return kResultOk;
}

std::uint32_t loadPrinterInfo(PlistTree* printerInfo) {
    if (printerInfo == nullptr) {
        return kResultMissingArgument;
    }
    const std::optional<std::filesystem::path> path =
        bundleResourcePath(kPrinterInfoResource, kPrinterInfoType);
    if (!path) {
        return kResultMissingArgument;
    }
    return loadPrinterInfoFile(*path, printerInfo);
}

}  // namespace vl

std::int32_t CFUtility_DictGetBoolean(PlistRef dict, const char* key, Boolean* out) {
    if (dict == nullptr || key == nullptr || out == nullptr) {
        return vl::kCFUtilityFailed;
    }
    // An absent key is a failure and not false, which lets callers tell a missing setting from one
    // that is switched off.
    const PlistRef value = vl::plistDictValue(dict, key);
    if (value == nullptr) {
        return vl::kCFUtilityFailed;
    }
    *out = vl::plistIsTrue(value) ? 1 : 0;
    return vl::kCFUtilityOk;
}

// The kind of the value is not checked here or in the array reader: whatever lies under the key is
// handed out.
std::int32_t CFUtility_DictGetCFData(PlistRef dict, const char* key, PlistRef* out) {
    return vl::dictGetReference(dict, key, out);
}

std::int32_t CFUtility_DictGetCFArray(PlistRef dict, const char* key, PlistRef* out) {
    return vl::dictGetReference(dict, key, out);
}

std::int32_t CFUtility_DictGetUInt32(PlistRef dict, const char* key, std::uint32_t* out) {
    return vl::dictGetNumber<std::uint32_t, std::int64_t, std::uint32_t>(dict, key, out);
}

std::int32_t CFUtility_DictGetUInt8(PlistRef dict, const char* key, std::uint8_t* out) {
    return vl::dictGetNumber<std::uint8_t, std::int32_t, std::uint8_t>(dict, key, out);
}

std::optional<std::string> CFUtility_getVersion(std::optional<std::string_view> text) {
    if (!text) {
        return std::nullopt;
    }
    constexpr std::string_view kVersionCharacters = "0123456789.";
    // A full stop alone is enough to start the run, so "No. 5" gives "." and not "5".
    const std::size_t start = text->find_first_of(kVersionCharacters);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t end = text->find_first_not_of(kVersionCharacters, start);
    // For "CUPS/2.4.2 (x)" the run starts at 5 and ends at 10, giving five characters; a run that
    // reaches the end of the text passes npos as the length and takes the rest.
    return std::string(text->substr(start, end == std::string_view::npos ? end : end - start));
}

std::int32_t CFUtility_versionCompare(std::optional<std::string_view> first,
                                      std::optional<std::string_view> second, std::int64_t* order) {
    if (!first || !second || order == nullptr) {
        return vl::kCFUtilityFailed;
    }
    *order = 0;
    std::vector<std::string_view> a = vl::splitString(*first, ".");
    std::vector<std::string_view> b = vl::splitString(*second, ".");
    // The shorter version reads as if it went on with empty (zero) components.
    a.resize(std::max(a.size(), b.size()));
    // Must follow the resize of `a`: done first, it would cut a longer `b`, and 1.2 would compare
    // equal to 1.2.1.
    b.resize(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Components compare as numbers, not as text, so 1.10 is later than 1.9.
        const std::int32_t left = vl::stringIntValue(a[i]);
        const std::int32_t right = vl::stringIntValue(b[i]);
        if (left != right) {
            *order = left > right ? 1 : -1;
            // The first difference decides. Going on would let the 9 in 1.9 outweigh the leading 2
            // in 2.0.
            break;
        }
    }
    return vl::kCFUtilityOk;
}
