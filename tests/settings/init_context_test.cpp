/*
 * Builds job records from complete filter starts and checks the result codes and fields that come
 * out. A Start describes the environment, the PPD text, the resource and the arguments; run()
 * turns it into files and variables, calls initContextDataFrom and leaves result and record in an
 * Outcome, whose destructor releases the record. A case typically changes one thing, through an
 * option or an edited PPD, and compares fields or getters. Several values come with a flag that
 * tells whether they were supplied, so the two are checked together. The environment and the tone
 * tables belong to the whole process, so cases must run one after another.
 */
#include "settings/init_context.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imaging/tone.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// The constants below are built from this one; within one source file they are initialised in the
// order written, so this one has to stay first.
const fs::path kData = VL_TEST_DATA_DIR;
// Many expected values rest on this fixture's defaults, among them 300x300dpi, page size W62H29,
// brightness 3 with a maximum of 2, and auto cut ON. A change to the fixture moves them.
const fs::path kLxPpd = kData / "ppd" / "lx-test.ppd";
// Differs from the LX fixture where the tests need it: it has no page sizes, its model name has no
// maker prefix, its model code has two characters, and its VlResolution default gives 300x600.
const fs::path kRvPpd = kData / "ppd" / "rv-test.ppd";
const fs::path kPrinterInfo = kData / "printerInfo-test.xml";

// Sets (or, with none, unsets) environment variables and puts them back.
class ScopedEnv {
  public:
    void set(const char* name, const std::optional<std::string>& value) {
        // Only the first change of a name saves the old value. Setting the same name twice would
        // otherwise save the test's own value and put that back at the end.
        if (saved_.find(name) == saved_.end()) {
            const char* old = std::getenv(name);
            // Copied at once, because the pointer from getenv may no longer be good after the
            // setenv or unsetenv below.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // As a destructor this also runs when an ASSERT returns early from the function, so a failing
    // case does not pass its variables on to the next one.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

  private:
    // An entry means that the name was changed. An empty optional in it means that the variable
    // did not exist, so it is unset again and not set to an empty text, which is a different
    // state.
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fixture PPD with attribute lines replaced: every line for each keyword
// is dropped, and "*Keyword: value" added at the end when a value is given.
std::string editedPpd(
    const fs::path& base,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& edits) {
    const std::string text = vltest::readFile(base);
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        // In a last line without a newline, find gives npos; substr then takes the rest of the
        // text, and start moves to the end, which stops the loop. The line is written back with a
        // newline, so that an added attribute starts on a line of its own.
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        bool drop = false;
        for (const auto& [keyword, value] : edits) {
            // A colon or a space must follow the keyword. That catches "*Keyword: value" as well
            // as the "*Keyword choice: value" lines of an option, but leaves a longer keyword with
            // the same beginning alone. Only the line holding the keyword is dropped, so an
            // attribute to be edited must fit on one line.
            const std::string head = "*" + keyword;
            drop = drop || line.rfind(head + ":", 0) == 0 || line.rfind(head + " ", 0) == 0;
        }
        if (!drop) {
            kept += line + "\n";
        }
    }
    // The value goes in as given, so a PPD value that needs quotes must bring them, as "\"120.2\""
    // does. An edit without a value ends as a pure removal.
    for (const auto& [keyword, value] : edits) {
        if (value) {
            kept += "*" + keyword + ": " + *value + "\n";
        }
    }
    return kept;
}

// One filter start: the environment, the PPD, the resource and the arguments.
struct Start {
    std::optional<std::string> ppdText;  // none: PPD unset
    // Left empty, this is a case of its own: the values that options decide stay unset and the
    // PPD's defaults for them are not used.
    std::string options;
    std::string title = "label";
    std::optional<std::string> uri;  // DEVICE_URI
    std::optional<std::string> software = std::string("CUPS/2.4.2");
    std::optional<std::string> printerInfo = vltest::readFile(kPrinterInfo);  // none: not found
};

// The outcome of InitContextData; releases the record.
struct Outcome {
    std::uint32_t result = 0;
    JobContext* cxt = nullptr;
    // Must work with a null record, since cases that deliver none end here too. An Outcome must
    // not be copied, or two destructors would release the same record; that is why run() fills one
    // that belongs to the caller.
    ~Outcome() { TermContextData(&cxt); }
};

// Returns nothing because the ASSERT macros need a void function. If one of them fails in here, a
// fresh Outcome keeps its null record, and the caller's own check of the record stops the test as
// well.
void run(const Start& start, Outcome* out) {
    // Declared before the environment, so it is destroyed after it: PPD is put back before the
    // directory it points into goes out of scope. Both are gone when the caller looks at the
    // record.
    vltest::TempDir dir;
    ScopedEnv env;
    if (start.ppdText) {
        ASSERT_TRUE(vltest::writeFile(dir.path() / "job.ppd", *start.ppdText));
        env.set("PPD", (dir.path() / "job.ppd").string());
    } else {
        env.set("PPD", std::nullopt);
    }
    // Passed on as optionals: a case without a value unsets the variable, so nothing from the
    // environment in which the tests were started gets into the job.
    env.set("DEVICE_URI", start.uri);
    env.set("SOFTWARE", start.software);
    const fs::path resource = dir.path() / "printerInfo.xml";  // missing without printerInfo
    if (start.printerInfo) {
        ASSERT_TRUE(vltest::writeFile(resource, *start.printerInfo));
    }
    // The arguments of a CUPS filter in their fixed order: program, job id, user, title, copies,
    // options. The optional file name is left out, which makes the count 6.
    std::vector<std::string> args = {"rastertovelmora", "12", "alice",
                                     start.title,       "1",  start.options};
    // Holds pointers into the strings of args, so args must not change from here on. The null at
    // the end is what main's argv has too.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // The texts the record borrows from the arguments live in `args`, which
    // goes away: tests look only at copied values and record-owned texts.
    out->result = vl::initContextDataFrom(6, argv.data(), 7, &out->cxt, resource);
    // Nulled so that neither a test nor the release in Outcome can follow these pointers into
    // strings that no longer exist.
    if (out->cxt != nullptr) {
        out->cxt->jobID = out->cxt->userName = out->cxt->jobTitle = nullptr;
    }
}

// There is no device address here, so a job is neither bidirectional nor monitored until the case
// sets one. Cases that want the options read pass at least a media option, because an empty
// options text leaves those values unset.
Start lxJob(std::string options = "") {
    Start start;
    start.ppdText = vltest::readFile(kLxPpd);
    start.options = std::move(options);
    return start;
}

// Both an x and "dpi" must be in the text, in any letter case. The numbers are those before and
// after the first x, and the second ends at the next character that is no digit: 300x600x900dpi
// gives 300 and 600. A refused text clears both outputs to 0, so a caller must not expect its old
// values to survive.
TEST(GetPrintResolution, ParsesOnlyTextsWithXAndDpi) {
    struct Case {
        const char* why;
        const char* text;
        Boolean result;
        std::uint32_t horizontal, vertical;
    };
    const Case cases[] = {
        {"the usual form", "300x600dpi", 1, 300, 600},
        {"letter case ignored", "300X300DPI", 1, 300, 300},
        {"no x: refused, both cleared", "600dpi", 0, 0, 0},
        {"no dpi: refused, both cleared", "300x300", 0, 0, 0},
        {"nothing before the x reads as 0", "x600dpi", 1, 0, 600},
        {"the first x counts", "300x600x900dpi", 1, 300, 600},
    };
    for (const Case& c : cases) {
        std::uint32_t h = 99, v = 99;
        EXPECT_EQ(getPrintResolution(c.text, &h, &v), c.result) << c.why;
        EXPECT_EQ(h, c.horizontal) << c.why;
        EXPECT_EQ(v, c.vertical) << c.why;
    }

    // Unlike a refused text, a null argument leaves the outputs alone, even the one that was
    // passed. The return value is 0 both ways, so it does not tell the two apart.
    std::uint32_t h = 99, v = 99;
    EXPECT_EQ(getPrintResolution(nullptr, &h, &v), 0);
    EXPECT_EQ(getPrintResolution("300x300dpi", &h, nullptr), 0);
    EXPECT_EQ(getPrintResolution("300x300dpi", nullptr, &v), 0);
    EXPECT_EQ(h, 99u);
    EXPECT_EQ(v, 99u);
}

// The result code and the delivery of a record are independent. An unset PPD gives kResultOk
// without a record, while a missing CoolingSupported gives 0xFFFFFFFF with a finished one. A
// caller therefore has to test the handle before it uses the record and cannot go by the code
// alone.
TEST(InitContextData, ResultCodesAndWhenARecordIsDelivered) {
    struct Case {
        const char* why;
        Start start;
        std::uint32_t result;
        bool delivered;
    };
    Start noResource = lxJob("media=W62H29");
    // With no text run() writes no file, so the path names nothing. An empty text would write an
    // empty file, which is a different case.
    noResource.printerInfo.reset();
    Start brokenResource = lxJob("media=W62H29");
    brokenResource.printerInfo = "not a property list";
    Start arrayResource = lxJob("media=W62H29");
    arrayResource.printerInfo = "<plist version=\"1.0\"><array/></plist>";
    Start noPpd = lxJob("media=W62H29");
    noPpd.ppdText.reset();
    Start unreadablePpd = lxJob("media=W62H29");
    unreadablePpd.ppdText = "this is no PPD\n";
    Start noDefaultResolution = lxJob("media=W62H29");
    noDefaultResolution.ppdText = editedPpd(kLxPpd, {{"DefaultResolution", std::nullopt}});
    Start dpiOnly = lxJob("media=W62H29");
    dpiOnly.ppdText = editedPpd(kLxPpd, {{"DefaultResolution", "300dpi"}});
    // Closes every way to a medium this table knows: no media option, no default page size, and a
    // model name of neither family.
    Start unknownFamily = lxJob();
    // Not left empty, because with an empty options text the media name simply stays null and the
    // record is still delivered. The option given here must not name a medium.
    unknownFamily.options = "copies=1";
    unknownFamily.ppdText =
        editedPpd(kLxPpd, {{"DefaultPageSize", std::nullopt}, {"ModelName", "\"Velmora QZ-1\""}});
    // The dictionary itself is valid, so loading succeeds. What fails is the lookup of
    // CoolingSupported, the last one, and its -1 becomes the result as 0xFFFFFFFF.
    Start noCooling = lxJob("media=W62H29");
    noCooling.printerInfo = "<plist version=\"1.0\"><dict/></plist>";
    // CoolingSupported is present here, so the failure can only come from BufferFullPrinting. That
    // key matters on bidirectional jobs, hence the USB address together with the default SOFTWARE.
    Start bidiNoBufferKey = lxJob("media=W62H29");
    bidiNoBufferKey.uri = "usb://Velmora/LX-50";
    bidiNoBufferKey.printerInfo =
        "<plist version=\"1.0\"><dict><key>CoolingSupported</key><false/></dict></plist>";

    const Case cases[] = {
        {"printerInfo.xml missing from the bundle", noResource, vl::kResultMissingArgument, false},
        {"printerInfo.xml is no property list", brokenResource, vl::kResultFailed, false},
        {"printerInfo.xml root is no dictionary", arrayResource, vl::kResultFailed, false},
        {"PPD unset", noPpd, vl::kResultOk, false},
        {"PPD cannot be parsed", unreadablePpd, vl::kResultOk, false},
        {"no DefaultResolution", noDefaultResolution, vl::kResultOk, false},
        {"DefaultResolution without an x", dpiOnly, vl::kResultOk, false},
        {"no media, no default size, model neither LX nor RV", unknownFamily, vl::kResultFailed,
         false},
        {"built; the last read (CoolingSupported) found its key", lxJob("media=W62H29"),
         vl::kResultOk, true},
        {"built; CoolingSupported missing", noCooling, 0xFFFFFFFFu, true},
        {"built; bidirectional, BufferFullPrinting missing", bidiNoBufferKey, 0xFFFFFFFFu, true},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each record is released before the next case builds its
        // own.
        Outcome out;
        run(c.start, &out);
        EXPECT_EQ(out.result, c.result) << c.why;
        EXPECT_EQ(out.cxt != nullptr, c.delivered) << c.why;
    }
}

TEST(InitContextData, RefusesMissingHandleOrArguments) {
    EXPECT_EQ(InitContextData(6, nullptr, 0, nullptr), vl::kResultMissingArgument);
    // The variable starts with its own address, a value that is not null and no record, so that
    // the nulling checked below can be seen.
    JobContext* handle = reinterpret_cast<JobContext*>(&handle);
    char program[] = "rastertovelmora";
    char* shortArgv[] = {program, nullptr};
    EXPECT_EQ(InitContextData(1, shortArgv, 0, &handle), vl::kResultMissingArgument);
    EXPECT_EQ(handle, nullptr) << "the handle is nulled first";
}

TEST(InitContextData, ConnectionAndBidirectionalDecision) {
    struct Case {
        const char* why;
        std::optional<std::string> uri;
        std::optional<std::string> software;
        std::int32_t connectType;
        Boolean bidi;
    };
    // The text with \xff is written as two literals because a hexadecimal escape takes in every
    // hexadecimal digit that follows: joined, "\xff2" would be one oversized character.
    const Case cases[] = {
        {"CUPS USB backend of CUPS 1.4.3", "usb://Velmora/LX-50?serial=1", "CUPS/1.4.3", 1, 1},
        {"CUPS 1.2 is not later than 1.2", "usb://Velmora/LX-50?serial=1", "CUPS/1.2", 1, 0},
        {"SOFTWARE unset", "usb://Velmora/LX-50?serial=1", std::nullopt, 1, 0},
        {"SOFTWARE without a version", "usb://Velmora/LX-50", "CUPS", 1, 0},
        {"SOFTWARE not UTF-8", "usb://Velmora/LX-50",
         "CUPS/\xff"
         "2.4",
         1, 0},
        {"versions compare by number: 1.10 is later", "usb://Velmora/LX-50", "CUPS/1.10", 1, 1},
        {"the maker's backend, whatever the version", "DOZAVOD://Velmora/LX-50", "CUPS/1.0", 1, 1},
        {"the maker's backend, SOFTWARE unset", "DOZAVOD://LX-50", std::nullopt, 1, 1},
        {"network socket", "socket://10.0.0.5:9100", "CUPS/2.4.2", 2, 0},
        {"network lpd", "lpd://host/queue", "CUPS/2.4.2", 2, 0},
        {"substring tests are case-sensitive", "USB://x", "CUPS/2.4.2", 2, 0},
        {"no device URI", std::nullopt, "CUPS/2.4.2", 0, 0},
        {"empty device URI", "", "CUPS/2.4.2", 0, 0},
    };
    for (const Case& c : cases) {
        Start start = lxJob("media=W62H29");
        start.uri = c.uri;
        start.software = c.software;
        Outcome out;
        run(start, &out);
        ASSERT_NE(out.cxt, nullptr) << c.why;
        EXPECT_EQ(out.cxt->connectType, c.connectType) << c.why;
        EXPECT_EQ(out.cxt->isBidiPrinting, c.bidi) << c.why;
        // The send buffer of printerInfo-test.xml is used on bidirectional jobs only.
        EXPECT_EQ(out.cxt->bufferFullPrinting, c.bidi) << c.why;
        EXPECT_EQ(out.cxt->printBufferSize, c.bidi ? 65536u : 0u) << c.why;
    }
}

// startPrinting is 2 for compressed and 1 for uncompressed data. A network forces 2, whatever the
// option says. Otherwise the option decides, and when nothing is chosen the model's
// DefaultDataTransfer does, where 1 leads to 2. Page-end monitoring needs a USB device and is on
// unless VlBiDiPrint is OFF.
TEST(InitContextData, TransferModeAndPageEndMonitoring) {
    struct Case {
        const char* why;
        std::optional<std::string> uri;
        std::string options;
        std::int32_t startPrinting;
        Boolean monitorPageEnd;
    };
    const Case cases[] = {
        {"USB, compression off", "usb://Velmora/LX-50", "media=W62H29 VlCompress=OFF", 1, 1},
        {"USB, compression on", "usb://Velmora/LX-50", "media=W62H29 VlCompress=ON", 2, 1},
        {"unknown choice stays 0", "usb://Velmora/LX-50", "media=W62H29 VlCompress=FAST", 0, 1},
        {"no option: the model's DefaultDataTransfer 1", "usb://x", "media=W62H29", 2, 1},
        {"page-end monitoring switched off", "usb://x", "media=W62H29 VlBiDiPrint=OFF", 2, 0},
        {"the maker's backend is USB too", "DOZAVOD://x", "media=W62H29 VlCompress=OFF", 1, 1},
        {"a network always compresses, never monitors", "socket://10.0.0.5",
         "media=W62H29 VlCompress=OFF", 2, 0},
        {"no device: no monitoring", std::nullopt, "media=W62H29 VlCompress=OFF", 1, 0},
    };
    for (const Case& c : cases) {
        Start start = lxJob(c.options);
        start.uri = c.uri;
        Outcome out;
        run(start, &out);
        ASSERT_NE(out.cxt, nullptr) << c.why;
        std::int32_t startPrinting = -1;
        // Succeeds for an unknown choice too: the option was supplied, and only its value stays 0.
        // A reader that takes success to mean 1 or 2 would miss that third value.
        EXPECT_EQ(jobCxtGetStartPrinting(out.cxt, &startPrinting), 1) << c.why;
        EXPECT_EQ(startPrinting, c.startPrinting) << c.why;
        EXPECT_EQ(out.cxt->isMonitorPageEnd, c.monitorPageEnd) << c.why;
    }

    Start modelDefaultOff = lxJob("media=W62H29");
    // The empty dictionary also lacks CoolingSupported, so this run does not return OK. The record
    // is delivered all the same, and only the record is checked.
    modelDefaultOff.printerInfo = "<plist version=\"1.0\"><dict/></plist>";
    Outcome out;
    run(modelDefaultOff, &out);
    ASSERT_NE(out.cxt, nullptr);
    EXPECT_EQ(out.cxt->startPrinting, 1) << "DefaultDataTransfer missing means uncompressed";
}

// The maker's name may stand anywhere in the model name, but what is dropped is the first eight
// characters: "My Velmora LX" loses "My Velmo" and leaves "ra LX". The medium is the media option,
// else the PPD's default page size, else 18mm for an LX and 62mm for an RV model. With none of
// these there is no record.
TEST(InitContextData, ModelNameAndMediaFallbacks) {
    struct Case {
        const char* why;
        std::string ppd;
        std::string options;
        std::string printerName;
        std::optional<std::string> media;  // none: no record
    };
    // Without this edit the fixture's own W62H29 would be taken before the fallback by model
    // family is reached.
    const std::string noDefaultSize = editedPpd(kLxPpd, {{"DefaultPageSize", std::nullopt}});
    const Case cases[] = {
        {"LX without media or default size", noDefaultSize, "copies=1", "LX-50", "18mm"},
        {"RV without a maker prefix", vltest::readFile(kRvPpd), "copies=1", "RV-620", "62mm"},
        {"RV with the prefix",
         editedPpd(kLxPpd, {{"DefaultPageSize", std::nullopt}, {"ModelName", "\"Velmora RV-9\""}}),
         "copies=1", "RV-9", "62mm"},
        {"the PPD's default page size", vltest::readFile(kLxPpd), "copies=1", "LX-50", "W62H29"},
        {"the media option first", vltest::readFile(kLxPpd), "media=W29H90", "LX-50", "W29H90"},
        {"a prefix found later still drops the first eight characters",
         editedPpd(kLxPpd, {{"DefaultPageSize", std::nullopt}, {"ModelName", "\"My Velmora LX\""}}),
         "media=W62H29", "ra LX", "W62H29"},
        {"no model name: no media to fall back on",
         editedPpd(kLxPpd, {{"DefaultPageSize", std::nullopt}, {"ModelName", std::nullopt}}),
         "copies=1", "", std::nullopt},
    };
    for (const Case& c : cases) {
        Start start = lxJob(c.options);
        start.ppdText = c.ppd;
        Outcome out;
        run(start, &out);
        // An empty optional in the table stands for a refused job, so there is no record whose
        // names could be read. The Outcome still ends normally with its null pointer.
        if (!c.media) {
            EXPECT_EQ(out.result, vl::kResultFailed) << c.why;
            EXPECT_EQ(out.cxt, nullptr) << c.why;
            continue;
        }
        ASSERT_NE(out.cxt, nullptr) << c.why;
        const char* name = nullptr;
        ASSERT_EQ(jobCxtGetPrinterName(out.cxt, &name), 1) << c.why;
        EXPECT_EQ(std::string(name), c.printerName) << c.why;
        const char* media = nullptr;
        ASSERT_EQ(jobCxtGetMediaName(out.cxt, &media), 1) << c.why;
        ASSERT_NE(media, nullptr) << c.why;
        EXPECT_EQ(std::string(media), *c.media) << c.why;
    }
}

TEST(InitContextData, LongModelNameIsCutAt255) {
    // PPD lines stop at 255 characters, so the long value spans two lines.
    const std::string model = "LX-" + std::string(150, 'Q') + "\n" + std::string(150, 'R');
    Start start = lxJob("media=W62H29");
    start.ppdText = editedPpd(kLxPpd, {{"ModelName", "\"Velmora " + model + "\""}});
    Outcome out;
    run(start, &out);
    ASSERT_NE(out.cxt, nullptr);
    // After the prefix the name has 3 + 150 + 1 + 150 = 304 characters. The first 255 are "LX-",
    // the 150 Q's, the line break and 101 of the R's, so the line break inside the quoted value is
    // kept and counted.
    EXPECT_EQ(std::string(out.cxt->printerName), model.substr(0, 255));
}

// The two status codes come from the PPD and are one character each; the type, mask and cooling
// values come from the resource. The fixture gives one error mask only, so equal masks here show
// the fallback and not two values that happen to agree.
TEST(InitContextData, StatusCodesAndResourceValues) {
    Outcome out;
    run(lxJob("media=W62H29"), &out);
    ASSERT_NE(out.cxt, nullptr);
    EXPECT_EQ(out.cxt->seriseCode, 'L');
    EXPECT_EQ(out.cxt->modelCode, '5');
    EXPECT_EQ(out.cxt->mirrorPrnType, 1u);
    EXPECT_EQ(out.cxt->printerStatusType, 2u);
    EXPECT_EQ(out.cxt->printerTapeType, 1u);
    EXPECT_EQ(out.cxt->statusErr1Mask, 5);
    EXPECT_EQ(out.cxt->statusErr2Mask, 5) << "a missing second mask repeats the first";
    EXPECT_EQ(out.cxt->coolingSupported, 1);
    // Simply the number run() passes in, carried into the record unchanged.
    EXPECT_EQ(out.cxt->rasterFd, 7);

    Start twoCharacters = lxJob("media=W62H29");
    twoCharacters.ppdText = vltest::readFile(kRvPpd);
    Outcome rv;
    run(twoCharacters, &rv);
    ASSERT_NE(rv.cxt, nullptr);
    EXPECT_EQ(rv.cxt->modelCode, '6') << "only the first character is kept";

    // Two ways of having no code, an attribute that is absent and one with an empty value, must
    // both end as 0, so that users of the record have one value to test for.
    Start noCodes = lxJob("media=W62H29");
    noCodes.ppdText =
        editedPpd(kLxPpd, {{"VlStatusCodeSeries", std::nullopt}, {"VlStatusCodeModel", "\"\""}});
    Outcome none;
    run(noCodes, &none);
    ASSERT_NE(none.cxt, nullptr);
    EXPECT_EQ(none.cxt->seriseCode, 0);
    EXPECT_EQ(none.cxt->modelCode, 0) << "an empty value is no value";
}

// An empty options text differs from one that names nothing of interest. With "copies=1" the
// medium comes from the PPD's default page size, as the fallback test shows; with "" it stays
// null, and the has-flags of options with a PPD default stay 0 too. Only what does not depend on
// options, such as defVerticalReso, is filled in.
TEST(InitContextData, EmptyOptionsSetNothingTheOptionsDecide) {
    // Tone tables from an earlier job stay as they were.
    setEffect(0, 10);
    // Taken right after the tables were set. What counts is that the run leaves them equal to
    // this, not which values they hold.
    const auto before = tblColorLevel;

    Outcome out;
    run(lxJob(""), &out);
    ASSERT_NE(out.cxt, nullptr);
    EXPECT_EQ(out.result, vl::kResultOk);
    // Unlike the getters below, this one succeeds for a value that was not set and writes null
    // over the marker. Its callers must therefore test the pointer.
    const char* media = "marker";
    EXPECT_EQ(jobCxtGetMediaName(out.cxt, &media), 1);
    EXPECT_EQ(media, nullptr);
    EXPECT_EQ(out.cxt->horizontalReso, 0u);
    EXPECT_EQ(out.cxt->verticalReso, 0u);
    EXPECT_EQ(out.cxt->orientation, 0);
    EXPECT_EQ(out.cxt->defVerticalReso, 300u) << "the PPD default is still read";
    // Shared by four getters: each must return 0 and write nothing, so a single check at the end
    // covers them all.
    std::int32_t value = -1;
    EXPECT_EQ(jobCxtGetStartPrinting(out.cxt, &value), 0);
    EXPECT_EQ(jobCxtGetQuality(out.cxt, &value), 0);
    EXPECT_EQ(jobCxtGetBrightness(out.cxt, &value), 0);
    EXPECT_EQ(jobCxtGetHalftone(out.cxt, &value), 0);
    Boolean flag = 9;
    EXPECT_EQ(jobCxtGetAutoCut(out.cxt, &flag), 0) << "the PPD default is not used either";
    EXPECT_EQ(value, -1);
    EXPECT_EQ(flag, 9);
    EXPECT_EQ(tblColorLevel, before);
}

// A Resolution that cannot be used is dropped as a whole, and both numbers come from the PPD:
// 180x2147483647dpi gives 300x300, not 180x300. Read as unsigned numbers, the two -1 would be
// huge, so they have to be refused as well. VlResolution goes before Resolution even when it is
// only the PPD's default: the RV fixture gives 300x600 although the job asks for 300x300.
TEST(InitContextData, JobResolutionOrientationAndEditor) {
    struct Case {
        const char* why;
        fs::path ppd;
        std::string options;
        std::uint32_t horizontal, vertical;
        std::int32_t orientation;
        Boolean editor;
    };
    const Case cases[] = {
        {"defaults: the PPD's resolution, portrait", kLxPpd, "media=W62H29", 300, 300, 3, 0},
        {"a Resolution without x counts as none", kLxPpd, "media=W62H29 Resolution=300dpi", 300,
         300, 3, 0},
        {"negative dots per inch count as none", kLxPpd, "media=W62H29 Resolution=-1x-1dpi", 300,
         300, 3, 0},
        {"a vertical resolution past 9600 dpi counts as none", kLxPpd,
         "media=W62H29 Resolution=180x2147483647dpi", 300, 300, 3, 0},
        {"0 dpi counts as none", kLxPpd, "media=W62H29 Resolution=0x300dpi", 300, 300, 3, 0},
        {"9600 dpi is the highest taken", kLxPpd, "media=W62H29 Resolution=9600x9600dpi", 9600,
         9600, 3, 0},
        {"a Resolution option", kLxPpd, "media=W62H29 Resolution=300x600dpi", 300, 600, 3, 0},
        {"VlResolution's PPD default overrides Resolution", kRvPpd,
         "media=W62H29 Resolution=300x300dpi", 300, 600, 3, 0},
        {"orientation given", kLxPpd, "media=W62H29 orientation-requested=4", 300, 300, 4, 0},
        {"the editor, in any letter case", kLxPpd,
         "media=W62H29 com.apple.print.JobInfo.PMApplicationName='LABELIX editor 2.1'", 300, 300, 3,
         1},
        {"another application", kLxPpd,
         "media=W62H29 com.apple.print.JobInfo.PMApplicationName=TextEdit", 300, 300, 3, 0},
    };
    for (const Case& c : cases) {
        Start start = lxJob(c.options);
        start.ppdText = vltest::readFile(c.ppd);
        Outcome out;
        run(start, &out);
        ASSERT_NE(out.cxt, nullptr) << c.why;
        EXPECT_EQ(out.cxt->horizontalReso, c.horizontal) << c.why;
        EXPECT_EQ(out.cxt->verticalReso, c.vertical) << c.why;
        EXPECT_EQ(out.cxt->orientation, c.orientation) << c.why;
        // Text after the name does no harm: 'LABELIX editor 2.1' counts as the editor.
        EXPECT_EQ(out.cxt->isLxEditor, c.editor) << c.why;
    }
}

// In a LabelixPrint title, four characters after the space are skipped and up to six are read as
// dots. Dots * 25.4 / vertical resolution gives millimetres: 1200 * 25.4 / 300 = 101.6, and at 600
// dpi 50.8. Such a title displaces the option even when it yields no length. The minimum is
// rounded up, 120.2 to 121, and applied before the maximum, so with crossed limits 10 becomes 40
// and then 30. NaN is sorted out beforehand, because comparisons with it are false and no limit
// would stop it.
TEST(InitContextData, TapeLength) {
    struct Case {
        const char* why;
        std::string title;
        std::string options;
        std::vector<std::pair<std::string, std::optional<std::string>>> ppdEdits;
        std::optional<float> tapeLength;  // none: not set
        // The limits as the record keeps them, with 0 for one that is absent or NaN. Rows that
        // leave them out are therefore checked for 0; without a tape length only the minimum is
        // compared.
        float tapeLengthMin = 0, tapeLengthMax = 0;
    };
    const Case cases[] = {
        {"1200 dots from the title at 300 dpi", "LabelixPrint ABCD001200 tail", "", {}, 101.6f},
        {"the minimum is rounded up and raises it",
         "LabelixPrint ABCD001200 tail",
         "",
         {{"VlMinTapeLength", "\"120.2\""}},
         121.0f,
         121.0f},
        {"the title at 600 dpi",
         "LabelixPrint ABCD001200",
         "",
         {{"DefaultResolution", "300x600dpi"}},
         50.8f},
        {"the title wins over the option",
         "LabelixPrint ABCD001200",
         "VlTapeLength=50",
         {},
         101.6f},
        {"fewer than six digits at the end of the title", "LabelixPrint ABCD12", "", {}, 1.016f},
        {"only six characters are read", "LabelixPrint ABCD0012009", "", {}, 101.6f},
        {"no space: the title is not read past its end",
         "LabelixPrint",
         "VlTapeLength=50",
         {},
         std::nullopt},
        {"a title that ends before the digits reads as 0 dots", "LabelixPrint ABCD", "", {}, 0.0f},
        {"a title that ends inside the four skipped characters, raised by the minimum",
         "LabelixPrint AB",
         "",
         {{"VlMinTapeLength", "\"25.4\""}},
         26.0f,
         26.0f},
        {"NaN in the title counts as no tape length", "LabelixPrint ABCDnan", "", {}, std::nullopt},
        {"a NaN option counts as none, and no limit lets it through",
         "Invoice",
         "VlTapeLength=nan",
         {{"VlMaxTapeLength", "\"300\""}},
         std::nullopt},
        {"a NaN limit is no limit",
         "Invoice",
         "VlTapeLength=500",
         {{"VlMaxTapeLength", "\"nan\""}},
         500.0f},
        {"the option", "Invoice", "VlTapeLength=50.5", {}, 50.5f},
        {"the maximum lowers it",
         "Invoice",
         "VlTapeLength=500",
         {{"VlMaxTapeLength", "\"300\""}},
         300.0f,
         0.0f,
         300.0f},
        {"crossed limits: the maximum wins",
         "Invoice",
         "VlTapeLength=10",
         {{"VlMinTapeLength", "\"40\""}, {"VlMaxTapeLength", "\"30\""}},
         30.0f,
         40.0f,
         30.0f},
        {"a limit alone sets no tape length",
         "Invoice",
         "",
         {{"VlMinTapeLength", "\"25.4\""}},
         std::nullopt,
         26.0f},
    };
    for (const Case& c : cases) {
        Start start = lxJob("media=W62H29 " + c.options);
        start.title = c.title;
        start.ppdText = editedPpd(kLxPpd, c.ppdEdits);
        Outcome out;
        run(start, &out);
        ASSERT_NE(out.cxt, nullptr) << c.why;
        // 0 is a real length in this table, from a title that ends before its digits, so the
        // marker has to be negative.
        float length = -1.0f;
        // Without a tape length the getter for the minimum fails too, although the field already
        // holds the rounded limit, such as 26 for 25.4. That is why the field is also read
        // directly.
        if (!c.tapeLength) {
            EXPECT_EQ(jobCxtGetTapeLength(out.cxt, &length), 0) << c.why;
            EXPECT_EQ(length, -1.0f) << c.why;
            EXPECT_EQ(jobCxtGetTapeLengthMin(out.cxt, &length), 0) << c.why;
            EXPECT_FLOAT_EQ(out.cxt->tapeLengthMin, c.tapeLengthMin) << c.why;
            continue;
        }
        ASSERT_EQ(jobCxtGetTapeLength(out.cxt, &length), 1) << c.why;
        EXPECT_FLOAT_EQ(length, *c.tapeLength) << c.why;
        EXPECT_FLOAT_EQ(out.cxt->tapeLengthMin, c.tapeLengthMin) << c.why;
        EXPECT_FLOAT_EQ(out.cxt->tapeLengthMax, c.tapeLengthMax) << c.why;
    }
}

// Limits only bound a margin that was given and do not supply one: a minimum of 2 raises 1 to 2,
// but without an option there is still no margin. An empty or NaN limit is left out, so 9 stays 9.
// A NaN margin has to be dropped before the limits are applied, since no comparison with it would
// hold it back.
TEST(InitContextData, Margin) {
    struct Case {
        const char* why;
        std::string options;
        std::vector<std::pair<std::string, std::optional<std::string>>> ppdEdits;
        std::optional<float> margin;
    };
    const Case cases[] = {
        {"no option: no margin, whatever the PPD says",
         "",
         {{"VlMinMargin", "\"2\""}},
         std::nullopt},
        {"the option", "VlMargin=3.5", {}, 3.5f},
        {"raised to the minimum", "VlMargin=1", {{"VlMinMargin", "\"2\""}}, 2.0f},
        {"lowered to the maximum", "VlMargin=9", {{"VlMaxMargin", "\"5\""}}, 5.0f},
        {"an empty limit is ignored", "VlMargin=9", {{"VlMaxMargin", "\"\""}}, 9.0f},
        {"a NaN option counts as none", "VlMargin=nan", {{"VlMinMargin", "\"2\""}}, std::nullopt},
        {"a NaN limit is no limit", "VlMargin=9", {{"VlMaxMargin", "\"NAN\""}}, 9.0f},
    };
    for (const Case& c : cases) {
        Start start = lxJob("media=W62H29 " + c.options);
        start.ppdText = editedPpd(kLxPpd, c.ppdEdits);
        Outcome out;
        run(start, &out);
        ASSERT_NE(out.cxt, nullptr) << c.why;
        float margin = -1.0f;
        EXPECT_EQ(jobCxtGetMargin(out.cxt, &margin), c.margin ? 1 : 0) << c.why;
        // Without a margin the getter must not write, so the marker itself is the expected value.
        EXPECT_FLOAT_EQ(margin, c.margin.value_or(-1.0f)) << c.why;
    }
}

// Brightness is limited first and negated last: 10 with a maximum of 5 becomes 5, then -5, and -10
// with a minimum of -4 becomes -4, then 4. The minimum is applied before the maximum, so with
// limits 4 and 2 a 0 goes to 4, to 2 and is stored as -2. A PPD default skips the limits: 3 is
// stored as -3 although the fixture's maximum is 2. Contrast and cut label keep their sign.
TEST(InitContextData, NumericOptionsWithLimitsAndDefaults) {
    using Field = std::int32_t JobContext::*;
    using Flag = Boolean JobContext::*;
    // The pointers to members let one loop check different pairs of flag and value, so a new
    // numeric option needs rows here but no code.
    struct Case {
        const char* why;
        std::string options;
        std::vector<std::pair<std::string, std::optional<std::string>>> ppdEdits;
        Flag has;
        Field field;
        Boolean expectedHas;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"brightness 10 above a maximum of 5 stores -5",
         "VlBrightness=10",
         {{"VlMaxBrightness", "\"5\""}},
         &JobContext::hasBrightness,
         &JobContext::brightness,
         1,
         -5},
        {"the PPD default 3 stores -3, the maximum 2 not applied",
         "",
         {},
         &JobContext::hasBrightness,
         &JobContext::brightness,
         1,
         -3},
        {"raised to the minimum, then negated",
         "VlBrightness=-10",
         {{"VlMinBrightness", "\"-4\""}},
         &JobContext::hasBrightness,
         &JobContext::brightness,
         1,
         4},
        {"0 stays 0",
         "VlBrightness=0",
         {},
         &JobContext::hasBrightness,
         &JobContext::brightness,
         1,
         0},
        {"crossed limits: the maximum wins",
         "VlBrightness=0",
         {{"VlMinBrightness", "\"4\""}, {"VlMaxBrightness", "\"2\""}},
         &JobContext::hasBrightness,
         &JobContext::brightness,
         1,
         -2},
        {"contrast is not negated",
         "VlContrast=50",
         {{"VlMaxContrast", "\"20\""}},
         &JobContext::hasContrast,
         &JobContext::contrast,
         1,
         20},
        {"no contrast option and none in the PPD",
         "",
         {},
         &JobContext::hasContrast,
         &JobContext::contrast,
         0,
         0},
        {"cut label 0 with a minimum of 1 stores 1",
         "VlCutLabel=0",
         {{"VlMinCutLabel", "\"1\""}},
         &JobContext::hasCutLabel,
         &JobContext::cutLabel,
         1,
         1},
        {"cut label from the PPD default",
         "",
         {},
         &JobContext::hasCutLabel,
         &JobContext::cutLabel,
         1,
         1},
        {"a huge number saturates instead of overflowing",
         "VlContrast=99999999999",
         {},
         &JobContext::hasContrast,
         &JobContext::contrast,
         1,
         2147483647},
    };
    for (const Case& c : cases) {
        Start start = lxJob("media=W62H29 " + c.options);
        start.ppdText = editedPpd(kLxPpd, c.ppdEdits);
        Outcome out;
        run(start, &out);
        ASSERT_NE(out.cxt, nullptr) << c.why;
        EXPECT_EQ(out.cxt->*c.has, c.expectedHas) << c.why;
        EXPECT_EQ(out.cxt->*c.field, c.expected) << c.why;
    }
}

// Building a record also fills the global tone tables. VlBrightness=2 is just within the fixture's
// maximum of 2, so it reaches the tables unshortened; a higher value would be cut and the numbers
// below would not follow from the option.
TEST(InitContextData, ToneTablesFollowBrightnessAndContrast) {
    Start start = lxJob("media=W62H29 VlBrightness=2 VlContrast=20");
    Outcome out;
    run(start, &out);
    ASSERT_NE(out.cxt, nullptr);
    // Brightness 2 is passed as -2: g = trunc(255 * -2 / 128) = -3.
    EXPECT_EQ(tblColorLevel[0][100], 97);
    // 2 - 3 would fall below 0, so the entry stops at 0 and does not wrap round to 255.
    EXPECT_EQ(tblColorLevel[0][2], 0);
    // Contrast 20: 200 + trunc(20 * 72 / 100) = 214.
    EXPECT_EQ(tblColorLevel[4][200], 214);
    // The options set no gain, so these entries must map each value to itself; otherwise the
    // brightness and contrast results above could not be told apart from a gain.
    EXPECT_EQ(tblColorLevel[1][100], 100) << "gain tables are the identity";
    // Weight tables 77, 150, 28 at 255.
    EXPECT_EQ(tblColorLevel[5][255], 77);
    EXPECT_EQ(tblColorLevel[6][255], 150);
    // The three entries add up to 77 + 150 + 28 = 255, the full range of one byte.
    EXPECT_EQ(tblColorLevel[7][255], 28);
}

// A known choice becomes a small number, and an unknown one leaves 0. It does not fall back to the
// PPD default: VlPriority=Fast gives 0 although the default would give 2. Quality has two sources,
// VlPriority and the choice of VlResolution, whose keyword carries the speed as well as the dots
// per inch.
TEST(InitContextData, ChoiceOptions) {
    using Field = std::int32_t JobContext::*;
    struct Case {
        const char* why;
        fs::path ppd;
        std::string options;
        Field field;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"priority from the PPD default", kLxPpd, "", &JobContext::quality, 2},
        {"priority speed", kLxPpd, "VlPriority=VlSpeed", &JobContext::quality, 1},
        {"an unknown priority leaves 0", kLxPpd, "VlPriority=Fast", &JobContext::quality, 0},
        {"resolution choice sets quality", kRvPpd, "VlResolution=VlSpeed300x300dpi",
         &JobContext::quality, 1},
        {"halftone from the PPD default", kLxPpd, "", &JobContext::halftone, 3},
        {"dither", kLxPpd, "VlHalftonePattern=VlDither", &JobContext::halftone, 2},
        {"binary", kLxPpd, "VlHalftonePattern=VlBinary", &JobContext::halftone, 1},
        {"an unknown pattern leaves 0", kLxPpd, "VlHalftonePattern=Noise", &JobContext::halftone,
         0},
    };
    for (const Case& c : cases) {
        Start start = lxJob("media=W62H29 " + c.options);
        start.ppdText = vltest::readFile(c.ppd);
        Outcome out;
        run(start, &out);
        ASSERT_NE(out.cxt, nullptr) << c.why;
        EXPECT_EQ(out.cxt->*c.field, c.expected) << c.why;
    }

    Outcome rv;
    Start fast = lxJob("media=W62H29 VlResolution=VlSpeed300x300dpi");
    fast.ppdText = vltest::readFile(kRvPpd);
    run(fast, &rv);
    ASSERT_NE(rv.cxt, nullptr);
    // The one choice sets the resolution too: without it this fixture's default would give 600.
    EXPECT_EQ(rv.cxt->verticalReso, 300u);
    EXPECT_EQ(rv.cxt->hasQuality, 1);
    EXPECT_EQ(rv.cxt->hasHalftone, 0) << "no option and no PPD option";
}

// The flag tells whether the job or the PPD supplied the option, and the value is 1 for ON. An
// unknown word such as Yes therefore gives flag 1 and value 0, the same as OFF. With neither
// source both are 0, so a reader that looks at the value alone cannot tell "switched off" from
// "not supplied".
TEST(InitContextData, OffOnOptions) {
    using Flag = Boolean JobContext::*;
    struct Case {
        const char* why;
        std::string options;
        Flag has;
        Flag value;
        Boolean expectedHas, expected;
    };
    const Case cases[] = {
        {"auto cut from the PPD default ON", "", &JobContext::hasAutoCut, &JobContext::autoCut, 1,
         1},
        {"auto cut switched off", "VlAutoTapeCut=OFF", &JobContext::hasAutoCut,
         &JobContext::autoCut, 1, 0},
        {"an unknown choice is supplied but off", "VlAutoTapeCut=Yes", &JobContext::hasAutoCut,
         &JobContext::autoCut, 1, 0},
        {"mirror from the PPD default OFF", "", &JobContext::hasMirrorPrinting,
         &JobContext::mirrorPrinting, 1, 0},
        {"mirror on", "VlMirror=ON", &JobContext::hasMirrorPrinting, &JobContext::mirrorPrinting, 1,
         1},
        {"half cut: no option, no PPD option", "", &JobContext::hasHalfCut, &JobContext::halfCut, 0,
         0},
        {"half cut from the option alone", "VlHalfCut=ON", &JobContext::hasHalfCut,
         &JobContext::halfCut, 1, 1},
        {"chain print", "VlChainPrint=ON", &JobContext::hasChainPrinting,
         &JobContext::chainPrinting, 1, 1},
        {"special tape", "VlSpecialTape=ON", &JobContext::hasSpecialTapeNoCut,
         &JobContext::specialTapeNoCut, 1, 1},
        {"cut at end", "VlCutAtEnd=ON", &JobContext::hasCutAtEnd, &JobContext::cutAtEnd, 1, 1},
        {"blank-space removal from the PPD default", "", &JobContext::hasRemoveBlkSpace,
         &JobContext::removeBlkSpace, 1, 1},
    };
    for (const Case& c : cases) {
        Outcome out;
        run(lxJob("media=W62H29 " + c.options), &out);
        ASSERT_NE(out.cxt, nullptr) << c.why;
        EXPECT_EQ(out.cxt->*c.has, c.expectedHas) << c.why;
        EXPECT_EQ(out.cxt->*c.value, c.expected) << c.why;
    }
}

// The hexadecimal text of a property list, as the label editor passes it.
std::string hexTicket(plist_t root, bool binary) {
    // Allocated by the plist call and released with free below; the text built from it is a copy
    // of its own.
    char* bytes = nullptr;
    std::uint32_t length = 0;
    if (binary) {
        plist_to_bin(root, &bytes, &length);
    } else {
        plist_to_xml(root, &bytes, &length);
    }
    std::string hex;
    static const char kDigits[] = "0123456789ABCDEF";
    // Runs by length and not up to a null byte, because a binary property list may hold zero
    // bytes. Each byte gives two digits, the high half first, so 0x3C becomes "3C".
    for (std::uint32_t i = 0; i < length; ++i) {
        // Taken as unsigned, since a byte above 0x7F in a signed char would give a negative index
        // into the digits.
        const auto byte = static_cast<unsigned char>(bytes[i]);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    std::free(bytes);
    // The function takes the tree over: callers build one for the call and must not use it
    // afterwards.
    plist_free(root);
    return hex;
}

// Builds the kind of ticket that names a page size by its choice keyword in the PPD, as a single
// string. The dictionary takes over the string, so freeing the dictionary frees both.
plist_t ticketWithKeyword(const char* name) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "LxPaperName2", plist_new_string(name));
    return dict;
}

// Builds the other kind, which names the page size by the text shown to the user and may list
// several. The match need not be the first one: "nope" followed by "29 x 90 mm" still selects
// W29H90.
plist_t ticketWithTexts(std::vector<const char*> texts) {
    plist_t array = plist_new_array();
    for (const char* text : texts) {
        plist_array_append_item(array, plist_new_string(text));
    }
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "LxPaperName", array);
    return dict;
}

// The ticket is read only when the application is the label editor. It is hexadecimal text of an
// XML or binary property list, and the name in it must match a PageSize choice of the PPD, by
// keyword or by display text. Whatever goes wrong on that way, from bad digits to a wrong type,
// leaves an empty name and still delivers a record, so a broken ticket does not stop the job.
TEST(InitContextData, EditorTicketSelectsAPageSize) {
    // The quotes keep the space in the name from ending the option, and the space at the end
    // separates it from the ticket that follows.
    const std::string editor = "com.apple.print.JobInfo.PMApplicationName='Labelix Editor' ";
    const std::string key = "com.apple.print.PrintSettingsTicket.LxE5..D.=";
    struct Case {
        const char* why;
        std::string options;
        std::string lxPaperName;
    };
    // A number under the key where a string belongs. The tree is released by the hexTicket call in
    // the table, so it can serve one row only.
    plist_t wrongType = plist_new_dict();
    plist_dict_set_item(wrongType, "LxPaperName2", plist_new_uint(5));
    // The fixture's longest choice keyword is 40 W's.
    const std::string longName(45, 'W');
    // Exactly as long as the fixture's longest keyword. The 45 W's above begin with these 40, so
    // cutting a name before comparing it would make a false match.
    const std::string fullName(40, 'W');
    const Case cases[] = {
        {"keyword, XML ticket", editor + key + hexTicket(ticketWithKeyword("W29H90"), false),
         "W29H90"},
        {"keyword, binary ticket", editor + key + hexTicket(ticketWithKeyword("W29H90"), true),
         "W29H90"},
        {"lower-case hex digits",
         editor + key +
             "3c706c6973743e3c646963743e3c6b65793e4c78506170"
             "65724e616d65323c2f6b65793e3c737472696e673e3138"
             "6d6d3c2f737472696e673e3c2f646963743e3c2f706c69"
             "73743e",
         "18mm"},
        {"display text, second element",
         editor + key + hexTicket(ticketWithTexts({"nope", "29 x 90 mm"}), true), "W29H90"},
        {"display text, first element",
         editor + key + hexTicket(ticketWithTexts({"62 x 29 mm"}), false), "W62H29"},
        {"keyword no choice has", editor + key + hexTicket(ticketWithKeyword("W99H99"), false), ""},
        {"keyword of exactly 40 bytes",
         editor + key + hexTicket(ticketWithKeyword(fullName.c_str()), false), fullName},
        {"keyword does not fit 40 bytes, its first 40 are not matched",
         editor + key + hexTicket(ticketWithKeyword(longName.c_str()), false), ""},
        {"keyword is no string", editor + key + hexTicket(wrongType, false), ""},
        {"not the editor: the ticket is not read",
         key + hexTicket(ticketWithKeyword("W29H90"), false), ""},
        {"odd length, garbage bytes", editor + key + "3C3F78", ""},
        {"not hexadecimal", editor + key + "zzzzzzzzzzzzzzzz", ""},
        {"a property list that is no dictionary",
         editor + key + hexTicket(plist_new_array(), false), ""},
        {"an empty ticket", editor + key + "''", ""},
    };
    for (const Case& c : cases) {
        Outcome out;
        run(lxJob("media=W62H29 " + c.options), &out);
        ASSERT_NE(out.cxt, nullptr) << c.why;
        const char* name = nullptr;
        // The getter succeeds whether or not something matched; the empty text is the only sign
        // that nothing did.
        ASSERT_EQ(jobCxtGetLxPaperName(out.cxt, &name), 1) << c.why;
        EXPECT_EQ(std::string(name), c.lxPaperName) << c.why;
    }

    // The same ticket selects W29H90 with the LX fixture, so the empty name here comes from the
    // PPD and not from the ticket.
    Start noPageSize =
        lxJob("media=W62H29 " + editor + key + hexTicket(ticketWithKeyword("W29H90"), false));
    noPageSize.ppdText = vltest::readFile(kRvPpd);
    Outcome out;
    run(noPageSize, &out);
    ASSERT_NE(out.cxt, nullptr);
    EXPECT_STREQ(out.cxt->lxPaperName, "") << "a PPD without PageSize matches nothing";
}

// The PPDs and bundles the build makes for the shipped models fit together:
// a job with the options CUPS typically passes gets a complete record.
// What the job does not give comes from the queue: the PPD's marked choice,
// which a queue default set with lpadmin rewrites. The paper is the media
// option, else PageSize, else PageRegion, else the queue's page size.
TEST(InitContextData, OptionsTheJobLeavesOutComeFromTheQueuesPpd) {
    struct Case {
        const char* why;
        const char* model;
        // Attributes named Default plus the option's name, put in place of the ones in the model's
        // PPD.
        std::vector<std::pair<std::string, std::optional<std::string>>> queueDefaults;
        const char* options;
        const char* media;
        float margin;      // 0: none
        float tapeLength;  // 0: none
        std::uint32_t verticalReso;
        std::int32_t startPrinting;
    };
    // The rows without a medium also show the models' own page sizes, 62mm and 18mm. Compression
    // shows as startPrinting: 2 in the stock queue, and 1 once the queue default is OFF.
    const Case cases[] = {
        {"the stock queue", "RV-316K", {}, "", "62mm", 0, 0, 300, 2},
        {"PageSize without media", "RV-316K", {}, "PageSize=62x29mm", "62x29mm", 0, 0, 300, 2},
        {"PageRegion without either",
         "RV-316K",
         {},
         "PageRegion=62x100mm",
         "62x100mm",
         0,
         0,
         300,
         2},
        {"media before PageSize",
         "RV-316K",
         {},
         "media=124mm PageSize=62x29mm",
         "124mm",
         0,
         0,
         300,
         2},
        {"PageSize before PageRegion",
         "RV-316K",
         {},
         "PageSize=62x29mm PageRegion=62x100mm",
         "62x29mm",
         0,
         0,
         300,
         2},
        {"queue page size",
         "RV-316K",
         {{"DefaultPageSize", "62x29mm"}},
         "",
         "62x29mm",
         0,
         0,
         300,
         2},
        {"queue margin, tape length and compression",
         "RV-316K",
         {{"DefaultVlMargin", "3"}, {"DefaultVlTapeLength", "50"}, {"DefaultVlCompress", "OFF"}},
         "",
         "62mm",
         3,
         50,
         300,
         1},
        {"the job's option before the queue's",
         "RV-316K",
         {{"DefaultVlMargin", "3"}},
         "VlMargin=1",
         "62mm",
         1,
         0,
         300,
         2},
        {"tape length 0 is none",
         "RV-316K",
         {{"DefaultVlMargin", "3"}},
         "VlTapeLength=0",
         "62mm",
         3,
         0,
         300,
         2},
        {"queue resolution: the standard one stays the model's",
         "LX-50",
         {{"DefaultResolution", "180x360dpi"}},
         "",
         "18mm",
         0,
         0,
         360,
         2},
        {"queue draft resolution",
         "LX-50",
         {{"DefaultResolution", "180x90dpi"}},
         "",
         "18mm",
         0,
         0,
         90,
         2},
    };
    for (const Case& c : cases) {
        // Told apart by the first letter only, which is enough for the two models used here; a
        // further model needs a branch of its own, here and in the expected defVerticalReso below.
        const std::string lower = c.model[0] == 'L' ? "lx-50" : "rv-316k";
        const fs::path ppd = fs::path(VL_BINARY_DIR) / "ppd" / ("velmora-" + lower + ".ppd");
        const fs::path info =
            fs::path(VL_BINARY_DIR) / "bundles" / c.model / "Resources" / "printerInfo.xml";
        Start start;
        start.ppdText = editedPpd(ppd, c.queueDefaults);
        start.printerInfo = vltest::readFile(info);
        // The job-uuid keeps the options text from being empty even in rows that add nothing. With
        // an empty text the queue's defaults would not be read, and that is what this test is
        // about.
        start.options = std::string("job-uuid=urn:uuid:1 ") + c.options;
        Outcome out;
        run(start, &out);
        ASSERT_NE(out.cxt, nullptr) << c.why;
        ASSERT_NE(out.cxt->mediaName, nullptr) << c.why;
        EXPECT_STREQ(out.cxt->mediaName, c.media) << c.why;
        // The 0 in the table stands both for a margin that was not supplied and for one supplied
        // as 0, so the two are folded together before the comparison.
        EXPECT_EQ(out.cxt->hasMargin != 0 && out.cxt->margin != 0 ? out.cxt->margin : 0.0f,
                  c.margin)
            << c.why;
        EXPECT_EQ(out.cxt->hasTapeLength != 0 ? out.cxt->tapeLength : 0.0f, c.tapeLength) << c.why;
        // The model's own resolution does not follow the queue: with DefaultResolution 180x90dpi
        // the job's verticalReso becomes 90 while this stays at 180.
        EXPECT_EQ(out.cxt->defVerticalReso, c.model[0] == 'L' ? 180u : 300u) << c.why;
        EXPECT_EQ(out.cxt->verticalReso, c.verticalReso) << c.why;
        EXPECT_EQ(out.cxt->startPrinting, c.startPrinting) << c.why;
    }
}

// Each model's PPD is paired with the printerInfo.xml of its own bundle. The job names no medium,
// resolution or tape, so these must come from the model's files, while the USB address and the
// default SOFTWARE make it bidirectional.
TEST(InitContextData, ShippedModelsBuildARecord) {
    struct Case {
        const char* model;
        const char* ppd;
        const char* printerName;
        const char* media;
        std::uint32_t defaultResolution;
        char seriseCode, modelCode;
        // A whole number, because the limit from the PPD is rounded up when it is stored.
        float tapeLengthMin;
    };
    const Case cases[] = {
        {"LX-50", "velmora-lx-50.ppd", "LX-50", "18mm", 180, 'L', '5', 26.0f},
        {"RV-316K", "velmora-rv-316k.ppd", "RV-316K", "62mm", 300, 'R', 'K', 13.0f},
    };
    for (const Case& c : cases) {
        const fs::path ppd = fs::path(VL_BINARY_DIR) / "ppd" / c.ppd;
        const fs::path info =
            fs::path(VL_BINARY_DIR) / "bundles" / c.model / "Resources" / "printerInfo.xml";
        // Stops with the path in the message; without this a PPD that was not built would only
        // show later, as a record that was not delivered.
        ASSERT_TRUE(fs::exists(ppd)) << ppd;
        Start start;
        start.ppdText = vltest::readFile(ppd);
        start.printerInfo = vltest::readFile(info);
        start.uri = "usb://Velmora/" + std::string(c.model) + "?serial=A1";
        // The brightness is above the limit in both PPDs, which makes the limiting visible in the
        // stored value. The other two options have no effect on the fields checked here.
        start.options = "job-uuid=urn:uuid:1 number-up=1 VlBrightness=9";
        Outcome out;
        run(start, &out);
        ASSERT_NE(out.cxt, nullptr) << c.model;
        EXPECT_STREQ(out.cxt->printerName, c.printerName) << c.model;
        ASSERT_NE(out.cxt->mediaName, nullptr) << c.model;
        EXPECT_STREQ(out.cxt->mediaName, c.media) << c.model;
        EXPECT_EQ(out.cxt->defVerticalReso, c.defaultResolution) << c.model;
        EXPECT_EQ(out.cxt->verticalReso, c.defaultResolution) << c.model;
        EXPECT_EQ(out.cxt->seriseCode, c.seriseCode) << c.model;
        EXPECT_EQ(out.cxt->modelCode, c.modelCode) << c.model;
        EXPECT_EQ(out.cxt->isBidiPrinting, 1) << c.model;
        EXPECT_EQ(out.cxt->brightness, -5) << c.model << ": limited to 5, then negated";
        EXPECT_FLOAT_EQ(out.cxt->tapeLengthMin, c.tapeLengthMin) << c.model;
        EXPECT_EQ(out.cxt->hasStartPrinting, 1) << c.model;
    }
}

}  // namespace
