#include "status/reply_stream.h"

#include <cstring>

namespace vl {

namespace {
constexpr std::size_t kLength = sizeof(DeviceStatus);
}  // namespace

// A mark at `index`: the reply mark, then the length byte, or the end of
// what has come so far (the length byte may still be on its way).
bool ReplyStream::markAt(std::size_t index) const {
    return index < bytes_.size() && bytes_[index] == kReplyMark &&
           (index + 1 == bytes_.size() || bytes_[index + 1] == kReplySize);
}

void ReplyStream::drop(std::size_t count) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
    dropped_ += count;
}

void ReplyStream::add(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    quietSeen_ = false;
}

void ReplyStream::quiet() {
    quietSeen_ = true;
    std::size_t start = 0;
    while (start < bytes_.size() && !markAt(start)) {
        ++start;
    }
    drop(start);
    if (bytes_.size() < kLength) {
        drop(bytes_.size());
    }
}

bool ReplyStream::take(DeviceStatus& reply) {
    for (;;) {
        std::size_t start = 0;
        while (start < bytes_.size() && !markAt(start)) {
            ++start;
        }
        drop(start);
        if (bytes_.size() < kLength) {
            return false;
        }
        // A mark inside the 32 bytes may be a new reply that cut this one
        // short, or bytes of this reply that happen to read so. It is this
        // reply's own when the bytes after the 32 begin a reply too, or when
        // nothing followed before the line went quiet.
        std::size_t inner = 1;
        while (inner < kLength && !markAt(inner)) {
            ++inner;
        }
        const bool whole =
            inner == kLength || (bytes_.size() > kLength ? markAt(kLength) : quietSeen_);
        if (whole) {
            std::memcpy(&reply, bytes_.data(), kLength);
            bytes_.erase(bytes_.begin(), bytes_.begin() + kLength);
            return true;
        }
        if (bytes_.size() == kLength) {
            return false;  // wait for what comes after
        }
        drop(inner);
    }
}

void ReplyStream::clear() {
    bytes_.clear();
    quietSeen_ = false;
}

}  // namespace vl
