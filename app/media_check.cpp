#include "media_check.h"

namespace vlapp {

std::vector<std::uint8_t> MediaCheck::add(std::span<const std::uint8_t> bytes, bool quiet) {
    if (verdict_ == Verdict::Fits) {
        return {bytes.begin(), bytes.end()};
    }
    if (verdict_ == Verdict::Refused) {
        return {};
    }
    held_.insert(held_.end(), bytes.begin(), bytes.end());
    stream_.add(bytes);
    if (quiet) {
        stream_.quiet();
    }
    // The stream lets go of bytes only from its front, dropped or taken as
    // replies: what it has let go of is where it stands in what was read.
    auto letGo = [&] { return stream_.dropped() + taken_ * sizeof(DeviceStatus); };
    std::optional<bool> fits;
    std::size_t decidingAt = 0;
    DeviceStatus reply;
    while (stream_.take(reply)) {
        ++taken_;
        if (const std::optional<bool> f = fits_(reply)) {
            fits = f;
            decidingAt = letGo() - sizeof reply;
            deciding_ = reply;
        }
    }
    if (!fits) {
        return release(letGo() - heldFrom_);
    }
    if (*fits) {
        verdict_ = Verdict::Fits;
        return release(held_.size());
    }
    verdict_ = Verdict::Refused;
    std::vector<std::uint8_t> before = release(decidingAt - heldFrom_);
    held_.clear();
    return before;
}

std::vector<std::uint8_t> MediaCheck::release(std::size_t count) {
    const auto end = held_.begin() + static_cast<std::ptrdiff_t>(count);
    std::vector<std::uint8_t> out(held_.begin(), end);
    held_.erase(held_.begin(), end);
    heldFrom_ += count;
    return out;
}

}  // namespace vlapp
