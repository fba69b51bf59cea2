// The shipped PPDs tell the truth about the filter: a default the dialog
// shows is what the job gets, whether the job names it or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;

struct Model {
    const char* name;
    const char* media;
    std::vector<std::string> raster;  // rasterwrite arguments of a page on it
};

const Model kModels[] = {
    {"LX-50",
     "18mm",
     {"-r", "180", "--size", "51.02,283", "--pixels", "112,200", "-p", "gradient"}},
    {"RV-316K",
     "62mm",
     {"-r", "300", "--size", "175.75,255", "--pixels", "696,300", "-p", "gradient"}},
};

std::string runOn(const Model& model, const fs::path& ppd, const std::string& options,
                  const std::string& raster) {
    vltest::FilterJob job;
    job.executable = vltest::shippedBundle(model.name);
    job.ppd = ppd;
    job.options = std::string("media=") + model.media + " " + options;
    job.stdinData = raster;
    const vltest::FilterResult result = vltest::runFilter(job);
    EXPECT_EQ(result.exitStatus, 0) << options << "\n" << result.err;
    EXPECT_FALSE(result.out.empty()) << options;
    return result.out;
}

// Options that once were read from the job alone: their shipped default is
// what the filter does without the option, so that stock queues print as
// they did.
TEST(ShippedPpdDefaults, JobOnlyOptionsDefaultToWhatTheFilterDoesWithoutThem) {
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.name);
        const fs::path ppd = vltest::shippedPpd(model.name);
        ASSERT_TRUE(fs::exists(ppd));
        const std::string raster = e2e::rasterwrite(model.raster);
        const std::string without = runOn(model, ppd, "", raster);
        const std::string text = vltest::readFile(ppd);
        for (const char* option : {"VlMargin", "VlTapeLength", "VlCompress", "VlBiDiPrint"}) {
            const std::string key = std::string("*Default") + option + ": ";
            const std::size_t at = text.find(key);
            ASSERT_NE(at, std::string::npos) << option;
            const std::string choice =
                text.substr(at + key.size(), text.find('\n', at) - at - key.size());
            EXPECT_EQ(runOn(model, ppd, std::string(option) + "=" + choice, raster), without)
                << option << "=" << choice << " differs from leaving it out";
        }
    }
}

// Every option works from the PPD default: a queue default set with lpadmin
// -o rewrites that default in the queue's PPD (as cupsd does), and the job
// then prints as if it had named the choice.
TEST(ShippedPpdDefaults, PpdDefaultsTheFilterReadsActLikeTheJobOption) {
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.name);
        const fs::path shipped = vltest::shippedPpd(model.name);
        ASSERT_TRUE(fs::exists(shipped));
        const std::string raster = e2e::rasterwrite(model.raster);
        struct Case {
            const char* option;
            const char* shippedDefault;
            const char* other;
            const char* onlyModel = nullptr;
        };
        const Case cases[] = {
            {"VlHalftonePattern", "VlErrorDiffusion", "VlBinary"},
            {"VlCutAtEnd", "ON", "OFF"},
            {"VlAutoTapeCut", "ON", "OFF"},
            {"VlMargin", "0", "3"},
            {"VlCompress", "ON", "OFF"},
            // The queue's resolution is the one CUPS renders at; the
            // filter's standard one stays the model's.
            {"Resolution", "180x180dpi", "180x360dpi", "LX-50"},
        };
        for (const Case& c : cases) {
            if (c.onlyModel != nullptr && std::string(c.onlyModel) != model.name) {
                continue;
            }
            std::string text = vltest::readFile(shipped);
            const std::string from = std::string("*Default") + c.option + ": " + c.shippedDefault;
            const std::size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), std::string("*Default") + c.option + ": " + c.other);
            vltest::TempDir dir;
            const fs::path queuePpd = dir.path() / "queue.ppd";
            vltest::writeFile(queuePpd, text);
            const std::string asOption =
                runOn(model, shipped, std::string(c.option) + "=" + c.other, raster);
            EXPECT_EQ(runOn(model, queuePpd, "", raster), asOption) << c.option;
            EXPECT_NE(runOn(model, shipped, "", raster), asOption)
                << c.option << "=" << c.other << " changes nothing";
        }
    }
}

}  // namespace

namespace {

// A raster page that is not the size of its paper, or not at the job's
// resolution, still prints, but a WARNING: line says how, instead of a
// silent crop. (A raster's page size is in whole points: 283.46 x 141.73
// becomes 283 x 142, 99.8 x 50.1 mm.)
TEST(ShippedPpdPageSizes, ARasterThatDisagreesWithItsPaperSaysSo) {
    struct Case {
        const char* why;
        const char* media;
        std::vector<std::string> raster;
        const char* warning;  // empty: none
    };
    const Case cases[] = {
        {"the paper's own size",
         "62x29mm",
         {"-r", "300", "--size", "175.75,82", "--pixels", "732,341", "-p", "gradient"},
         ""},
        {"100 x 50 mm on the 62 mm roll",
         "62mm",
         {"-r", "300", "--size", "283.46,141.73", "--pixels", "1181,590", "-p", "gradient"},
         "WARNING: The raster page is 99.8 x 50.1 mm, but the page size 62mm is 62 x 90 mm: it "
         "prints cut to the paper\n"},
        {"a 62 x 100 mm page on 62 x 29 mm labels",
         "62x29mm",
         {"-r", "300", "--size", "175.75,283", "--pixels", "732,1179", "-p", "gradient"},
         "WARNING: The raster page is 62.1 x 99.8 mm, but the page size 62x29mm is 62 x 28.9 mm: "
         "it "
         "prints cut to the paper\n"},
        {"rendered at 600 dpi, printed at 300",
         "62mm",
         {"-r", "300x600", "--size", "175.75,255", "--pixels", "732,2125", "-p", "gradient"},
         "WARNING: The raster is 600 dpi down the page, but the job prints at 300 dpi: its labels "
         "print longer\n"},
    };
    for (const Case& c : cases) {
        vltest::FilterJob job;
        job.executable = vltest::shippedBundle("RV-316K");
        job.ppd = vltest::shippedPpd("RV-316K");
        job.options = std::string("media=") + c.media;
        job.stdinData = e2e::rasterwrite(c.raster);
        const vltest::FilterResult result = vltest::runFilter(job);
        EXPECT_EQ(result.exitStatus, 0) << c.why << "\n" << result.err;
        EXPECT_FALSE(result.out.empty()) << c.why;
        std::string warnings;
        std::size_t at = 0;
        while ((at = result.err.find("WARNING:", at)) != std::string::npos) {
            const std::size_t end = result.err.find('\n', at) + 1;
            warnings += result.err.substr(at, end - at);
            at = end;
        }
        EXPECT_EQ(warnings, c.warning) << c.why;
    }
}

}  // namespace
