#include "settings/plist_nesting.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vl {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

// XML: <dict> and <array> elements, counted by their tags. Comments, CDATA
// sections, processing instructions and declarations are skipped whole, so
// text that only looks like a tag there is not counted.
std::size_t xmlNesting(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    std::size_t at = 0;
    const auto skipPast = [&](std::string_view end) {
        const std::size_t found = text.find(end, at);
        at = found == std::string_view::npos ? text.size() : found + end.size();
    };
    while ((at = text.find('<', at)) != std::string_view::npos) {
        const std::string_view rest = text.substr(at);
        if (rest.starts_with("<!--")) {
            skipPast("-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            skipPast("]]>");
            continue;
        }
        const std::size_t close = rest.find('>');
        if (close == std::string_view::npos) {
            break;
        }
        const std::string_view tag = rest.substr(1, close - 1);
        at += close + 1;
        if (tag.starts_with('?') || tag.starts_with('!')) {
            continue;
        }
        const bool closing = tag.starts_with('/');
        const std::string_view name = tag.substr(
            closing ? 1 : 0, tag.find_first_of(" \t\r\n/", closing ? 1 : 0) - (closing ? 1 : 0));
        if (name != "dict" && name != "array") {
            continue;
        }
        if (closing) {
            depth -= depth > 0 ? 1 : 0;
        } else if (!tag.ends_with('/')) {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) {
                break;
            }
        }
    }
    return deepest;
}

// A big-endian unsigned number of `width` bytes (1 to 8) at `at`.
std::uint64_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

// A binary property list's object table, read only as far as nesting needs:
// which objects are containers and which objects they refer to.
class BinaryObjects {
  public:
    // False when the trailer or the offset table does not hold together.
    bool open(std::span<const std::uint8_t> bytes) {
        bytes_ = bytes;
        if (bytes.size() < kBinaryMagic.size() + kTrailerSize) {
            return false;
        }
        const std::size_t trailer = bytes.size() - kTrailerSize;
        offsetSize_ = bytes[trailer + 6];
        refSize_ = bytes[trailer + 7];
        count_ = bigEndian(bytes, trailer + 8, 8);
        top_ = bigEndian(bytes, trailer + 16, 8);
        table_ = bigEndian(bytes, trailer + 24, 8);
        return offsetSize_ >= 1 && offsetSize_ <= 8 && refSize_ >= 1 && refSize_ <= 8 &&
               count_ >= 1 && top_ < count_ && table_ <= trailer &&
               count_ <= (trailer - table_) / offsetSize_;
    }

    std::uint64_t count() const { return count_; }
    std::uint64_t top() const { return top_; }

    // The objects that object `index` refers to (keys and values of a
    // dictionary, elements of an array or set), and whether it is such a
    // container. False when they cannot be read.
    bool children(std::uint64_t index, std::vector<std::uint64_t>* out, bool* container) const {
        out->clear();
        *container = false;
        const std::uint64_t at = bigEndian(bytes_, table_ + index * offsetSize_, offsetSize_);
        if (at < kBinaryMagic.size() || at >= table_) {
            return false;
        }
        const std::uint8_t marker = bytes_[at];
        const unsigned kind = marker >> 4;
        // Arrays (A), ordered sets (B), sets (C), dictionaries (D).
        if (kind < 0xA || kind > 0xD) {
            return true;
        }
        *container = true;
        std::uint64_t entries = marker & 0x0Fu;
        std::uint64_t refs = at + 1;
        if (entries == 0x0F) {
            // The count follows as an integer object: 1n, then 2^n bytes.
            if (refs >= table_ || bytes_[refs] >> 4 != 0x1 || (bytes_[refs] & 0x0Fu) > 3) {
                return false;
            }
            const std::size_t width = std::size_t{1} << (bytes_[refs] & 0x0Fu);
            if (refs + 1 + width > table_) {
                return false;
            }
            entries = bigEndian(bytes_, refs + 1, width);
            refs += 1 + width;
        }
        if (entries > table_ ||
            (kind == 0xD ? 2 * entries : entries) > (table_ - refs) / refSize_) {
            return false;
        }
        const std::uint64_t total = kind == 0xD ? 2 * entries : entries;
        out->reserve(total);
        for (std::uint64_t i = 0; i < total; ++i) {
            const std::uint64_t child = bigEndian(bytes_, refs + i * refSize_, refSize_);
            if (child >= count_) {
                return false;
            }
            out->push_back(child);
        }
        return true;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t top_ = 0;
    std::uint64_t table_ = 0;
};

// Binary: the objects reached from the top object, walked without
// recursion. Each object's depth and value count are worked out once, so
// objects shared by many containers cost nothing more to walk; a container
// met again while it is being walked holds itself.
std::optional<PlistShape> binaryShape(std::span<const std::uint8_t> bytes, std::size_t limit) {
    BinaryObjects objects;
    if (!objects.open(bytes)) {
        return std::nullopt;
    }
    enum : std::uint8_t { kUnseen, kWalking, kDone };
    std::vector<std::uint8_t> state(objects.count(), kUnseen);
    std::vector<std::uint16_t> depth(objects.count(), 0);   // at most limit + 1
    std::vector<std::uint32_t> values(objects.count(), 0);  // at most kMaxPlistValues + 1
    const auto capped = [](std::uint64_t count) {
        return static_cast<std::uint32_t>(std::min(count, kMaxPlistValues + 1));
    };
    struct Frame {
        std::uint64_t index = 0;
        std::vector<std::uint64_t> children;
        std::size_t next = 0;
        std::size_t deepest = 0;   // of the children done so far
        std::uint64_t values = 1;  // the container and the children done so far
    };
    std::vector<Frame> stack;
    // A container goes on the stack to be walked; anything else is done: one
    // value, no nesting.
    const auto visit = [&](std::uint64_t index) {
        Frame frame;
        frame.index = index;
        bool container = false;
        if (!objects.children(index, &frame.children, &container)) {
            return false;
        }
        state[index] = container ? kWalking : kDone;
        values[index] = 1;
        if (container) {
            stack.push_back(std::move(frame));
        }
        return true;
    };
    if (!visit(objects.top())) {
        return std::nullopt;
    }
    if (stack.empty()) {
        return PlistShape{0, 1};
    }
    while (!stack.empty()) {
        if (stack.size() > limit) {
            return PlistShape{limit + 1, 0};
        }
        Frame& frame = stack.back();
        if (frame.next < frame.children.size()) {
            const std::uint64_t child = frame.children[frame.next++];
            if (state[child] == kWalking) {
                return std::nullopt;
            }
            if (state[child] == kUnseen && !visit(child)) {
                return std::nullopt;
            }
            if (state[child] == kDone) {
                frame.deepest = std::max<std::size_t>(frame.deepest, depth[child]);
                frame.values = capped(frame.values + values[child]);
            }
            continue;
        }
        const PlistShape done{frame.deepest + 1, frame.values};
        state[frame.index] = kDone;
        depth[frame.index] = static_cast<std::uint16_t>(std::min(done.nesting, limit + 1));
        values[frame.index] = capped(done.values);
        stack.pop_back();
        if (stack.empty()) {
            return done;
        }
        Frame& parent = stack.back();
        parent.deepest = std::max(parent.deepest, done.nesting);
        parent.values = capped(parent.values + done.values);
    }
    return PlistShape{};
}

}  // namespace

std::optional<PlistShape> plistShape(std::span<const std::uint8_t> bytes,
                                     std::size_t nestingLimit) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with(kBinaryMagic)) {
        return binaryShape(bytes, nestingLimit);
    }
    return PlistShape{xmlNesting(text, nestingLimit), 0};
}

}  // namespace vl
