/*
 * Checks the job record and the paper items that go into it. Paper items are decoded from
 * hand-written bytes, cut short, lengthened and encoded again, which pins down the 61-byte layout
 * from both sides. The getters are run through one table that gives each of them a null record, a
 * null place and a valid pair. The remaining tests follow ownership: spool entries are held by the
 * sets of a record, move from the current set to the previous one, and close and remove their
 * files once released.
 */
#include "job/job_infomation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/paper_record.h"
#include "support/spool_file.h"
#include "support/support.h"

namespace {

// A "Papers" item written out by hand, byte by byte:
//   0  "DC03" and 28 NULs     32 media type 10
//   33 width 728 (D8 02)      35 length 0
//   37 print width 720 (D0 02) 39 label lines 0x1234 (34 12)
//   41 piece count 1          43 reserved AA x8
//   51 image offset 12        53 line bytes 90
//   55 62 mm                  56 29 mm
//   57 reserved BB CC         59 feed margin 0x0123 (23 01)
std::vector<std::uint8_t> knownItem() {
    // Bytes that are not listed below stay zero, among them 42, 52 and 54, the high bytes of
    // two-byte numbers. The low byte comes first: D8 02 is 0x02D8, or 728.
    std::vector<std::uint8_t> item(61, 0);
    std::memcpy(item.data(), "DC03", 4);
    const std::vector<std::pair<std::size_t, std::uint8_t>> bytes = {
        {32, 0x0A}, {33, 0xD8}, {34, 0x02}, {37, 0xD0}, {38, 0x02}, {39, 0x34},
        {40, 0x12}, {41, 0x01}, {43, 0xAA}, {44, 0xAA}, {45, 0xAA}, {46, 0xAA},
        {47, 0xAA}, {48, 0xAA}, {49, 0xAA}, {50, 0xAA}, {51, 0x0C}, {53, 0x5A},
        {55, 0x3E}, {56, 0x1D}, {57, 0xBB}, {58, 0xCC}, {59, 0x23}, {60, 0x01},
    };
    for (const auto& [offset, value] : bytes) {
        item[offset] = value;
    }
    return item;
}

TEST(PaperInfo, DecodesEveryFieldOfAKnownItem) {
    const std::vector<std::uint8_t> item = knownItem();
    PaperInfo paper;
    ASSERT_EQ(decodePaperInfo(item, &paper), 1);
    EXPECT_STREQ(paper.paperName, "DC03");
    EXPECT_EQ(paper.mediaType, 10);
    EXPECT_EQ(paper.paperWidth, 728);
    EXPECT_EQ(paper.paperLength, 0);
    EXPECT_EQ(paper.printWidth, 720);
    // The two bytes differ, 34 and 12, so reading them in the wrong order would give 0x3412 and
    // fail.
    EXPECT_EQ(paper.labelLines, 0x1234);
    EXPECT_EQ(paper.pieceCount, 1);
    EXPECT_EQ(paper.imageOffset, 12);
    EXPECT_EQ(paper.lineBytes, 90);
    EXPECT_EQ(paper.mediaWidthMm, 62);
    EXPECT_EQ(paper.mediaLengthMm, 29);
    EXPECT_EQ(paper.feedMargin, 0x0123);
    EXPECT_EQ(paper.reserved1[0], 0xAA);
    // The second byte of the last reserved run, at offset 58; it directly precedes the feed margin
    // and so shows that the run is two bytes long.
    EXPECT_EQ(paper.reserved2[1], 0xCC);
}

TEST(PaperInfo, ItemLengthsOtherThan61) {
    struct Case {
        const char* why;
        std::size_t length;
        // The three fields lie at offsets 39, 41 and 59, so each cut length reaches them
        // differently.
        std::uint16_t labelLines, pieceCount, feedMargin;
    };
    const Case cases[] = {
        {"40 bytes: only the low byte of label lines, the rest reads as zero", 40, 0x0034, 0, 0},
        {"60 bytes: the high byte of the feed margin reads as zero", 60, 0x1234, 1, 0x0023},
        {"an empty item decodes to an all-zero record", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> item = knownItem();
        // At 40 bytes the cut falls between offsets 39 and 40 and leaves 0x34 of 0x1234; at 60
        // bytes only offset 60 is lost, so the feed margin 0x0123 reads 0x0023.
        item.resize(c.length);
        PaperInfo paper;
        // Set to a value other than zero beforehand, so the zeros expected for short items must
        // come from the decoder and not from a fresh record.
        paper.feedMargin = 0xFFFF;
        ASSERT_EQ(decodePaperInfo(item, &paper), 1) << c.why;
        EXPECT_EQ(paper.labelLines, c.labelLines) << c.why;
        EXPECT_EQ(paper.pieceCount, c.pieceCount) << c.why;
        EXPECT_EQ(paper.feedMargin, c.feedMargin) << c.why;
    }

    std::vector<std::uint8_t> longer = knownItem();
    longer.insert(longer.end(), {0x77, 0x77, 0x77});
    PaperInfo paper;
    ASSERT_EQ(decodePaperInfo(longer, &paper), 1);
    EXPECT_EQ(paper.feedMargin, 0x0123) << "bytes past the record are not read";
}

TEST(PaperInfo, NameFillingAll32BytesStaysTerminated) {
    std::vector<std::uint8_t> item(61, 0);
    // Fills the name field with no NUL in it, so the terminator has to come from the decoded
    // record, which needs room for 33 characters. The media type right behind it must still be
    // read from offset 32.
    std::memset(item.data(), 'N', 32);
    item[32] = 0x0B;
    PaperInfo paper;
    ASSERT_EQ(decodePaperInfo(item, &paper), 1);
    EXPECT_EQ(std::string(paper.paperName), std::string(32, 'N'));
    EXPECT_EQ(paper.mediaType, 0x0B);
}

TEST(PaperInfo, EncodingGivesBackTheItem) {
    const std::vector<std::uint8_t> item = knownItem();
    PaperInfo paper;
    ASSERT_EQ(decodePaperInfo(item, &paper), 1);
    const auto bytes = encodePaperInfo(paper);
    // Compares length and content, so the reserved bytes have to survive the round trip as well.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), item);
}

TEST(PaperInfo, NullPlaceIsRefused) {
    EXPECT_EQ(decodePaperInfo(knownItem(), nullptr), 0);
}

// Every getter, called with a null record and with a null place.
TEST(JobInfomationGetters, NullRecordOrPlaceStoresNothing) {
    JobInfomation info;
    struct Case {
        const char* getter;
        // One signature for getters with different output types; each lambda keeps its typed place
        // to itself and reports only the result and whether the place changed.
        std::function<Boolean(const JobInfomation*, bool nullPlace, bool* untouched)> call;
    };
    // Each call passes a place preset to a marker and reports whether the
    // marker survived.
    const Case cases[] = {
        {"getCUPSHeader",
         [](const JobInfomation* i, bool n, bool* u) {
             cups_page_header2_t marker{};
             // Points at a local header first, so any pointer stored by the getter, even a null
             // one, is noticed.
             cups_page_header2_t* out = &marker;
             Boolean r = getCUPSHeader(i, n ? nullptr : &out);
             *u = out == &marker;
             return r;
         }},
        {"getIsRasterEnd",
         [](const JobInfomation* i, bool n, bool* u) {
             // Neither 0 nor 1, so storing either of the two would change it.
             Boolean out = 7;
             Boolean r = getIsRasterEnd(i, n ? nullptr : &out);
             *u = out == 7;
             return r;
         }},
        {"getIsBufferingPrint",
         [](const JobInfomation* i, bool n, bool* u) {
             Boolean out = 7;
             Boolean r = getIsBufferingPrint(i, n ? nullptr : &out);
             *u = out == 7;
             return r;
         }},
        {"getIsCompressionData",
         [](const JobInfomation* i, bool n, bool* u) {
             Boolean out = 7;
             Boolean r = getIsCompressionData(i, n ? nullptr : &out);
             *u = out == 7;
             return r;
         }},
        {"getCurrentPageJobDatFd",
         [](const JobInfomation* i, bool n, bool* u) {
             std::int32_t out = 77;
             Boolean r = getCurrentPageJobDatFd(i, n ? nullptr : &out);
             *u = out == 77;
             return r;
         }},
        {"getResolutionMode",
         [](const JobInfomation* i, bool n, bool* u) {
             std::uint32_t out = 77;
             Boolean r = getResolutionMode(i, n ? nullptr : &out);
             *u = out == 77;
             return r;
         }},
        {"getPaperInfo",
         [](const JobInfomation* i, bool n, bool* u) {
             PaperInfo marker;
             PaperInfo* out = &marker;
             // getPaperInfo takes a record that is not const, because the pointer it hands out
             // allows changes to the record.
             Boolean r = getPaperInfo(const_cast<JobInfomation*>(i), n ? nullptr : &out);
             *u = out == &marker;
             return r;
         }},
        {"getThreadObj",
         [](const JobInfomation* i, bool n, bool* u) {
             // Only an address to compare with: it is never followed here, and saves making a
             // ThreadObj for the marker.
             ThreadObj* marker = reinterpret_cast<ThreadObj*>(&n);
             ThreadObj* out = marker;
             Boolean r = getThreadObj(i, n ? nullptr : &out);
             *u = out == marker;
             return r;
         }},
        {"getDestLines",
         [](const JobInfomation* i, bool n, bool* u) {
             std::uint32_t out = 77;
             Boolean r = getDestLines(i, n ? nullptr : &out);
             *u = out == 77;
             return r;
         }},
    };
    for (const Case& c : cases) {
        bool untouched = false;
        EXPECT_EQ(c.call(nullptr, false, &untouched), 0) << c.getter << " with a null record";
        EXPECT_TRUE(untouched) << c.getter << " wrote through a null record";
        // Only the result is checked, because with a null place the marker was never handed to the
        // getter.
        EXPECT_EQ(c.call(&info, true, &untouched), 0) << c.getter << " with a null place";
        EXPECT_EQ(c.call(&info, false, &untouched), 1) << c.getter << " with record and place";
    }
}

TEST(JobInfomationGetters, PaperInfoPointsIntoTheRecord) {
    JobInfomation info;
    PaperInfo* paper = nullptr;
    ASSERT_EQ(getPaperInfo(&info, &paper), 1);
    ASSERT_EQ(paper, &info.paperInfo);
    // Written through the pointer and read back through a second call below, which would miss the
    // change if the getter gave out a copy.
    paper->mediaType = 9;  // the tape-type-2 change made in resolution modes 2 and 3

    PaperInfo* again = nullptr;
    ASSERT_EQ(getPaperInfo(&info, &again), 1);
    EXPECT_EQ(again->mediaType, 9);
}

TEST(JobInfomationRecord, MadeZeroFilledWithAZeroHeader) {
    JobInfomationPtr info = makeJobInfomation();
    ASSERT_TRUE(info);
    ASSERT_NE(info->cupsHeader, nullptr);
    const cups_page_header2_t zero{};
    // Compares the header byte by byte, so no field has to be named and none can be forgotten.
    EXPECT_EQ(std::memcmp(info->cupsHeader, &zero, sizeof zero), 0);
    EXPECT_EQ(info->paperInfo.pieceCount, 0);
    EXPECT_EQ(info->paperInfo.paperName[0], '\0');
    EXPECT_EQ(info->pageCount, 0);
    EXPECT_EQ(info->raster, nullptr);
    EXPECT_FALSE(info->threadObj);
    EXPECT_FALSE(info->statusModule);
    EXPECT_EQ(info->isPrintingPhase.load(), 0);
    EXPECT_TRUE(info->pageJobDatSet.empty());
    EXPECT_TRUE(info->prevPageJobDatSet.empty());
}

TEST(JobInfomationRecord, ReleasingASpoolSetClosesAndRemovesItsFiles) {
    const vltest::SpoolFile piece0, piece1, last;
    JobInfomationPtr info = makeJobInfomation();
    ASSERT_TRUE(info);
    info->pageJobDatSet.push_back(piece0.entry());
    info->pageJobDatSet.push_back(piece1.entry());
    // Kept as a number, since the entry that holds it is gone by the time the descriptor is
    // checked. It must be above 1, because entries leave the standard streams open.
    const int fd0 = info->pageJobDatSet[0]->fd;
    ASSERT_GT(fd0, 1);

    // The page end moves the current set into the previous one.
    info->prevPageJobDatSet = std::move(info->pageJobDatSet);
    // A moved-from vector is valid but its content is unspecified; clear() makes sure that it is
    // empty. The files must still exist after the move, as their entries only changed hands.
    info->pageJobDatSet.clear();
    EXPECT_TRUE(std::filesystem::exists(piece0.path()));

    info->prevPageJobDatSet.clear();
    EXPECT_FALSE(std::filesystem::exists(piece0.path()));
    EXPECT_FALSE(std::filesystem::exists(piece1.path()));
    // F_GETFD fails with -1 on a descriptor that is not open, so this shows the close itself and
    // not just the removal of the file.
    EXPECT_EQ(::fcntl(fd0, F_GETFD), -1) << "descriptor left open";

    // A set still attached at release goes with the record.
    info->pageJobDatSet.push_back(last.entry());
    info.reset();
    EXPECT_FALSE(std::filesystem::exists(last.path()));
}

TEST(JobInfomationRecord, EntriesNeverCloseTheStandardStreams) {
    PageJobDatPtr entry = makePageJobDat();
    // Holds descriptor 1 without having opened it; releasing the entry must leave the standard
    // output of the test program usable.
    entry->fd = 1;
    entry.reset();
    EXPECT_NE(::fcntl(1, F_GETFD), -1);
}

}  // namespace
