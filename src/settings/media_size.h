// Page sizes by the names CUPS gives them. IPP clients and desktop dialogs
// send the `media` option as a PWG self-describing name
// ("custom_62x29mm_62x29mm", "iso_a4_210x297mm") or a size such as "62x29mm"
// or "Custom.62x40mm", which the PPD does not list; CUPS itself maps such a
// name to the PPD size of the same dimensions. These helpers do the same with
// libcups' public PWG functions.
#pragma once

#include <cups/ppd.h>

#include <optional>
#include <string>

namespace vl {

// A page size in hundredths of a millimetre, the unit of PWG sizes.
struct MediaDimensions {
    int width = 0;
    int length = 0;
};

// Dimensions CUPS reads from a media name: a PWG self-describing name, a
// legacy IPP name ("a4", "na_letter"), or a PPD-style size
// ("62x29mm", "Custom.62x40mm"; without a unit, inches). Nothing for a name
// that says no size, or for null.
std::optional<MediaDimensions> mediaNameDimensions(const char* name);

// Dimensions of a PPD page size, rounded as CUPS rounds points.
MediaDimensions pageSizeDimensions(const ppd_size_t& size);

// The PPD page size a media name stands for: the size ppdPageSize finds by
// name, else the first PPD size whose dimensions equal the name's within
// CUPS's tolerance. Null when there is none (also for a null PPD or name).
const ppd_size_t* findPageSize(ppd_file_t* ppd, const char* name);

// "62 x 29 mm": dimensions for a message, to a tenth of a millimetre.
std::string describeDimensions(const MediaDimensions& size);

}  // namespace vl
