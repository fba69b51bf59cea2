// The filter finds printerInfo.xml in its own bundle: the directory of the
// real executable, however it was started. vlbundle-probe does the same
// lookup as the filter and reports it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// Output of a program started with no arguments, through the shell.
std::string runProgram(const fs::path& program, const std::string& environment = "") {
    const std::string command = environment + " '" + program.string() + "' 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) {
        output += chunk;
    }
    pclose(pipe);
    return output;
}

const char* const kModelXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>\n"
    "<key>RasterDataByte</key><integer>16</integer>\n"
    "<key>PrinterStatusType</key><integer>1</integer>\n"
    "</dict></plist>\n";

// A model bundle holding a copy of the probe, with or without a resource.
fs::path makeBundle(const fs::path& dir, const char* printerInfo) {
    const fs::path bundle = dir / "Velmora LX-TEST";
    fs::create_directories(bundle / "Resources");
    fs::copy_file(fs::path(VL_BIN_DIR) / "vlbundle-probe", bundle / "vlbundle-probe");
    fs::permissions(bundle / "vlbundle-probe", fs::perms::owner_all);
    if (printerInfo != nullptr) {
        vltest::writeFile(bundle / "Resources" / "printerInfo.xml", printerInfo);
    }
    return bundle;
}

TEST(Bundle, ResourceIsFoundBesideTheRealExecutableEvenThroughALink) {
    vltest::TempDir dir;
    const fs::path bundle = fs::canonical(makeBundle(dir.path(), kModelXml));
    const std::string found =
        "resource: " + (bundle / "Resources/printerInfo.xml").string() + "\nload: 0\nkeys: 2\n";

    EXPECT_EQ(runProgram(bundle / "vlbundle-probe"), found) << "started directly";

    // CUPS starts filters through links from its filter directory.
    fs::create_directories(dir.path() / "filter");
    fs::create_symlink(bundle / "vlbundle-probe", dir.path() / "filter" / "rastertovelmora");
    fs::create_symlink(dir.path() / "filter" / "rastertovelmora", dir.path() / "chained");
    EXPECT_EQ(runProgram(dir.path() / "filter" / "rastertovelmora"), found) << "through a link";
    EXPECT_EQ(runProgram(dir.path() / "chained"), found) << "through a link to a link";

    // A resource beside the link, or named in the environment, is not the bundle's.
    fs::create_directories(dir.path() / "filter" / "Resources");
    vltest::writeFile(dir.path() / "filter" / "Resources" / "printerInfo.xml", "junk");
    EXPECT_EQ(runProgram(dir.path() / "filter" / "rastertovelmora",
                         "PPD=/nonexistent CFBundleResourcePath=/tmp HOME=/tmp"),
              found);
}

TEST(Bundle, MissingAndBrokenResourcesAreDistinctOutcomes) {
    struct Case {
        const char* why;
        const char* printerInfo;
        std::string output;
    };
    const Case cases[] = {
        {"no printerInfo.xml: not found", nullptr, "resource: not found\nload: 32\n"},
        {"not a property list: unreadable", "LX-50 180 dpi", "load: 16\n"},
        {"a list cut short: unreadable", "<?xml version=\"1.0\"?><plist><dict><key>A",
         "load: 16\n"},
    };
    for (const Case& c : cases) {
        vltest::TempDir dir;
        const fs::path bundle = makeBundle(dir.path(), c.printerInfo);
        const std::string output = runProgram(bundle / "vlbundle-probe");
        EXPECT_NE(output.find(c.output), std::string::npos) << c.why << ": " << output;
    }
}

}  // namespace
