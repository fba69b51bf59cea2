// Page sizes by the names CUPS gives them: the shipped PPDs' sizes as IPP
// clients name them, and the other names CUPS reads sizes from.
#include "settings/media_size.h"

#include <cups/ppd.h>
#include <cups/pwg.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/filter_run.h"

// The PPD interface is deprecated in libcups but holds the shipped page sizes.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

namespace fs = std::filesystem;

struct PpdCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdFile = std::unique_ptr<ppd_file_t, PpdCloser>;

PpdFile openShipped(const std::string& model) {
    return PpdFile(ppdOpenFile(vltest::shippedPpd(model).c_str()));
}

// The name cupsd advertises for a PPD size in media-supported: its standard
// PWG name, or one made of its dimensions.
std::string pwgNameOf(const ppd_size_t& size) {
    const vl::MediaDimensions d = vl::pageSizeDimensions(size);
    if (const pwg_media_t* standard = pwgMediaForSize(d.width, d.length)) {
        return standard->pwg;
    }
    char name[128];
    pwgFormatSizeName(name, sizeof name, "custom", nullptr, d.width, d.length, nullptr);
    return name;
}

// Every size a shipped PPD offers has a PWG name of its own, and that name
// leads back to it: an IPP client can choose each of them, the 62 mm roll
// and the 62 x 100 mm labels apart.
TEST(MediaSize, EveryShippedSizeIsReachedByItsOwnPwgName) {
    for (const char* model : {"LX-50", "RV-316K"}) {
        SCOPED_TRACE(model);
        const PpdFile ppd = openShipped(model);
        ASSERT_TRUE(ppd) << "the build has no " << model << " PPD";
        std::map<std::string, std::string> sizeOfName;
        for (int i = 0; i < ppd->num_sizes; ++i) {
            const ppd_size_t& size = ppd->sizes[i];
            const std::string pwg = pwgNameOf(size);
            EXPECT_TRUE(sizeOfName.emplace(pwg, size.name).second)
                << size.name << " and " << sizeOfName[pwg] << " are both " << pwg;
            const ppd_size_t* found = vl::findPageSize(ppd.get(), pwg.c_str());
            ASSERT_NE(found, nullptr) << pwg;
            EXPECT_STREQ(found->name, size.name) << pwg;
        }
    }
}

TEST(MediaSize, NamesCupsSendsFindThePpdSizeOfTheirDimensions) {
    const PpdFile ppd = openShipped("RV-316K");
    ASSERT_TRUE(ppd) << "the build has no RV-316K PPD";
    struct Case {
        const char* why;
        const char* name;
        const char* size;  // null: none
    };
    const Case cases[] = {
        {"the PPD's own name", "62x29mm", "62x29mm"},
        {"the PPD's own name of a roll", "62mm", "62mm"},
        {"cupsd's PWG name of the label (82 pt long)", "custom_62x28.93mm_62x28.93mm", "62x29mm"},
        {"the roll's own page, told apart from the labels", "custom_62x89.96mm_62x89.96mm", "62mm"},
        {"PWG name in points-exact hundredths", "custom_124x99.84mm_124x99.84mm", "124mm"},
        {"a PPD-style size in millimetres", "62x99.84mm", "62x100mm"},
        {"a custom size of the PPD style", "Custom.62x28.93mm", "62x29mm"},
        {"a standard size the PPD does not have", "iso_a4_210x297mm", nullptr},
        {"a legacy name of a size the PPD does not have", "na_letter_8.5x11in", nullptr},
        {"29 mm is 0.07 mm more than the label: beyond CUPS's tolerance", "custom_62x29mm_62x29mm",
         nullptr},
        {"without a unit the numbers are inches, as libcups reads them", "62x29", nullptr},
        {"a name that says no size", "Unknown", nullptr},
        {"no name", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const ppd_size_t* found = vl::findPageSize(ppd.get(), c.name);
        if (c.size == nullptr) {
            EXPECT_EQ(found, nullptr) << c.why;
        } else {
            ASSERT_NE(found, nullptr) << c.why;
            EXPECT_STREQ(found->name, c.size) << c.why;
        }
    }
    EXPECT_EQ(vl::findPageSize(nullptr, "62mm"), nullptr) << "no PPD";
}

TEST(MediaSize, DimensionsAreToldToATenthOfAMillimetre) {
    struct Case {
        const char* why;
        const char* name;
        const char* text;  // null: the name says no size
    };
    const Case cases[] = {
        {"PWG standard name", "iso_a4_210x297mm", "210 x 297 mm"},
        {"PWG custom name", "custom_62x28.93mm_62x28.93mm", "62 x 28.9 mm"},
        {"legacy name", "na_letter_8.5x11in", "215.9 x 279.4 mm"},
        {"PPD size in millimetres", "62x29mm", "62 x 29 mm"},
        {"PPD size without a unit: inches, as libcups reads it", "4x6", "101.6 x 152.4 mm"},
        {"no size", "62mm", nullptr},
        {"empty", "", nullptr},
    };
    for (const Case& c : cases) {
        const auto dimensions = vl::mediaNameDimensions(c.name);
        if (c.text == nullptr) {
            EXPECT_FALSE(dimensions) << c.why;
        } else {
            ASSERT_TRUE(dimensions) << c.why;
            EXPECT_EQ(vl::describeDimensions(*dimensions), c.text) << c.why;
        }
    }
}

}  // namespace
