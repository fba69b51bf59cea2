// The page header checks that guard the page build: only pages it can
// build are accepted.
#include <gtest/gtest.h>

#include "job/page_header_check.h"

namespace {

// The header each case starts from, and itself accepted. With 8 bits and one colour a dot takes
// one byte, so width and bytes per line are both 732; at 300 dpi that is about 62 mm, and 1181
// lines are about 100 mm.
cups_page_header2_t goodHeader() {
    cups_page_header2_t h{};
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 8;
    h.cupsNumColors = 1;
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.cupsWidth = 732;
    h.cupsBytesPerLine = 732;
    h.cupsHeight = 1181;
    h.HWResolution[0] = 300;
    h.HWResolution[1] = 300;
    h.NumCopies = 1;
    return h;
}

TEST(PageHeaderProblem, AcceptsOnlyBuildablePages) {
    struct Case {
        // A plain function pointer is enough, because the lambdas capture nothing.
        void (*change)(cups_page_header2_t&);
        bool usable;
        const char* why;
    };
    // Cases that change the width along with the bytes per line keep the two in step, so the width
    // itself is judged. 16384 and 16385 mark both sides of the limit.
    const Case cases[] = {
        {[](cups_page_header2_t&) {}, true, "62 mm label at 300 dpi"},
        {[](cups_page_header2_t& h) { h.cupsBitsPerColor = h.cupsBitsPerPixel = 1; }, false,
         "1-bit page"},
        {[](cups_page_header2_t& h) { h.cupsBitsPerColor = 3; }, false, "3 bits per colour"},
        {[](cups_page_header2_t& h) {
             h.cupsBitsPerColor = h.cupsBitsPerPixel = 16;
             // Two bytes per dot, 1464 for 732 dots, fit the new depth, so the page is refused for
             // its 16 bits and not for a line of the wrong length.
             h.cupsBytesPerLine = 2 * h.cupsWidth;
         },
         false, "16-bit page"},
        {[](cups_page_header2_t& h) {
             h.cupsBitsPerPixel = 24;
             h.cupsNumColors = 3;
             // Likewise consistent, with 2196 bytes for three colours; the case after it leaves
             // the depth at 8 bits and changes the colour count alone.
             h.cupsBytesPerLine = 3 * h.cupsWidth;
         },
         false, "RGB page"},
        {[](cups_page_header2_t& h) { h.cupsNumColors = 3; }, false, "three colours, 8 bits"},
        {[](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_BANDED; }, false, "banded"},
        {[](cups_page_header2_t& h) { h.cupsWidth = 100000; }, false,
         "width 100000 with 732 bytes per line"},
        {[](cups_page_header2_t& h) { h.cupsBytesPerLine = 8; }, false,
         "8 bytes per line for 732 dots"},
        {[](cups_page_header2_t& h) { h.cupsWidth = h.cupsBytesPerLine = 0; }, false, "width 0"},
        {[](cups_page_header2_t& h) { h.cupsWidth = h.cupsBytesPerLine = 16384; }, true,
         "the widest page"},
        {[](cups_page_header2_t& h) { h.cupsWidth = h.cupsBytesPerLine = 16385; }, false,
         "wider than any head"},
        {[](cups_page_header2_t& h) { h.cupsHeight = 0; }, false, "height 0"},
        {[](cups_page_header2_t& h) { h.cupsHeight = 4000000000u; }, false, "four billion lines"},
        {[](cups_page_header2_t& h) { h.cupsBytesPerLine = 0x7fffffff; }, false,
         "bytes per line 0x7fffffff"},
        {[](cups_page_header2_t& h) { h.HWResolution[0] = 0; }, false, "no resolution"},
        {[](cups_page_header2_t& h) { h.HWResolution[1] = 4000000000u; }, false,
         "absurd resolution"},
        {[](cups_page_header2_t& h) { h.NumCopies = 4000000000u; }, false, "four billion copies"},
        {[](cups_page_header2_t& h) { h.NumCopies = 9999; }, true, "9999 copies"},
    };
    for (const Case& c : cases) {
        // A fresh header each time, so changes do not add up from case to case.
        cups_page_header2_t h = goodHeader();
        c.change(h);
        const char* problem = vl::pageHeaderProblem(h);
        // A null result means that the page is usable, otherwise it is the text of the problem.
        // Comparing with c.usable covers both outcomes, and the message must not stream a null
        // pointer.
        EXPECT_EQ(problem == nullptr, c.usable) << c.why << ": " << (problem ? problem : "");
    }
}

}  // namespace
