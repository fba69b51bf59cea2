/*
 * Checks the getters and setters of a JobContext, and TermContextData, which releases one. Getters
 * with different value types are wrapped as Accessor entries and grouped in three lists by what
 * they need: only the record, a has-value flag, or the attached run-time record. The tests for
 * null arguments and missing data loop over those lists, while one table calls the getters
 * directly and compares what they deliver, as text. FullJob supplies the filled-in record that
 * both approaches read. A new getter belongs in the list that matches its needs and also needs its
 * own row in the value table.
 */
#include "settings/job_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "job/job_infomation.h"
#include "support/support.h"

namespace {

// One accessor under test: calls it on `jobCxt`, with a null place when asked,
// and reports whether a place preset to a marker pattern kept the marker.
struct Accessor {
    // Printed in failure messages, because a failing loop would otherwise not tell which getter
    // was at fault.
    const char* name;
    // Returns the getter's own result. With nullPlace true the getter never sees the local place,
    // so untouched then comes out true whatever the getter does and says nothing about it.
    std::function<Boolean(const JobContext* jobCxt, bool nullPlace, bool* untouched)> call;
};

// Erases the value type: T is deduced from the getter's second parameter, so getters for numbers,
// characters and pointers can share one vector. A getter whose signature is not of the form
// Boolean(const JobContext*, T*) does not compile here.
template <typename T>
Accessor accessor(const char* name, Boolean (*getter)(const JobContext*, T*)) {
    // The getter pointer is captured by value because the lambda is stored and called long after
    // this function has returned. The place is created anew in each call, so no call sees what an
    // earlier one wrote.
    return {name, [getter](const JobContext* jobCxt, bool nullPlace, bool* untouched) {
                T place;
                // Filling by bytes works alike for each T. A pattern other than zero matters: a
                // getter that wrongly wrote 0 or null would go unnoticed in a zeroed place.
                std::memset(static_cast<void*>(&place), 0x5A, sizeof place);
                const Boolean result = getter(jobCxt, nullPlace ? nullptr : &place);
                T marker;
                // A second object filled the same way gives the expected bytes, and memcmp then
                // compares storage, not values. A getter that happened to deliver exactly this
                // pattern would count as not having written.
                std::memset(static_cast<void*>(&marker), 0x5A, sizeof marker);
                *untouched = std::memcmp(&place, &marker, sizeof place) == 0;
                return result;
            }};
}

// Getters that need neither a has-value flag nor the run-time record's contents. An entry here
// gets the null-record and null-place tests only, so a getter guarded by a flag belongs in
// optionalGetters, where the missing flag is tested as well.
const std::vector<Accessor>& plainGetters() {
    // Built once, on the first call, and then shared by reference; everyGetter copies it before
    // adding to it.
    static const std::vector<Accessor> list = {
        accessor("jobCxtGetJobID", jobCxtGetJobID),
        accessor("jobCxtGetRasterFd", jobCxtGetRasterFd),
        accessor("jobCxtGetMediaName", jobCxtGetMediaName),
        accessor("jobCxtGetDeviceURI", jobCxtGetDeviceURI),
        accessor("jobCxtGetPrinterName", jobCxtGetPrinterName),
        accessor("jobCxtGetSeriseCode", jobCxtGetSeriseCode),
        accessor("jobCxtGetModelCode", jobCxtGetModelCode),
        accessor("jobCxtGetPPDInfo", jobCxtGetPPDInfo),
        accessor("jobCxtGetConnectType", jobCxtGetConnectType),
        accessor("jobCxtGetIsBidiPrinting", jobCxtGetIsBidiPrinting),
        accessor("jobCxtGetPrinterInfo", jobCxtGetPrinterInfo),
        accessor("jobCxtGetJobInfomation", jobCxtGetJobInfomation),
        accessor("jobCxtGetCmdInfomation", jobCxtGetCmdInfomation),
        accessor("jobCxtGetIsFirstPage", jobCxtGetIsFirstPage),
        accessor("jobCxtGetIsLastPage", jobCxtGetIsLastPage),
        accessor("jobCxtGetDefHorizontalReso", jobCxtGetDefHorizontalReso),
        accessor("jobCxtGetDefVerticalReso", jobCxtGetDefVerticalReso),
        accessor("jobCxtGetHorizontalReso", jobCxtGetHorizontalReso),
        accessor("jobCxtGetVerticalReso", jobCxtGetVerticalReso),
        accessor("jobCxtGetMirrorPrnType", jobCxtGetMirrorPrnType),
        accessor("jobCxtGetPrinterStatusType", jobCxtGetPrinterStatusType),
        accessor("jobCxtGetPrinterTapeType", jobCxtGetPrinterTapeType),
        accessor("jobCxtGetOrientation", jobCxtGetOrientation),
        accessor("jobCxtGetStatusErr1Mask", jobCxtGetStatusErr1Mask),
        accessor("jobCxtGetStatusErr2Mask", jobCxtGetStatusErr2Mask),
        accessor("jobCxtGetCoolingSupported", jobCxtGetCoolingSupported),
        accessor("jobCxtGetBufferFullPrinting", jobCxtGetBufferFullPrinting),
        accessor("jobCxtGetPrintBufferSize", jobCxtGetPrintBufferSize),
        accessor("jobCxtGetIsLxEditor", jobCxtGetIsLxEditor),
        accessor("jobCxtGetLxPaperName", jobCxtGetLxPaperName),
        accessor("jobCxtGetIsMonitorPageEnd", jobCxtGetIsMonitorPageEnd),
    };
    return list;
}

// Optional getters with the has-value flag that guards each.
struct Optional {
    // Wrapped like the other getters, so everyGetter can merge it into the common list and drop
    // the flag.
    Accessor get;
    // A pointer to member names the flag without tying it to one record, so the same entry can set
    // the flag in one JobContext and clear it in another.
    Boolean JobContext::*flag;
};

// The three tape length getters share hasTapeLength, so clearing that one flag must make all three
// refuse. FullJob also walks this list to set the flags, which means a new entry is switched on
// there without further change, though its value still has to be filled in.
const std::vector<Optional>& optionalGetters() {
    static const std::vector<Optional> list = {
        {accessor("jobCxtGetTapeLength", jobCxtGetTapeLength), &JobContext::hasTapeLength},
        {accessor("jobCxtGetTapeLengthMin", jobCxtGetTapeLengthMin), &JobContext::hasTapeLength},
        {accessor("jobCxtGetTapeLengthMax", jobCxtGetTapeLengthMax), &JobContext::hasTapeLength},
        {accessor("jobCxtGetMargin", jobCxtGetMargin), &JobContext::hasMargin},
        {accessor("jobCxtGetQuality", jobCxtGetQuality), &JobContext::hasQuality},
        {accessor("jobCxtGetStartPrinting", jobCxtGetStartPrinting), &JobContext::hasStartPrinting},
        {accessor("jobCxtGetHalftone", jobCxtGetHalftone), &JobContext::hasHalftone},
        {accessor("jobCxtGetBrightness", jobCxtGetBrightness), &JobContext::hasBrightness},
        {accessor("jobCxtGetContrast", jobCxtGetContrast), &JobContext::hasContrast},
        {accessor("jobCxtGetAutoCut", jobCxtGetAutoCut), &JobContext::hasAutoCut},
        {accessor("jobCxtGetCutLabel", jobCxtGetCutLabel), &JobContext::hasCutLabel},
        {accessor("jobCxtGetCutAtEnd", jobCxtGetCutAtEnd), &JobContext::hasCutAtEnd},
        {accessor("jobCxtGetMirrorPrinting", jobCxtGetMirrorPrinting),
         &JobContext::hasMirrorPrinting},
        {accessor("jobCxtGetHalfCut", jobCxtGetHalfCut), &JobContext::hasHalfCut},
        {accessor("jobCxtGetChainPrinting", jobCxtGetChainPrinting), &JobContext::hasChainPrinting},
        {accessor("jobCxtGetSpecialTapeNoCut", jobCxtGetSpecialTapeNoCut),
         &JobContext::hasSpecialTapeNoCut},
        {accessor("jobCxtGetRemoveBlkSpace", jobCxtGetRemoveBlkSpace),
         &JobContext::hasRemoveBlkSpace},
    };
    return list;
}

// Getters that reach through to the run-time record.
const std::vector<Accessor>& runTimeGetters() {
    // These read data behind cxt.jobInfomation; the last four go one step further, to the page
    // header that the run-time record points to. Both links must be in place for a full set of
    // successful calls.
    static const std::vector<Accessor> list = {
        accessor("jobCxtGetDestLines", jobCxtGetDestLines),
        accessor("jobCxtGetPaperInfo", jobCxtGetPaperInfo),
        accessor("jobCxtGetResolutionMode", jobCxtGetResolutionMode),
        accessor("jobCxtGetCurrentPageJobDatFd", jobCxtGetCurrentPageJobDatFd),
        accessor("jobCxtGetIsCompressionData", jobCxtGetIsCompressionData),
        accessor("jobCxtGetIsBufferingPrint", jobCxtGetIsBufferingPrint),
        accessor("jobCxtGetIsRasterEnd", jobCxtGetIsRasterEnd),
        accessor("jobCxtGetThreadObj", jobCxtGetThreadObj),
        accessor("jobCxtGetCupsHeight", jobCxtGetCupsHeight),
        accessor("jobCxtGetCupsWidth", jobCxtGetCupsWidth),
        accessor("jobCxtGetCollate", jobCxtGetCollate),
        accessor("jobCxtGetCopies", jobCxtGetCopies),
    };
    return list;
}

// Returns a fresh vector by value, since it has to append to a copy and leave the shared static
// lists as they are.
std::vector<Accessor> everyGetter() {
    std::vector<Accessor> all = plainGetters();
    for (const Optional& o : optionalGetters()) {
        all.push_back(o.get);
    }
    const auto& runTime = runTimeGetters();
    all.insert(all.end(), runTime.begin(), runTime.end());
    return all;
}

// A job context with every setting supplied and a run-time record attached.
// Each field holds a value that no other field of its type holds (flags
// included: any value but 0 is true), so that a getter wired to the wrong
// field shows.
struct FullJob {
    // The members point at one another: cxt to info, and info to header. A copied or moved FullJob
    // would still point into its source, so each test builds its own in place.
    JobContext cxt;
    JobInfomation info;
    cups_page_header2_t header{};
    // Stand-ins for the records the context only points to.
    int ppd = 0;
    // Only the addresses of these integers are used, cast to the pointer types the context
    // expects, and the tests just compare them. A FullJob must not be passed to TermContextData,
    // which would try to release them as a real PPD and dictionary.
    int printerInfo = 0;
    int commands = 0;

    FullJob() {
        header.cupsWidth = 732;
        header.cupsHeight = 1234;
        header.NumCopies = 3;
        header.Collate = CUPS_TRUE;
        info.cupsHeader = &header;
        info.destLines = 1200;
        // The value table expects this constant as the text 3, so its number is checked along with
        // the getter.
        info.resolutionMode = kResolutionHalf;
        info.currentPageJobDatFd = 12;
        info.isCompressionData = 71;
        info.isBufferingPrint = 72;
        info.isRasterEnd = 73;
        // The run-time record owns the thread object; the getter hands out the raw pointer, which
        // the table compares with threadObj.get().
        info.threadObj = std::make_unique<ThreadObj>();
        cxt.jobInfomation = &info;
        cxt.jobID = "42";
        cxt.rasterFd = 5;
        cxt.mediaName = "62mm";
        cxt.deviceURI = "usb://Velmora/LX-50";
        // The name is copied into an array inside the record, so it must fit with its terminator:
        // 6 bytes here. The matching getter is expected to deliver the address of that array, not
        // of this literal.
        std::strcpy(cxt.printerName, "LX-50");
        cxt.seriseCode = 'L';
        cxt.modelCode = '7';
        cxt.ppdInfo = reinterpret_cast<ppd_file_t*>(&ppd);
        cxt.printerInfo = reinterpret_cast<PrinterInfo>(&printerInfo);
        cxt.cmdInfomation = reinterpret_cast<CmdInfomation*>(&commands);
        // Expected as the text 2 in the value table, which pins the number behind the constant.
        cxt.connectType = kConnectOther;
        cxt.horizontalReso = 300;
        cxt.verticalReso = 600;
        cxt.defHorizontalReso = 180;
        cxt.defVerticalReso = 360;
        cxt.mirrorPrnType = 31;
        cxt.printerStatusType = 32;
        cxt.printerTapeType = 33;
        cxt.orientation = 41;
        // The table shows masks in decimal, so 0x51 is expected there as 81 and 0x52 below as 82.
        cxt.statusErr1Mask = 0x51;
        cxt.statusErr2Mask = 0x52;
        cxt.printBufferSize = 65536;
        std::strcpy(cxt.lxPaperName, "W62H29");
        // The flags count up from 11 rather than being 1, and the table expects those same
        // numbers, so a getter that folded its flag to 1 would fail as surely as one reading a
        // neighbouring flag.
        cxt.isBidiPrinting = 11;
        cxt.isFirstPage = 12;
        cxt.isLastPage = 13;
        cxt.coolingSupported = 14;
        cxt.bufferFullPrinting = 15;
        cxt.isLxEditor = 16;
        cxt.isMonitorPageEnd = 17;
        cxt.tapeLength = 101.5f;
        cxt.tapeLengthMin = 25.0f;
        cxt.tapeLengthMax = 999.0f;
        cxt.margin = 2.5f;
        cxt.quality = 61;
        cxt.startPrinting = 62;
        cxt.halftone = 63;
        // A negative value shows that the sign survives the getter.
        cxt.brightness = -64;
        cxt.contrast = 65;
        cxt.cutLabel = 0;  // supplied, though 0
        cxt.autoCut = 18;
        cxt.cutAtEnd = 19;
        cxt.mirrorPrinting = 20;
        cxt.halfCut = 21;
        cxt.chainPrinting = 22;
        cxt.specialTapeNoCut = 23;
        cxt.removeBlkSpace = 24;
        // Without these flags the optional getters would refuse even though their values are
        // filled in above. The member access o.flag binds tighter than the .* operator, so no
        // parentheses are needed.
        for (const Optional& o : optionalGetters()) {
            cxt.*o.flag = 1;
        }
    }
};

// A delivered value as text, for the table below: numbers and characters as
// themselves, texts as their contents, pointers as their addresses.
template <typename T>
std::string shown(const T& value) {
    // Char pointers take this branch too, so a getter for a text is compared by address, not by
    // content. A match proves that the record's own pointer was delivered and not a copy of the
    // text.
    if constexpr (std::is_pointer_v<T>) {
        return "@" + std::to_string(reinterpret_cast<std::uintptr_t>(value));
    } else if constexpr (std::is_same_v<T, char>) {
        // Only plain char counts as a character: the series code 'L' becomes the text L. Unsigned
        // char is a different type and falls through to to_string, which prints it as a number.
        return std::string(1, value);
    } else {
        // Floats come out with six decimals, 2.5 as 2.500000, which is why the table builds its
        // expected float texts with this same function instead of writing them out.
        return std::to_string(value);
    }
}
// Builds the expected text for a pointer. Taking const void* lets a pointer to any object type be
// compared with what a getter delivered, whatever type that getter uses.
std::string at(const void* place) {
    return shown(place);
}

// Turns one getter call into text for the table. A result other than 1 gives the word nothing, so
// a refused call cannot be mistaken for a delivered 0, as the cut label row requires.
template <typename T>
std::string delivered(Boolean (*getter)(const JobContext*, T*), const JobContext& cxt) {
    T value{};
    return getter(&cxt, &value) == 1 ? shown(value) : "nothing";
}

// The place is valid and only the record is null, so a 0 result must come from the check of the
// record.
TEST(JobContextAccessors, NullRecordWritesNothing) {
    for (const Accessor& a : everyGetter()) {
        bool untouched = false;
        EXPECT_EQ(a.call(nullptr, false, &untouched), 0) << a.name;
        EXPECT_TRUE(untouched) << a.name << " wrote through a null record";
    }
}

TEST(JobContextAccessors, NullPlaceIsRefused) {
    FullJob job;
    for (const Accessor& a : everyGetter()) {
        bool untouched = false;
        EXPECT_EQ(a.call(&job.cxt, true, &untouched), 0) << a.name;
        // The same getter must succeed on the same job once it has a place. This shows that the 0
        // above came from the null place and not from a missing flag or record.
        EXPECT_EQ(a.call(&job.cxt, false, &untouched), 1) << a.name << " on a complete job";
    }
}

TEST(JobContextAccessors, OptionalSettingsNeedTheirFlag) {
    for (const Optional& o : optionalGetters()) {
        // A new job for each entry keeps the other flags set, so only the one under test is
        // missing. The value itself is still filled in, which means the refusal can only come from
        // the flag.
        FullJob job;
        job.cxt.*o.flag = 0;
        bool untouched = false;
        EXPECT_EQ(o.get.call(&job.cxt, false, &untouched), 0) << o.get.name;
        EXPECT_TRUE(untouched) << o.get.name << " wrote an unset setting";
    }
}

// Each getter delivers its own field of the record (texts and buffers in
// place), and the forwarding getters those of the run-time record and of the
// page header.
TEST(JobContextAccessors, EachGetterDeliversItsOwnField) {
    const FullJob job;
    const JobContext& c = job.cxt;
    // Each row holds a label for the failure message, the delivered text and the expected text.
    // The getters all run while the array is being built; the loop below only compares.
    const struct {
        const char* getter;
        std::string got;
        std::string expected;
    } cases[] = {
        {"jobCxtGetJobID", delivered(jobCxtGetJobID, c), at(c.jobID)},
        {"jobCxtGetRasterFd", delivered(jobCxtGetRasterFd, c), "5"},
        {"jobCxtGetMediaName", delivered(jobCxtGetMediaName, c), at(c.mediaName)},
        {"jobCxtGetDeviceURI", delivered(jobCxtGetDeviceURI, c), at(c.deviceURI)},
        {"jobCxtGetPrinterName: the record's buffer", delivered(jobCxtGetPrinterName, c),
         at(c.printerName)},
        {"jobCxtGetSeriseCode", delivered(jobCxtGetSeriseCode, c), "L"},
        {"jobCxtGetModelCode", delivered(jobCxtGetModelCode, c), "7"},
        {"jobCxtGetPPDInfo", delivered(jobCxtGetPPDInfo, c), at(&job.ppd)},
        {"jobCxtGetConnectType", delivered(jobCxtGetConnectType, c), "2"},
        {"jobCxtGetIsBidiPrinting", delivered(jobCxtGetIsBidiPrinting, c), "11"},
        {"jobCxtGetPrinterInfo", delivered(jobCxtGetPrinterInfo, c), at(&job.printerInfo)},
        {"jobCxtGetJobInfomation", delivered(jobCxtGetJobInfomation, c), at(&job.info)},
        {"jobCxtGetCmdInfomation", delivered(jobCxtGetCmdInfomation, c), at(&job.commands)},
        {"jobCxtGetIsFirstPage", delivered(jobCxtGetIsFirstPage, c), "12"},
        {"jobCxtGetIsLastPage", delivered(jobCxtGetIsLastPage, c), "13"},
        {"jobCxtGetDefHorizontalReso", delivered(jobCxtGetDefHorizontalReso, c), "180"},
        {"jobCxtGetDefVerticalReso", delivered(jobCxtGetDefVerticalReso, c), "360"},
        {"jobCxtGetHorizontalReso", delivered(jobCxtGetHorizontalReso, c), "300"},
        {"jobCxtGetVerticalReso", delivered(jobCxtGetVerticalReso, c), "600"},
        {"jobCxtGetMirrorPrnType", delivered(jobCxtGetMirrorPrnType, c), "31"},
        {"jobCxtGetPrinterStatusType", delivered(jobCxtGetPrinterStatusType, c), "32"},
        {"jobCxtGetPrinterTapeType", delivered(jobCxtGetPrinterTapeType, c), "33"},
        {"jobCxtGetOrientation", delivered(jobCxtGetOrientation, c), "41"},
        {"jobCxtGetStatusErr1Mask", delivered(jobCxtGetStatusErr1Mask, c), "81"},
        {"jobCxtGetStatusErr2Mask", delivered(jobCxtGetStatusErr2Mask, c), "82"},
        {"jobCxtGetCoolingSupported", delivered(jobCxtGetCoolingSupported, c), "14"},
        {"jobCxtGetBufferFullPrinting", delivered(jobCxtGetBufferFullPrinting, c), "15"},
        {"jobCxtGetPrintBufferSize", delivered(jobCxtGetPrintBufferSize, c), "65536"},
        {"jobCxtGetIsLxEditor", delivered(jobCxtGetIsLxEditor, c), "16"},
        {"jobCxtGetLxPaperName: the record's buffer", delivered(jobCxtGetLxPaperName, c),
         at(c.lxPaperName)},
        {"jobCxtGetIsMonitorPageEnd", delivered(jobCxtGetIsMonitorPageEnd, c), "17"},
        {"jobCxtGetTapeLength", delivered(jobCxtGetTapeLength, c), shown(101.5f)},
        {"jobCxtGetTapeLengthMin", delivered(jobCxtGetTapeLengthMin, c), shown(25.0f)},
        {"jobCxtGetTapeLengthMax", delivered(jobCxtGetTapeLengthMax, c), shown(999.0f)},
        {"jobCxtGetMargin", delivered(jobCxtGetMargin, c), shown(2.5f)},
        {"jobCxtGetQuality", delivered(jobCxtGetQuality, c), "61"},
        {"jobCxtGetStartPrinting", delivered(jobCxtGetStartPrinting, c), "62"},
        {"jobCxtGetHalftone", delivered(jobCxtGetHalftone, c), "63"},
        {"jobCxtGetBrightness", delivered(jobCxtGetBrightness, c), "-64"},
        {"jobCxtGetContrast", delivered(jobCxtGetContrast, c), "65"},
        {"jobCxtGetAutoCut", delivered(jobCxtGetAutoCut, c), "18"},
        {"jobCxtGetCutLabel: a supplied 0 is a value", delivered(jobCxtGetCutLabel, c), "0"},
        {"jobCxtGetCutAtEnd", delivered(jobCxtGetCutAtEnd, c), "19"},
        {"jobCxtGetMirrorPrinting", delivered(jobCxtGetMirrorPrinting, c), "20"},
        {"jobCxtGetHalfCut", delivered(jobCxtGetHalfCut, c), "21"},
        {"jobCxtGetChainPrinting", delivered(jobCxtGetChainPrinting, c), "22"},
        {"jobCxtGetSpecialTapeNoCut", delivered(jobCxtGetSpecialTapeNoCut, c), "23"},
        {"jobCxtGetRemoveBlkSpace", delivered(jobCxtGetRemoveBlkSpace, c), "24"},
        {"jobCxtGetDestLines", delivered(jobCxtGetDestLines, c), "1200"},
        {"jobCxtGetPaperInfo: the run-time record's own", delivered(jobCxtGetPaperInfo, c),
         at(&job.info.paperInfo)},
        {"jobCxtGetResolutionMode", delivered(jobCxtGetResolutionMode, c), "3"},
        {"jobCxtGetCurrentPageJobDatFd", delivered(jobCxtGetCurrentPageJobDatFd, c), "12"},
        {"jobCxtGetIsCompressionData", delivered(jobCxtGetIsCompressionData, c), "71"},
        {"jobCxtGetIsBufferingPrint", delivered(jobCxtGetIsBufferingPrint, c), "72"},
        {"jobCxtGetIsRasterEnd", delivered(jobCxtGetIsRasterEnd, c), "73"},
        {"jobCxtGetThreadObj", delivered(jobCxtGetThreadObj, c), at(job.info.threadObj.get())},
        {"jobCxtGetCupsHeight", delivered(jobCxtGetCupsHeight, c), "1234"},
        {"jobCxtGetCupsWidth", delivered(jobCxtGetCupsWidth, c), "732"},
        {"jobCxtGetCollate", delivered(jobCxtGetCollate, c), "1"},
        {"jobCxtGetCopies", delivered(jobCxtGetCopies, c), "3"},
    };
    // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run reports each
    // wrong row. Two swapped getters then show up as a pair.
    for (const auto& row : cases) {
        EXPECT_EQ(row.got, row.expected) << row.getter;
    }
}

TEST(JobContextAccessors, RunTimeGettersNeedTheRunTimeRecord) {
    JobContext cxt;  // before startJob: no run-time record
    // For a one-way job jobCxtGetThreadObj writes null into the place, as the next test shows, and
    // that could break the untouched check below. Marking the job two-way leaves the absent
    // run-time record as the reason for refusal.
    cxt.isBidiPrinting = 1;
    for (const Accessor& a : runTimeGetters()) {
        bool untouched = false;
        EXPECT_EQ(a.call(&cxt, false, &untouched), 0) << a.name;
        EXPECT_TRUE(untouched) << a.name;
    }
}

TEST(JobContextAccessors, OneWayJobGetsANullThread) {
    FullJob job;
    job.cxt.isBidiPrinting = 0;
    // Starts as the real thread object, so finding null afterwards proves that the getter wrote
    // it. Here a 0 result does come with a write, unlike the refusals tested above, so callers can
    // rely on the pointer being null.
    ThreadObj* thread = job.info.threadObj.get();
    EXPECT_EQ(jobCxtGetThreadObj(&job.cxt, &thread), 0);
    EXPECT_EQ(thread, nullptr);
}

TEST(JobContextAccessors, CollateIsTheLowByteOfTheHeaderValue) {
    struct Case {
        const char* why;
        unsigned collate;
        Boolean expected;
    };
    // With 0x100 the low byte is 0, so the result is false although the whole value is not zero;
    // 0x101 has the low byte 1 and reads as 1. A getter testing the whole value against zero would
    // fail the second row.
    const Case cases[] = {
        {"plain true", 1, 1},
        {"only bit 8 set reads as false", 0x100, 0},
        {"high bits ignored, low byte kept", 0x101, 1},
        {"false", 0, 0},
    };
    for (const Case& c : cases) {
        FullJob job;
        // Raw bytes, as a raster stream delivers them: not always 0 or 1.
        std::memcpy(&job.header.Collate, &c.collate, sizeof job.header.Collate);
        // Preset to a value that no row expects, so a getter that reported success without writing
        // would fail the comparison.
        Boolean collate = 0x5A;
        ASSERT_EQ(jobCxtGetCollate(&job.cxt, &collate), 1) << c.why;
        EXPECT_EQ(collate, c.expected) << c.why;
    }
}

TEST(JobContextAccessors, HeaderGettersWithoutAHeaderWriteNothing) {
    FullJob job;
    // The run-time record stays attached and only its link to the header is cut, so this reaches
    // the second of the two links that the header getters follow.
    job.info.cupsHeader = nullptr;
    std::uint32_t copies = 77;
    EXPECT_EQ(jobCxtGetCopies(&job.cxt, &copies), 0);
    EXPECT_EQ(copies, 77u);
}

TEST(JobContextSetters, StoreOrRefuseANullRecord) {
    JobInfomation info;
    // Only the address matters: the pointer is stored and compared, never read through as a
    // CmdInfomation.
    CmdInfomation* cmd = reinterpret_cast<CmdInfomation*>(&info);
    EXPECT_EQ(jobCxtSetJobInfomation(nullptr, &info), 0);
    EXPECT_EQ(jobCxtSetCmdInfomation(nullptr, cmd), 0);
    EXPECT_EQ(jobCxtSetIsFirstPage(nullptr, 1), 0);
    EXPECT_EQ(jobCxtSetIsLastPage(nullptr, 1), 0);
    EXPECT_EQ(jobCxtSetIsBidiPrinting(nullptr, 1), 0);

    JobContext cxt;
    EXPECT_EQ(jobCxtSetJobInfomation(&cxt, &info), 1);
    EXPECT_EQ(jobCxtSetCmdInfomation(&cxt, cmd), 1);
    EXPECT_EQ(jobCxtSetIsFirstPage(&cxt, 1), 1);
    EXPECT_EQ(jobCxtSetIsLastPage(&cxt, 1), 1);
    EXPECT_EQ(jobCxtSetIsBidiPrinting(&cxt, 1), 1);
    EXPECT_EQ(cxt.jobInfomation, &info);
    EXPECT_EQ(cxt.cmdInfomation, cmd);
    EXPECT_EQ(cxt.isFirstPage, 1);
    EXPECT_EQ(cxt.isLastPage, 1);
    EXPECT_EQ(cxt.isBidiPrinting, 1);

    // Null is an accepted value for the run-time record, which detaches it, whereas a null context
    // is refused. Clearing after the earlier store shows that null and 0 are really written and
    // not skipped as empty input.
    EXPECT_EQ(jobCxtSetJobInfomation(&cxt, nullptr), 1);
    EXPECT_EQ(jobCxtSetIsBidiPrinting(&cxt, 0), 1);
    EXPECT_EQ(cxt.jobInfomation, nullptr);
    EXPECT_EQ(cxt.isBidiPrinting, 0);
}

// TermContextData takes the address of the caller's pointer so that it can reset it. A null
// address and a pointer that is already null give the same result code.
TEST(TermContextData, NullHandleOrEmptyHandle) {
    EXPECT_EQ(TermContextData(nullptr), vl::kResultMissingArgument);
    JobContext* handle = nullptr;
    EXPECT_EQ(TermContextData(&handle), vl::kResultMissingArgument);
    EXPECT_EQ(handle, nullptr);
}

TEST(TermContextData, ReleasesTheRecordWithItsPpdAndDictionary) {
    // ppdOpenFile needs a real file to parse, so a minimal one is written to a temporary directory
    // first.
    vltest::TempDir dir;
    const auto ppdPath = dir.path() / "tiny.ppd";
    ASSERT_TRUE(vltest::writeFile(ppdPath,
                                  "*PPD-Adobe: \"4.3\"\n"
                                  "*ModelName: \"Velmora LX-50\"\n"));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ppd_file_t* ppd = ppdOpenFile(ppdPath.c_str());
#pragma GCC diagnostic pop
    ASSERT_NE(ppd, nullptr);

    JobContextPtr made = makeJobContext();
    ASSERT_TRUE(made);
    made->ppdInfo = ppd;
    made->printerInfo = plist_new_dict();
    // release() gives up the smart pointer's ownership, leaving TermContextData as the one place
    // that frees the record. With get() instead, the record would be freed a second time when made
    // goes out of scope.
    JobContext* handle = made.release();

    // The leak check of the sanitizer build proves both went with the record.
    EXPECT_EQ(TermContextData(&handle), vl::kResultOk);
    EXPECT_EQ(handle, nullptr);
    // The first call has set the handle to null, so a repeated call ends at the missing-argument
    // check and has nothing left to free.
    EXPECT_EQ(TermContextData(&handle), vl::kResultMissingArgument) << "second call";
    EXPECT_EQ(handle, nullptr);
}

// Neither ppdInfo nor printerInfo is assigned here, so this covers the release of a record as
// makeJobContext delivers it, with both resources absent.
TEST(TermContextData, RecordWithoutPpdOrDictionary) {
    JobContext* handle = makeJobContext().release();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(TermContextData(&handle), vl::kResultOk);
    EXPECT_EQ(handle, nullptr);
}

}  // namespace
