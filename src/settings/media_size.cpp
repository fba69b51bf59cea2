#include "settings/media_size.h"

#include <cups/pwg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

// The PPD interface is deprecated in libcups but is the one that holds the
// model's page sizes.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// cupsd takes two sizes as the same when each dimension differs by less than
// two hundredths of a millimetre.
constexpr int kSizeTolerance = 2;

bool sameSize(const vl::MediaDimensions& a, const vl::MediaDimensions& b) {
    return std::abs(a.width - b.width) < kSizeTolerance &&
           std::abs(a.length - b.length) < kSizeTolerance;
}

// A tenth of a millimetre from hundredths, for "%g".
double tenths(int hundredths) {
    return std::round(hundredths / 10.0) / 10.0;
}

}  // namespace

namespace vl {

std::optional<MediaDimensions> mediaNameDimensions(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return std::nullopt;
    }
    // The order in which CUPS tries a job's media name. The results point
    // into libcups' own storage: the numbers are copied at once.
    pwg_media_t* media = pwgMediaForPWG(name);
    if (media == nullptr) {
        media = pwgMediaForLegacy(name);
    }
    if (media == nullptr) {
        media = pwgMediaForPPD(name);
    }
    if (media == nullptr || media->width <= 0 || media->length <= 0) {
        return std::nullopt;
    }
    return MediaDimensions{media->width, media->length};
}

MediaDimensions pageSizeDimensions(const ppd_size_t& size) {
    return MediaDimensions{PWG_FROM_POINTS(size.width), PWG_FROM_POINTS(size.length)};
}

const ppd_size_t* findPageSize(ppd_file_t* ppd, const char* name) {
    if (ppd == nullptr || name == nullptr) {
        return nullptr;
    }
    if (const ppd_size_t* size = ppdPageSize(ppd, name)) {
        return size;
    }
    const std::optional<MediaDimensions> wanted = mediaNameDimensions(name);
    if (!wanted) {
        return nullptr;
    }
    for (int i = 0; i < ppd->num_sizes; ++i) {
        if (sameSize(pageSizeDimensions(ppd->sizes[i]), *wanted)) {
            return &ppd->sizes[i];
        }
    }
    return nullptr;
}

std::string describeDimensions(const MediaDimensions& size) {
    char text[64];
    std::snprintf(text, sizeof text, "%g x %g mm", tenths(size.width), tenths(size.length));
    return text;
}

}  // namespace vl
