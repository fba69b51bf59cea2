/*
 * Checks a page header field by field and returns the text for the first test that fails, so the
 * order of the tests decides which reason is reported. Enumeration fields are compared as raw
 * integers, because the stream may hold values outside the enumeration.
 */
#include "job/page_header_check.h"

namespace vl {

bool isLuminanceSpace(const cups_page_header2_t& header) {
    const auto space = rawHeaderValue(header.cupsColorSpace);
    return space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
}

const char* pageHeaderProblem(const cups_page_header2_t& header) {
    if (header.cupsBitsPerColor != 8 || header.cupsBitsPerPixel != 8) {
        return "the page is not 8-bit gray";
    }
    if (header.cupsNumColors != 1) {
        return "the page has more than one colour";
    }
    if (rawHeaderValue(header.cupsColorSpace) != CUPS_CSPACE_K && !isLuminanceSpace(header)) {
        return "the page's colour space is not K, W or sW";
    }
    if (rawHeaderValue(header.cupsColorOrder) != CUPS_ORDER_CHUNKED) {
        return "the page is not chunky";
    }
    if (header.cupsWidth == 0 || header.cupsWidth > kMaxPageWidth) {
        return "the page width is out of range";
    }
    // At 8 bits per pixel a line takes one byte per dot: a width of 1000 needs exactly 1000 bytes,
    // with no padding.
    if (header.cupsBytesPerLine != header.cupsWidth) {
        return "the bytes per line do not match the page width";
    }
    if (header.cupsHeight == 0 || header.cupsHeight > kMaxPageHeight) {
        return "the page height is out of range";
    }
    if (header.HWResolution[0] == 0 || header.HWResolution[0] > kMaxResolution ||
        header.HWResolution[1] == 0 || header.HWResolution[1] > kMaxResolution) {
        return "the page resolution is out of range";
    }
    // Only the upper limit is tested, so a count of 0 passes.
    if (header.NumCopies > kMaxCopies) {
        return "the copy count is out of range";
    }
    return nullptr;
}

}  // namespace vl
