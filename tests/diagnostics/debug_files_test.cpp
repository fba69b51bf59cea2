/*
 * Checks the per-job diagnostic dumps (filter parameters and PPD contents) and the copy routines
 * beside them. A dump test makes directories in its sandbox, then runs a child that calls
 * initDebug before the output function and returns an empty report or a complaint; the parent
 * inspects what is left on disk. The child keeps the recorded job, the once-decided mode and
 * environment changes out of the next test. The CopyFile tests need no marker and run in the test
 * process on temporary files.
 */
#include "diagnostics/debug_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "diag_test_util.h"
#include "diagnostics/debug_mode.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

using DebugFiles = diagtest::Sandbox;

// Blank lines inside the text are kept, a newline at the very end adds no empty line, and empty
// text gives an empty vector. The exact line counts and offsets below rely on this.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The name the job's file of `base` must have, known only in the child (the
// time stamp is taken there).
std::string jobFileName(const char* base, const char* extension) {
    // Call it after initDebug, which sets gSysTime. With gSysTime 1234, base ppdInfo and extension
    // .log the result is ppdInfo_42_1234.log; the 42 has to match the job id in the arguments
    // given to initDebug.
    return std::string(base) + "_42_" + std::to_string(gSysTime) + extension;
}

// The PPD exists and the base directory is there to write in, so the missing marker is the one
// reason left for writing nothing. Both dumps must still return 0: diagnostics being off is not an
// error.
TEST_F(DebugFiles, NothingIsWrittenWithDiagnosticsOff) {
    ASSERT_TRUE(makeDir("RV482X"));
    vltest::TempDir tmp;
    const fs::path ppd = tmp.path() / "x.ppd";
    ASSERT_TRUE(vltest::writeFile(ppd, "*PPD-Adobe: \"4.3\"\n*ModelName: \"X\"\n"));
    const std::string report = vltest::runInChild([&]() -> std::string {
        diagtest::Args args = diagtest::jobArgs();
        initDebug(args.argc(), args.argv(), environ);
        setenv("PPD", ppd.c_str(), 1);
        std::string r;
        if (outputFilterParam(args.argc(), args.argv(), environ) != 0) {
            r += "outputFilterParam did not return 0; ";
        }
        if (outputPPDInfo() != 0) {
            r += "outputPPDInfo did not return 0; ";
        }
        return r;
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(diagtest::allEntries(base()), std::vector<std::string>({"RV482X"}));
}

TEST_F(DebugFiles, FilterParametersListArgumentsEnvironmentAndOptions) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int nullArgument;  // index set to null, -1 for none
        std::vector<std::string> argLines;
    };
    const Case cases[] = {
        {"a job's six arguments",
         {"rastertovelmora", "42", "alice", "Label", "1", "media=DC03 copies=2"},
         -1,
         {"Command line Argument: argv[0] = rastertovelmora", "Command line Argument: argv[1] = 42",
          "Command line Argument: argv[2] = alice", "Command line Argument: argv[3] = Label",
          "Command line Argument: argv[4] = 1",
          "Command line Argument: argv[5] = media=DC03 copies=2"}},
        {"a null argument is named NULL",
         {"rastertovelmora", "42", "alice", "", "1", "media=DC03 copies=2"},
         3,
         {"Command line Argument: argv[0] = rastertovelmora", "Command line Argument: argv[1] = 42",
          "Command line Argument: argv[2] = alice", "Command line Argument: argv[3] = NULL",
          "Command line Argument: argv[4] = 1",
          "Command line Argument: argv[5] = media=DC03 copies=2"}},
    };
    for (const Case& c : cases) {
        // A log left by the case before would break the check below for exactly one matching file.
        fresh();
        ASSERT_TRUE(makeDir("RV482X/DEBUG"));
        std::string fileName;
        const std::string report = vltest::runInChild([&]() -> std::string {
            diagtest::Args args(c.args);
            // A vector of strings cannot hold a null pointer, so the argument is replaced after
            // the array is built. argc stays at 6, and the dump must print NULL for index 3 and go
            // on to the arguments after it.
            if (c.nullArgument >= 0) {
                args.argv()[c.nullArgument] = nullptr;
            }
            char env0[] = "PPD=/etc/cups/ppd/rv.ppd";
            char env1[] = "DEVICE_URI=usb://Velmora/RV-4";
            // This short environment, ended by a null, replaces the real one, so the environment
            // lines are known in advance and the line count can be exact.
            char* envp[] = {env0, env1, nullptr};
            initDebug(args.argc(), args.argv(), envp);
            if (outputFilterParam(args.argc(), args.argv(), envp) != 0) {
                return "outputFilterParam failed";
            }
            const std::string name = jobFileName("filterParam", ".log");
            // The exact name is checked in the child because the parent does not have its gSysTime
            // and can only match a pattern.
            return fs::exists(debugDir() / name) ? "" : "no file " + name;
        });
        ASSERT_EQ(report, "") << c.why;
        const std::vector<std::string> names =
            diagtest::filesMatching(debugDir(), R"(filterParam_42_[0-9]+\.log)");
        ASSERT_EQ(names.size(), 1u) << c.why;
        const std::vector<std::string> lines = linesOf(vltest::readFile(debugDir() / names[0]));
        // Six argument lines, two environment lines and a key and a value line for each of two
        // options: 6 + 2 + 2 * 2 = 12. The offset 8 used below is the 6 + 2.
        ASSERT_EQ(lines.size(), 12u) << c.why;
        std::vector<std::string> expected = c.argLines;
        expected.push_back("Environment Variable: envp[0] = PPD=/etc/cups/ppd/rv.ppd");
        expected.push_back("Environment Variable: envp[1] = DEVICE_URI=usb://Velmora/RV-4");
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), expected) << c.why;
        // Each option is a key line and its value line, in the option
        // parser's order.
        std::vector<std::pair<std::string, std::string>> options;
        for (std::size_t i = 8; i + 1 < lines.size(); i += 2) {
            options.emplace_back(lines[i], lines[i + 1]);
        }
        // Sorting takes the parser's order out of the comparison, so copies comes before media
        // here whichever was written first. Each key keeps its value because pairs are sorted.
        std::sort(options.begin(), options.end());
        const std::vector<std::pair<std::string, std::string>> expectedOptions = {
            {"CUPS Opion KEY   : copies", "CUPS Opion VALUE : 2"},
            {"CUPS Opion KEY   : media", "CUPS Opion VALUE : DC03"},
        };
        EXPECT_EQ(options, expectedOptions) << c.why;
    }
}

// A PPD with a pick-one and a boolean option, two sizes and one attribute
// whose value is far longer than any line buffer (a quoted value may run
// over many lines of the file; each of them stays within the PPD limit of
// 255 characters).
std::string testPpd(const std::string& longValue) {
    // The values here reappear in the expected lines of PpdDumpWalksTheWholePpd, so the two must
    // change together: Plus90 comes back as landscape = 90, order 10 as 10.000000. Sizes are in
    // points, 72 to the inch: 62 mm / 25.4 * 72 = 175.7, given as 176, and 29 mm gives 82.
    // longValue goes between the quotes unescaped, so it must hold no double quote.
    return "*PPD-Adobe: \"4.3\"\n"
           "*FormatVersion: \"4.3\"\n"
           "*FileVersion: \"1.0\"\n"
           "*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n"
           "*PCFileName: \"VLTEST.PPD\"\n"
           "*Manufacturer: \"Velmora\"\n"
           "*Product: \"(RV-TEST)\"\n"
           "*ModelName: \"Velmora RV-TEST\"\n"
           "*ShortNickName: \"Velmora RV-TEST\"\n"
           "*NickName: \"Velmora RV-TEST\"\n"
           "*PSVersion: \"(3010.000) 0\"\n"
           "*LanguageLevel: \"3\"\n"
           "*ColorDevice: False\n"
           "*DefaultColorSpace: Gray\n"
           "*Throughput: \"1\"\n"
           "*LandscapeOrientation: Plus90\n"
           "*VlLongNote: \"" +
           longValue +
           "\"\n*End\n"
           "*OpenUI *PageSize/Media Size: PickOne\n"
           "*OrderDependency: 10 AnySetup *PageSize\n"
           "*DefaultPageSize: DC03\n"
           "*PageSize DC03/62mm x 29mm: \"<</PageSize[176 82]>>setpagedevice\"\n"
           "*PageSize DC04/62mm x 100mm: \"<</PageSize[176 283]>>setpagedevice\"\n"
           "*CloseUI: *PageSize\n"
           "*DefaultImageableArea: DC03\n"
           "*ImageableArea DC03/62mm x 29mm: \"4 2 172 80\"\n"
           "*ImageableArea DC04/62mm x 100mm: \"4 2 172 281\"\n"
           "*DefaultPaperDimension: DC03\n"
           "*PaperDimension DC03/62mm x 29mm: \"176 82\"\n"
           "*PaperDimension DC04/62mm x 100mm: \"176 283\"\n"
           "*OpenUI *VlCutLabel/Cut Each Label: Boolean\n"
           "*OrderDependency: 20 AnySetup *VlCutLabel\n"
           "*DefaultVlCutLabel: True\n"
           "*VlCutLabel True/Yes: \"\"\n"
           "*VlCutLabel False/No: \"\"\n"
           "*CloseUI: *VlCutLabel\n";
}

TEST_F(DebugFiles, PpdDumpWalksTheWholePpd) {
    ASSERT_TRUE(makeDir("RV482X/DEBUG"));
    vltest::TempDir tmp;
    const fs::path ppd = tmp.path() / "rv.ppd";
    std::string longValue;
    for (int i = 0; i < 100; ++i) {
        // A newline goes before each row but the first, giving 100 rows of 200 characters and 99
        // newlines, 20099 in all. Neighbouring rows use different letters (row 0 is A, row 25 Z,
        // row 26 A again), so a lost row shows.
        longValue += (i == 0 ? "" : "\n") + std::string(200, static_cast<char>('A' + i % 26));
    }
    ASSERT_TRUE(vltest::writeFile(ppd, testPpd(longValue)));

    const std::string report = vltest::runInChild([&]() -> std::string {
        diagtest::Args args = diagtest::jobArgs();
        initDebug(args.argc(), args.argv(), environ);
        setenv("PPD", ppd.c_str(), 1);
        if (outputPPDInfo() != 0) {
            return "outputPPDInfo failed";
        }
        const std::string name = jobFileName("ppdInfo", ".log");
        return fs::exists(debugDir() / name) ? "" : "no file " + name;
    });
    ASSERT_EQ(report, "");
    const std::vector<std::string> names =
        diagtest::filesMatching(debugDir(), R"(ppdInfo_42_[0-9]+\.log)");
    ASSERT_EQ(names.size(), 1u);
    const std::string dump = vltest::readFile(debugDir() / names[0]);
    // The long value comes out whole, on the line of its attribute.
    const std::string longLine =
        "attr name = VlLongNote\nattr spec = \nattr text = \nattr value = " + longValue + "\n";
    // Searched in the raw text, since the value's own newlines spread it over 100 entries of the
    // line vector. The newline ending the pattern makes sure nothing is appended to the value.
    EXPECT_NE(dump.find(longLine), std::string::npos) << "long attribute value cut";
    const std::vector<std::string> lines = linesOf(dump);
    ASSERT_GE(lines.size(), 10u);

    // The device members open the dump, in this order.
    const std::vector<std::string> head = {
        "language_level = 3",       "color_device = 0",  "variable_sizes = 0",
        "accurate_screens = 0",     "contone_only = 0",  "landscape = 90",
        "model_number = 0",         "manual_copies = 0", "throughput = 1",
        "colorspace = PPD_CS_GRAY", "patches = NULL",    "num_emulations = 0",
        "num_emulations = NULL",    "jcl_begin = NULL",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);

    // Spot checks, each in the order the dump walks the record.
    struct Step {
        const char* why;
        std::string line;
    };
    const Step steps[] = {
        {"text members", "modelname = Velmora RV-TEST"},
        {"text members", "manufacturer = Velmora"},
        {"text members", "shortnickname = Velmora RV-TEST"},
        {"groups", "num_groups = 1"},
        {"the pick-one option", "option keyword = PageSize"},
        {"its default", "option defchoice = DC03"},
        {"pick-one kind", "option ui = PPD_UI_PICKONE"},
        {"AnySetup section", "option section = PPD_ORDER_ANY"},
        {"its order", "option order = 10.000000"},
        {"its choices", "option num_choices = 2"},
        {"a choice", "choice choice = DC03"},
        {"its code", "choice code = <</PageSize[176 82]>>setpagedevice"},
        {"the boolean option", "option keyword = VlCutLabel"},
        {"boolean kind", "option ui = PPD_UI_BOOLEAN"},
        {"an empty code", "choice code = "},
        {"subgroups close the group", "num_subgroups = 0"},
        {"sizes", "num_sizes = 2"},
        {"a size", "size name = DC03"},
        {"its dimensions", "size (width, length) = (176.000000, 82.000000)"},
        {"its margins",
         "size (left, bottom, right, top) = (4.000000, 2.000000, 172.000000, "
         "80.000000)"},
        {"custom page limits", "custom_min = (0.000000, 0.000000)"},
        {"custom margins share the custom_max label",
         "custom_max = (0.000000, 0.000000, 0.000000, 0.000000)"},
        {"constraints", "num_consts = 0"},
        {"fonts", "num_fonts = 0"},
        {"profiles", "num_profiles = 0"},
        {"filters", "num_filters = 0"},
        {"duplex", "flip_duplex = 0"},
        {"protocols", "protocols = NULL"},
        {"pc file name", "pcfilename = VLTEST.PPD"},
        {"the long attribute's name", "attr name = VlLongNote"},
    };
    // Index of the first line not yet passed. Each search starts there, so a line that occurs
    // several times must turn up after the step before it, and the order of the steps is tested as
    // well as their presence.
    std::size_t at = 0;
    for (const Step& step : steps) {
        std::size_t i = at;
        // Whole lines are compared, so the expected "choice code = " with nothing after it matches
        // an empty code and not the code of a page size.
        while (i < lines.size() && lines[i] != step.line) {
            ++i;
        }
        EXPECT_LT(i, lines.size())
            << step.why << ": \"" << step.line.substr(0, 80) << "\" missing or out of order";
        // A step that is not found leaves the position where it was, so the later steps are still
        // searched from the last match.
        if (i < lines.size()) {
            at = i + 1;
        }
    }
}

// The marker is in place, so diagnostics are on and only the PPD is lacking. The dump must return
// 0 and leave the directory without even an empty log.
TEST_F(DebugFiles, NoPpdNoDump) {
    struct Case {
        const char* why;
        const char* ppd;  // null: PPD unset
    };
    const Case cases[] = {
        {"PPD not set", nullptr},
        {"PPD names a missing file", "/nonexistent/rv.ppd"},
    };
    for (const Case& c : cases) {
        fresh();
        ASSERT_TRUE(makeDir("RV482X/DEBUG"));
        const std::string report = vltest::runInChild([&]() -> std::string {
            diagtest::Args args = diagtest::jobArgs();
            initDebug(args.argc(), args.argv(), environ);
            if (c.ppd != nullptr) {
                setenv("PPD", c.ppd, 1);
            } else {
                // The child inherits the test runner's environment, which may have PPD set.
                unsetenv("PPD");
            }
            return outputPPDInfo() == 0 ? "" : "outputPPDInfo did not return 0";
        });
        EXPECT_EQ(report, "") << c.why;
        EXPECT_TRUE(diagtest::allEntries(debugDir()).empty()) << c.why;
    }
}

TEST_F(DebugFiles, PlantedLinkIsNotFollowed) {
    ASSERT_TRUE(makeDir("RV482X/DEBUG"));
    vltest::TempDir outside;
    const fs::path victim = outside.path() / "victim";
    ASSERT_TRUE(vltest::writeFile(victim, "precious"));
    const std::string report = vltest::runInChild([&]() -> std::string {
        diagtest::Args args = diagtest::jobArgs();
        initDebug(args.argc(), args.argv(), environ);
        // Someone who guessed the job's name links it to a file of theirs.
        std::error_code ec;
        // The link can only be made between initDebug and the dump, because its name contains the
        // time stamp initDebug takes.
        fs::create_symlink(victim, debugDir() / jobFileName("filterParam", ".log"), ec);
        if (ec) {
            return "cannot plant the link";
        }
        return outputFilterParam(args.argc(), args.argv(), environ) == -1
                   ? ""
                   : "outputFilterParam wrote through the link";
    });
    EXPECT_EQ(report, "");
    // The return value alone would not show a target that was truncated on opening before the call
    // failed.
    EXPECT_EQ(vltest::readFile(victim), "precious");
}

TEST_F(DebugFiles, FilesAreReadableAsTheMarkerAllows) {
    ASSERT_TRUE(makeDir("RV482X/DEBUG"));
    const std::string report = vltest::runInChild([]() -> std::string {
        // With this mask a plain create with mode 0644 would give 0600, so finding 0644 below
        // means the mode does not depend on the mask.
        umask(077);
        diagtest::Args args = diagtest::jobArgs();
        initDebug(args.argc(), args.argv(), environ);
        return outputFilterParam(args.argc(), args.argv(), environ) == 0 ? "" : "failed";
    });
    ASSERT_EQ(report, "");
    const auto names = diagtest::filesMatching(debugDir(), R"(filterParam_.*)");
    ASSERT_EQ(names.size(), 1u);
    struct stat info {};
    ASSERT_EQ(stat((debugDir() / names[0]).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "written by its owner, read as the 0755 marker lets";
}

TEST(CopyFile, CopiesEverythingTheSourceDelivers) {
    vltest::TempDir tmp;
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // i * 7 alone repeats every 256 bytes, so a block copied twice in place of the next would
        // go unseen. i / 65536 shifts the pattern by one in each 64 KiB block: byte 0 is 0, byte
        // 65536 is 1. The zero bytes catch a copy that stops at a string end.
        big[i] = static_cast<char>(i * 7 + i / 65536);
    }
    const fs::path source = tmp.path() / "source";
    ASSERT_TRUE(vltest::writeFile(source, big));

    struct Case {
        const char* why;
        bool byPath;
    };
    const Case cases[] = {{"descriptor to descriptor, more than one buffer", false},
                          {"file by path", true}};
    for (const Case& c : cases) {
        const fs::path target = tmp.path() / (c.byPath ? "by-path" : "by-fd");
        const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        if (c.byPath) {
            EXPECT_EQ(output_File(source.c_str(), out), 0) << c.why;
        } else {
            const int in = open(source.c_str(), O_RDONLY);
            ASSERT_GE(in, 0);
            EXPECT_EQ(copy_FileFd(in, out), 0) << c.why;
            close(in);
        }
        close(out);
        EXPECT_EQ(vltest::readFile(target), big) << c.why;
    }
}

// The two routines report differently: copy_FileFd returns 0 even when its source cannot be read,
// while output_File returns -1 when it has no source it may open. In both cases the target must
// stay empty.
TEST(CopyFile, FailuresCopyNothing) {
    vltest::TempDir tmp;
    const fs::path real = tmp.path() / "real";
    ASSERT_TRUE(vltest::writeFile(real, "data"));
    const fs::path link = tmp.path() / "link";
    // The link leads to a readable file with contents, so following it would succeed and leave
    // "data" in the target.
    fs::create_symlink(real, link);
    const fs::path target = tmp.path() / "target";
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);

    // A source that fails on its first read: 0, nothing written.
    const int writeOnly = open(real.c_str(), O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    // Reading from a descriptor opened write-only fails at once, which gives a read error without
    // a special device.
    EXPECT_EQ(copy_FileFd(writeOnly, out), 0);
    close(writeOnly);

    struct Case {
        const char* why;
        const char* path;
    };
    const std::string missing = (tmp.path() / "missing").string();
    const Case cases[] = {
        {"no path", nullptr},
        {"missing file", missing.c_str()},
        {"a link is not followed", link.c_str()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_File(c.path, out), -1) << c.why;
    }
    close(out);
    // The same descriptor served all the attempts, so this one read covers each of them.
    EXPECT_EQ(vltest::readFile(target), "");
}

}  // namespace
