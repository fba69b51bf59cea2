#include "settings/job_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job/job_infomation.h"
#include "support/support.h"

namespace {

// One accessor under test: calls it on `jobCxt`, with a null place when asked,
// and reports whether a place preset to a marker pattern kept the marker.
struct Accessor {
    const char* name;
    std::function<Boolean(const JobContext* jobCxt, bool nullPlace, bool* untouched)> call;
};

template <typename T>
Accessor accessor(const char* name, Boolean (*getter)(const JobContext*, T*)) {
    return {name, [getter](const JobContext* jobCxt, bool nullPlace, bool* untouched) {
                T place;
                std::memset(static_cast<void*>(&place), 0x5A, sizeof place);
                const Boolean result = getter(jobCxt, nullPlace ? nullptr : &place);
                T marker;
                std::memset(static_cast<void*>(&marker), 0x5A, sizeof marker);
                *untouched = std::memcmp(&place, &marker, sizeof place) == 0;
                return result;
            }};
}

const std::vector<Accessor>& plainGetters() {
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
    Accessor get;
    Boolean JobContext::*flag;
};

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
struct FullJob {
    JobContext cxt;
    JobInfomation info;
    cups_page_header2_t header{};

    FullJob() {
        header.cupsWidth = 732;
        header.cupsHeight = 1200;
        header.NumCopies = 3;
        header.Collate = CUPS_TRUE;
        info.cupsHeader = &header;
        info.destLines = 1200;
        info.threadObj = std::make_unique<ThreadObj>();
        cxt.jobInfomation = &info;
        cxt.isBidiPrinting = 1;
        for (const Optional& o : optionalGetters()) {
            cxt.*o.flag = 1;
        }
    }
};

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
        EXPECT_EQ(a.call(&job.cxt, false, &untouched), 1) << a.name << " on a complete job";
    }
}

TEST(JobContextAccessors, OptionalSettingsNeedTheirFlag) {
    for (const Optional& o : optionalGetters()) {
        FullJob job;
        job.cxt.*o.flag = 0;
        bool untouched = false;
        EXPECT_EQ(o.get.call(&job.cxt, false, &untouched), 0) << o.get.name;
        EXPECT_TRUE(untouched) << o.get.name << " wrote an unset setting";
    }
}

TEST(JobContextAccessors, TapeLimitsFollowTheTapeLengthFlag) {
    // The PPD limits are read even without a tape length, but stay hidden.
    JobContext cxt;
    cxt.tapeLengthMin = 25.0f;
    cxt.tapeLengthMax = 999.0f;
    float value = -1.0f;
    EXPECT_EQ(jobCxtGetTapeLengthMin(&cxt, &value), 0);
    EXPECT_EQ(jobCxtGetTapeLengthMax(&cxt, &value), 0);
    EXPECT_EQ(value, -1.0f);

    cxt.hasTapeLength = 1;
    ASSERT_EQ(jobCxtGetTapeLengthMin(&cxt, &value), 1);
    EXPECT_EQ(value, 25.0f);
    ASSERT_EQ(jobCxtGetTapeLengthMax(&cxt, &value), 1);
    EXPECT_EQ(value, 999.0f);
}

TEST(JobContextAccessors, DeliverTheRecordsValues) {
    JobContext cxt;
    cxt.jobID = "42";
    cxt.rasterFd = 5;
    cxt.mediaName = "62mm";
    cxt.seriseCode = 'L';
    cxt.modelCode = '7';
    cxt.connectType = kConnectUsb;
    cxt.verticalReso = 600;
    cxt.defVerticalReso = 300;
    cxt.statusErr2Mask = 0x81;
    cxt.printBufferSize = 65536;
    cxt.hasMargin = 1;
    cxt.margin = 2.5f;
    cxt.hasBrightness = 1;
    cxt.brightness = -5;
    cxt.hasCutLabel = 1;
    cxt.cutLabel = 0;  // supplied, though 0

    const char* text = nullptr;
    char code = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::uint8_t u8 = 0;
    float f = 0;
    EXPECT_EQ(jobCxtGetJobID(&cxt, &text), 1);
    EXPECT_STREQ(text, "42");
    EXPECT_EQ(jobCxtGetMediaName(&cxt, &text), 1);
    EXPECT_STREQ(text, "62mm");
    EXPECT_EQ(jobCxtGetRasterFd(&cxt, &i32), 1);
    EXPECT_EQ(i32, 5);
    EXPECT_EQ(jobCxtGetSeriseCode(&cxt, &code), 1);
    EXPECT_EQ(code, 'L');
    EXPECT_EQ(jobCxtGetModelCode(&cxt, &code), 1);
    EXPECT_EQ(code, '7');
    EXPECT_EQ(jobCxtGetConnectType(&cxt, &i32), 1);
    EXPECT_EQ(i32, kConnectUsb);
    EXPECT_EQ(jobCxtGetVerticalReso(&cxt, &u32), 1);
    EXPECT_EQ(u32, 600u);
    EXPECT_EQ(jobCxtGetDefVerticalReso(&cxt, &u32), 1);
    EXPECT_EQ(u32, 300u);
    EXPECT_EQ(jobCxtGetStatusErr2Mask(&cxt, &u8), 1);
    EXPECT_EQ(u8, 0x81);
    EXPECT_EQ(jobCxtGetPrintBufferSize(&cxt, &u32), 1);
    EXPECT_EQ(u32, 65536u);
    EXPECT_EQ(jobCxtGetMargin(&cxt, &f), 1);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(jobCxtGetBrightness(&cxt, &i32), 1);
    EXPECT_EQ(i32, -5);
    i32 = 99;
    EXPECT_EQ(jobCxtGetCutLabel(&cxt, &i32), 1) << "a supplied 0 is still a value";
    EXPECT_EQ(i32, 0);
}

TEST(JobContextAccessors, NameBuffersAreDeliveredInPlace) {
    JobContext cxt;
    std::strcpy(cxt.printerName, "LX-50");
    std::strcpy(cxt.lxPaperName, "W62H29");
    const char* name = nullptr;
    ASSERT_EQ(jobCxtGetPrinterName(&cxt, &name), 1);
    EXPECT_EQ(name, cxt.printerName);
    ASSERT_EQ(jobCxtGetLxPaperName(&cxt, &name), 1);
    EXPECT_EQ(name, cxt.lxPaperName);
    EXPECT_STREQ(name, "W62H29");
}

TEST(JobContextAccessors, RunTimeGettersNeedTheRunTimeRecord) {
    JobContext cxt;  // before startJob: no run-time record
    cxt.isBidiPrinting = 1;
    for (const Accessor& a : runTimeGetters()) {
        bool untouched = false;
        EXPECT_EQ(a.call(&cxt, false, &untouched), 0) << a.name;
        EXPECT_TRUE(untouched) << a.name;
    }
}

TEST(JobContextAccessors, RunTimeGettersForward) {
    FullJob job;
    job.info.resolutionMode = kResolutionDouble;
    job.info.currentPageJobDatFd = 12;
    job.info.isBufferingPrint = 1;

    std::uint32_t u32 = 0;
    ASSERT_EQ(jobCxtGetDestLines(&job.cxt, &u32), 1);
    EXPECT_EQ(u32, 1200u);
    ASSERT_EQ(jobCxtGetResolutionMode(&job.cxt, &u32), 1);
    EXPECT_EQ(u32, kResolutionDouble);
    std::int32_t fd = 0;
    ASSERT_EQ(jobCxtGetCurrentPageJobDatFd(&job.cxt, &fd), 1);
    EXPECT_EQ(fd, 12);
    Boolean flag = 0;
    ASSERT_EQ(jobCxtGetIsBufferingPrint(&job.cxt, &flag), 1);
    EXPECT_EQ(flag, 1);
    PaperInfo* paper = nullptr;
    ASSERT_EQ(jobCxtGetPaperInfo(&job.cxt, &paper), 1);
    EXPECT_EQ(paper, &job.info.paperInfo);
    ThreadObj* thread = nullptr;
    ASSERT_EQ(jobCxtGetThreadObj(&job.cxt, &thread), 1);
    EXPECT_EQ(thread, job.info.threadObj.get());

    ASSERT_EQ(jobCxtGetCupsWidth(&job.cxt, &u32), 1);
    EXPECT_EQ(u32, 732u);
    ASSERT_EQ(jobCxtGetCupsHeight(&job.cxt, &u32), 1);
    EXPECT_EQ(u32, 1200u);
    ASSERT_EQ(jobCxtGetCopies(&job.cxt, &u32), 1);
    EXPECT_EQ(u32, 3u);
}

TEST(JobContextAccessors, OneWayJobGetsANullThread) {
    FullJob job;
    job.cxt.isBidiPrinting = 0;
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
        Boolean collate = 0x5A;
        ASSERT_EQ(jobCxtGetCollate(&job.cxt, &collate), 1) << c.why;
        EXPECT_EQ(collate, c.expected) << c.why;
    }
}

TEST(JobContextAccessors, HeaderGettersWithoutAHeaderWriteNothing) {
    FullJob job;
    job.info.cupsHeader = nullptr;
    std::uint32_t copies = 77;
    EXPECT_EQ(jobCxtGetCopies(&job.cxt, &copies), 0);
    EXPECT_EQ(copies, 77u);
}

TEST(JobContextSetters, StoreOrRefuseANullRecord) {
    JobInfomation info;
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

    EXPECT_EQ(jobCxtSetJobInfomation(&cxt, nullptr), 1);
    EXPECT_EQ(jobCxtSetIsBidiPrinting(&cxt, 0), 1);
    EXPECT_EQ(cxt.jobInfomation, nullptr);
    EXPECT_EQ(cxt.isBidiPrinting, 0);
}

TEST(TermContextData, NullHandleOrEmptyHandle) {
    EXPECT_EQ(TermContextData(nullptr), vl::kResultMissingArgument);
    JobContext* handle = nullptr;
    EXPECT_EQ(TermContextData(&handle), vl::kResultMissingArgument);
    EXPECT_EQ(handle, nullptr);
}

TEST(TermContextData, ReleasesTheRecordWithItsPpdAndDictionary) {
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
    JobContext* handle = made.release();

    // The leak check of the sanitizer build proves both went with the record.
    EXPECT_EQ(TermContextData(&handle), vl::kResultOk);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(TermContextData(&handle), vl::kResultMissingArgument) << "second call";
    EXPECT_EQ(handle, nullptr);
}

TEST(TermContextData, RecordWithoutPpdOrDictionary) {
    JobContext* handle = makeJobContext().release();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(TermContextData(&handle), vl::kResultOk);
    EXPECT_EQ(handle, nullptr);
}

}  // namespace
