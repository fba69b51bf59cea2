/*
 * Turns the job's halftone setting into a dither method and picks at most one tone table, trying
 * double resolution first, then quality mode, then standard resolution.
 */
#include "driver/halftoning.h"

#include <cstddef>
#include <span>

#include "job/job_infomation.h"
#include "settings/job_context.h"
#include "settings/property_list.h"

namespace {

// Entries of a tone table.
constexpr std::size_t kToneTableSize = 256;

// Bytes of a tone table; null when there is none or it is too short to map
// every gray value.
const std::uint8_t* toneTableBytes(PlistRef lut) {
    if (lut == nullptr) {
        return nullptr;
    }
    const std::span<const std::uint8_t> bytes = vl::plistData(lut);
    // The returned pointer carries no length, so the size is checked here: 255 bytes give null,
    // 256 or more pass.
    return bytes.size() >= kToneTableSize ? bytes.data() : nullptr;
}

}  // namespace

namespace vl {

Halftoning halftoningOf(const JobContext* jobCxt, const JobInfomation& jobInfo) {
    Halftoning halftoning;
    std::int32_t halftone = 0;
    jobCxtGetHalftone(jobCxt, &halftone);
    // Any value other than the two tested falls through to error diffusion.
    halftoning.method = halftone == kHalftoneBinary   ? kDitherThreshold
                        : halftone == kHalftoneDither ? kDitherPattern
                                                      : kDitherDiffusion;
    // Double resolution wins over quality mode even when its table is missing; the kind is then
    // kToneFq with a null table.
    if (jobInfo.resolutionMode == kResolutionDouble) {
        halftoning.toneKind = kToneFq;
        halftoning.toneTable = toneTableBytes(jobInfo.fqLut);
    } else if (isQualityMode(jobCxt)) {
        halftoning.toneKind = kToneQuality;
        halftoning.toneTable = toneTableBytes(jobInfo.qualityLut);
    } else if (jobInfo.resolutionMode == kResolutionStandard && jobInfo.standardLut != nullptr) {
        // Unlike the branches above, a missing table leaves kToneNone here.
        halftoning.toneKind = kToneStandard;
        halftoning.toneTable = toneTableBytes(jobInfo.standardLut);
    }
    return halftoning;
}

}  // namespace vl
