/*
 * Wraps libplist nodes in type-checked readers, so that a null node or one of the wrong type gives
 * null, zero, false or nothing instead of reaching the library call. A tree enters through
 * plistParse, which checks the bytes before the library sees them and hands back an owner; the
 * readers then borrow from that tree, so the owner must outlive what they return. Beside them
 * stand text helpers that work on views, and file helpers that find a bundle resource and read it
 * into memory under a size limit. Failures are reported through the return value.
 */
#include "settings/property_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "settings/plist_nesting.h"

namespace vl {

namespace {

// Closes a descriptor when the read ends, on every path.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        // A failed open leaves a negative number here, which must not be passed to close.
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number twice, and by the second time it could belong to another
    // open file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Accepting null lets callers pass the result of a failed lookup straight into the next one.
bool isType(PlistRef node, plist_type type) {
    return node != nullptr && plist_get_node_type(node) == type;
}

// Length of the UTF-8 sequence starting at text[i], 0 when it is malformed
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    // Plain char may be signed: byte 0xE2 would then read as -30 and pass the ASCII test below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t value = 0;
    // Smallest code point that needs this length. The bytes C0 AF decode to 0x2F, below 0x80, so
    // they are refused as overlong.
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
        // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot begin a sequence.
        return 0;
    }
    // Must come before the loop, which reads the following bytes without a bounds check of its
    // own. The subtraction cannot wrap, because the caller keeps i below the size.
    if (text.size() - i < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
        // 0x20AC.
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

void plistRelease(PlistRef root) {
    if (root != nullptr) {
        plist_free(root);
    }
}

PlistTree plistParse(std::span<const std::uint8_t> bytes, std::string* error) {
    const auto fail = [&](const char* why) {
        if (error != nullptr) {
            *error = why;
        }
        return PlistTree{};
    };
    if (bytes.empty()) {
        return fail("empty property list");
    }
    // Besides bounding the work, this makes the narrowing of the size to 32 bits further down
    // lossless.
    if (bytes.size() > kMaxPlistBytes) {
        return fail("property list too large");
    }
    // libplist recurses once per level and copies a binary list's shared
    // values out: a list nested deeper, or making more values, than any the
    // filter reads never reaches it.
    const std::optional<PlistShape> shape = plistShape(bytes, kMaxPlistNesting);
    if (!shape) {
        return fail("not a property list");
    }
    if (shape->nesting > kMaxPlistNesting) {
        return fail("property list nested too deep");
    }
    if (shape->values > kMaxPlistValues) {
        return fail("property list makes too many values");
    }
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()), &root);
    // Success is judged by the root alone; it started as null, so a parse that produced nothing is
    // caught here.
    if (root == nullptr) {
        return fail("not a property list");
    }
    return PlistTree(root);
}

PlistRef plistDictValue(PlistRef dict, const char* key) {
    if (!isType(dict, PLIST_DICT) || key == nullptr) {
        return nullptr;
    }
    return plist_dict_get_item(dict, key);
}

std::size_t plistArrayCount(PlistRef array) {
    return isType(array, PLIST_ARRAY) ? plist_array_get_size(array) : 0;
}

PlistRef plistArrayElement(PlistRef array, std::size_t index) {
    // The count is 0 for anything but an array, so this one comparison covers both type and range.
    if (index >= plistArrayCount(array)) {
        return nullptr;
    }
    return plist_array_get_item(array, static_cast<std::uint32_t>(index));
}

std::span<const std::uint8_t> plistData(PlistRef data) {
    if (!isType(data, PLIST_DATA)) {
        return {};
    }
    std::uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(data, &length);
    if (bytes == nullptr) {
        return {};
    }
    return {reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length)};
}

std::int32_t plistNumberType(PlistRef number) {
    if (isType(number, PLIST_UINT)) {
        return kCFNumberSInt64Type;
    }
    if (isType(number, PLIST_REAL)) {
        return kCFNumberFloat64Type;
    }
    return 0;
}

std::size_t plistNumberByteSize(PlistRef number) {
    switch (plistNumberType(number)) {
        case kCFNumberSInt64Type:
            return sizeof(std::int64_t);
        case kCFNumberFloat64Type:
            return sizeof(double);
        default:
            return 0;
    }
}

bool plistNumberCopyValue(PlistRef number, std::int32_t type, std::span<std::byte> out) {
    const std::int32_t stored = plistNumberType(number);
    // The test for 0 is needed: with a non-number and type 0, the types would match and the size
    // needed would be 0, so the code below would write eight bytes into a buffer of any length.
    if (stored == 0 || type != stored || out.size() < plistNumberByteSize(number)) {
        return false;
    }
    if (stored == kCFNumberSInt64Type) {
        // libplist keeps integers as 64-bit patterns; negative ones are their
        // two's complement, which is what a signed 64-bit read gives back.
        std::uint64_t value = 0;
        plist_get_uint_val(number, &value);
        // Copied bytewise because the caller's buffer need not be aligned for a 64-bit value.
        std::memcpy(out.data(), &value, sizeof value);
    } else {
        double value = 0;
        plist_get_real_val(number, &value);
        std::memcpy(out.data(), &value, sizeof value);
    }
    return true;
}

bool plistIsTrue(PlistRef value) {
    if (!isType(value, PLIST_BOOLEAN)) {
        return false;
    }
    std::uint8_t flag = 0;
    plist_get_bool_val(value, &flag);
    return flag != 0;
}

std::optional<std::string_view> plistString(PlistRef value) {
    if (!isType(value, PLIST_STRING)) {
        return std::nullopt;
    }
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string_view(text, static_cast<std::size_t>(length));
}

bool plistStringEquals(PlistRef value, std::string_view text) {
    const std::optional<std::string_view> stored = plistString(value);
    return stored.has_value() && *stored == text;
}

std::optional<std::string> makeUtf8String(std::string_view bytes) {
    // Steps from sequence to sequence, so a continuation byte is never taken for a lead byte. A
    // NUL byte counts as a valid one-byte character and is kept.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = utf8SequenceLength(bytes, i);
        if (length == 0) {
            return std::nullopt;
        }
        i += length;
    }
    return std::string(bytes);
}

bool copyUtf8(std::string_view text, std::span<char> buffer) {
    // Equality fails too, since the NUL needs a place: four characters need a buffer of five.
    if (text.size() >= buffer.size()) {
        if (!buffer.empty()) {
            buffer[0] = '\0';
        }
        return false;
    }
    std::memcpy(buffer.data(), text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}

std::vector<std::string_view> splitString(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    if (separator.empty()) {
        pieces.push_back(text);
        return pieces;
    }
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        pieces.push_back(text.substr(start, at - start));
        // The search resumes after the whole separator, so matches never overlap: "aaa" split at
        // "aa" gives "" and "a".
        start = at + separator.size();
    }
    // After a trailing separator, start equals the size, which substr accepts and answers with an
    // empty piece.
    pieces.push_back(text.substr(start));
    return pieces;
}

std::int32_t stringIntValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that INT32_MIN itself fits.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 - (text[i] - '0');
        // Checked after each digit, so the 64-bit value stays within about ten times the 32-bit
        // range and cannot overflow, however many digits follow.
        if (value < INT32_MIN) {
            return negative ? INT32_MIN : INT32_MAX;
        }
    }
    if (negative) {
        return static_cast<std::int32_t>(value);
    }
    // The loop lets -2147483648 through, which has no positive 32-bit counterpart; unsigned text
    // "2147483648" therefore ends here as INT32_MAX.
    return value < -INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(-value);
}

std::optional<std::filesystem::path> bundleResourceLocation(std::string_view name,
                                                            std::string_view type) {
    std::error_code ec;
    // The error-code form reports failure in ec instead of throwing.
    const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec || name.empty()) {
        return std::nullopt;
    }
    std::string file(name);
    if (!type.empty()) {
        file += '.';
        file += type;
    }
    return executable.parent_path() / "Resources" / file;
}

std::optional<std::filesystem::path> bundleResourcePath(std::string_view name,
                                                        std::string_view type) {
    std::optional<std::filesystem::path> resource = bundleResourceLocation(name, type);
    std::error_code ec;
    // The location must be tested before it is dereferenced. A directory of that name does not
    // count as a resource.
    if (!resource || !std::filesystem::is_regular_file(*resource, ec) || ec) {
        return std::nullopt;
    }
    return resource;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path,
                                                       std::size_t maxBytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got < 0) {
            // A signal arrived before any byte was read, so trying again loses nothing.
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            return bytes;
        }
        // The stored size never exceeds maxBytes, so the subtraction cannot wrap. With a limit of
        // 100000 and 65536 bytes stored, 34464 may still come; a larger read drops the whole
        // result rather than cutting it short.
        if (static_cast<std::size_t>(got) > maxBytes - bytes.size()) {
            return std::nullopt;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

}  // namespace vl
