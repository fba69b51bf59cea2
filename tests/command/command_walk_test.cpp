/*
 * Checks that the command builders and the spool walker agree on command lengths, by a round trip
 * through a spool file. For each printer-information table a TestJob takes over the dictionary and
 * initCmd prepares the command table; each case then calls one builder through its slot, with the
 * spool descriptor as the sole target. walk() reads the file back as a list of commands, whose
 * starts, first bytes and lengths must cover the file without a gap. The cases of a table share
 * one spool file, which is cleared before each of them.
 */
#include "command/command_walk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "command/job_fixture.h"
#include "command/raster_line.h"
#include "settings/property_list.h"

namespace {

using vltest::Bytes;

// A shipped model's printer-information dictionary, for the job fixture to own.
plist_t shippedPrinterInfo(const char* model) {
    const std::string text = vltest::readFile(std::filesystem::path(VL_SOURCE_DIR) / "resources" /
                                              model / "Resources" / "printerInfo.xml");
    const Bytes bytes(text.begin(), text.end());
    // release() detaches the dictionary from its owning pointer, so the caller must pass the raw
    // plist_t on to something that frees it; here that is the job context inside TestJob.
    return vl::plistParse(bytes).release();
}

// The commands the spool walker finds in the whole of `fd`.
std::vector<vl::SpoolCommand> walk(int fd, std::uint64_t size) {
    // The walker works with this block, so it is declared first and outlives the walker.
    std::vector<std::uint8_t> block(64 * 1024);
    vl::SpoolWalker walker(fd, size, block);
    std::vector<vl::SpoolCommand> found;
    vl::SpoolCommand cmd;
    // The loop ends at the first false, whatever the cause, so the list alone does not show that
    // the whole file was read. The test therefore adds up the lengths and compares the sum with
    // the file size.
    while (walker.next(&cmd)) {
        found.push_back(cmd);
    }
    return found;
}

// Payload bytes that would read as commands if the walker looked into them.
Bytes payload(std::size_t length) {
    const std::uint8_t lookAlikes[] = {0x1B, 0x69, 0x7A, 0x0C, 0x1A, 0x47, 0x67, 0x4D, 0x5A, 0x00};
    Bytes bytes(length);
    // The ten values repeat: payload(255) is 25 full rounds plus the first five values, so it ends
    // in 1B 69 7A 0C 1A.
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = lookAlikes[i % sizeof lookAlikes];
    }
    return bytes;
}

// Calls a builder of the command table; false when its slot is empty or it
// cannot lay out its bytes.
template <typename Builder, typename... Args>
bool built(Builder builder, const Args&... args) {
    // The null test must come first, since && then skips the call through an empty slot. A
    // negative result means failure; 0 still counts as built.
    return builder != nullptr && builder(args...) >= 0;
}

// Every builder of the command table, called through its slot, lays out
// bytes that the spool walker reads back as exactly one command of exactly
// that length: the builders and the walker agree on every command's length.
// Run on the shipped models' tables and on a table of every command (which
// fills the slots no shipped model lists).
TEST(CommandWalk, EveryBuilderWalksAsOneCommandOfItsLength) {
    // One call of one builder. The slot name is kept as text because a function pointer cannot
    // tell which member it came from; it labels failures and feeds the coverage check at the end.
    struct Case {
        const char* slot;
        const char* why;
        // Calls the slot's builder; false when the table leaves the slot empty.
        std::function<bool(const CmdInfomation&, TargetList)> build;
        // How many commands the walker must find: 1, except for the run of seven null bytes, where
        // each byte is a command of its own.
        std::size_t commands = 1;
    };
    const Bytes dcl255 = payload(255);
    // 0x1B0C is 6924 bytes. As a 16-bit length its two bytes are 1B and 0C, so the length field
    // looks like commands as well as the data.
    const Bytes mono = payload(0x1B0C);
    // 90 bytes are 720 bits, the PinCount given to the table of every command below.
    const Bytes dots = payload(90);
    const Case cases[] = {
        {"cmdInvalid", "one null byte",
         [](const CmdInfomation& t, TargetList to) { return built(t.cmdInvalid, to, 1, nullptr); }},
        {"cmdInvalid", "the printer reads null bytes one at a time: a run is that many commands",
         [](const CmdInfomation& t, TargetList to) { return built(t.cmdInvalid, to, 7, nullptr); },
         7},
        {"cmdPrint", "0C",
         [](const CmdInfomation& t, TargetList to) { return built(t.cmdPrint, to, nullptr); }},
        {"cmdPrintFeeding", "1A",
         [](const CmdInfomation& t, TargetList to) {
             return built(t.cmdPrintFeeding, to, nullptr);
         }},
        {"cmdInitialize", "ESC @, two bytes",
         [](const CmdInfomation& t, TargetList to) { return built(t.cmdInitialize, to, nullptr); }},
        {"cmdStatusRequest", "ESC i S, no parameter",
         [](const CmdInfomation& t, TargetList to) {
             return built(t.cmdStatusRequest, to, nullptr);
         }},
        {"cmdMode", "ESC i M, one byte",
         [](const CmdInfomation& t, TargetList to) { return built(t.cmdMode, to, 0x40, nullptr); }},
        {"cmdCutLabel", "ESC i A, one byte",
         [](const CmdInfomation& t, TargetList to) {
             return built(t.cmdCutLabel, to, 1, nullptr);
         }},
        {"cmdSetMargin", "ESC i d, 16-bit margin",
         [](const CmdInfomation& t, TargetList to) {
             // The margin consists of 0C and 1B, so a walker that stopped before the parameter
             // would take it for a print command or an ESC.
             return built(t.cmdSetMargin, to, 0x0C1B, nullptr);
         }},
        {"cmdExtMode", "ESC i K, one byte",
         [](const CmdInfomation& t, TargetList to) {
             return built(t.cmdExtMode, to, 0x1B, nullptr);
         }},
        {"cmdPrintInfoRV", "ESC i z, 10 bytes after the letter",
         [](const CmdInfomation& t, TargetList to) {
             // 0x1B0C1A places three command bytes inside the parameters.
             return built(t.cmdPrintInfoRV, to, 0xCE, 0x0B, 62, 29, 0x1B0C1A, 1, 0, nullptr);
         }},
        {"cmdPrintInfoLX", "ESC i c, 5 bytes after the letter",
         [](const CmdInfomation& t, TargetList to) {
             return built(t.cmdPrintInfoLX, to, 0x8E, 0x01, 18, 0, 1, nullptr);
         }},
        {"cmdPrintMode", "ESC i J, one byte",
         [](const CmdInfomation& t, TargetList to) {
             return built(t.cmdPrintMode, to, 1, nullptr);
         }},
        {"cmdSetBps", "ESC i B, 16-bit rate (selector 1)",
         [](const CmdInfomation& t, TargetList to) { return built(t.cmdSetBps, to, 1, nullptr); }},
        {"cmdSetBps", "ESC i B, 16-bit rate (the default selector)",
         [](const CmdInfomation& t, TargetList to) { return built(t.cmdSetBps, to, 0, nullptr); }},
        {"cmdChangeMode", "ESC i a, one byte",
         [](const CmdInfomation& t, TargetList to) {
             return built(t.cmdChangeMode, to, 3, nullptr);
         }},
        {"cmdCompressionMode", "M on",
         [](const CmdInfomation& t, TargetList to) {
             return built(t.cmdCompressionMode, to, 1, nullptr);
         }},
        {"cmdCompressionMode", "M off: a 00 parameter is not a command of its own",
         [](const CmdInfomation& t, TargetList to) {
             return built(t.cmdCompressionMode, to, 0, nullptr);
         }},
        {"cmdZeroRaster", "Z alone",
         [](const CmdInfomation& t, TargetList to) { return built(t.cmdZeroRaster, to, nullptr); }},
        {"cmdRasterDCL", "blank row without data: g, divide, length 0",
         [](const CmdInfomation& t, TargetList to) {
             // The blank row passes 1 as its first value, with no data pointer, length 0 and an
             // empty dot span; the rows with data pass 0 there.
             return built(t.cmdRasterDCL, to, 1, nullptr, 0, nullptr, t.PinCount,
                          std::span<const std::uint8_t>());
         }},
        {"cmdRasterDCL", "one data byte",
         [&](const CmdInfomation& t, TargetList to) {
             return built(t.cmdRasterDCL, to, 0, dcl255.data(), 1, nullptr, t.PinCount, dots);
         }},
        {"cmdRasterDCL", "the longest row, whose data looks like commands",
         [&](const CmdInfomation& t, TargetList to) {
             return built(t.cmdRasterDCL, to, 0, dcl255.data(), 255, nullptr, t.PinCount, dots);
         }},
        {"cmdRasterMonochrome", "G with length 0",
         [&](const CmdInfomation& t, TargetList to) {
             return built(t.cmdRasterMonochrome, to, mono.data(), 0, nullptr);
         }},
        {"cmdRasterMonochrome", "a length under 256: high byte 0",
         [&](const CmdInfomation& t, TargetList to) {
             // 90 is 0x005A, so the low length byte equals the letter Z, which is a complete
             // command in the cmdZeroRaster case.
             return built(t.cmdRasterMonochrome, to, mono.data(), 90, nullptr);
         }},
        {"cmdRasterMonochrome", "a length whose both bytes are command bytes",
         [&](const CmdInfomation& t, TargetList to) {
             // The size, 6924, fits in 16 bits, so the cast loses nothing.
             return built(t.cmdRasterMonochrome, to, mono.data(),
                          static_cast<std::uint16_t>(mono.size()), nullptr);
         }},
    };

    struct Table {
        const char* name;
        plist_t info;
    };
    plist_t all = vltest::makePrinterInfo(vltest::kAllCommands);
    // makePrinterInfo fills in just the CommandList, so PinCount, which the cmdRasterDCL cases
    // hand to the builder, is added here.
    vltest::setUInt(all, "PinCount", 720);
    const Table tables[] = {
        {"LX-50", shippedPrinterInfo("LX-50")},
        {"RV-316K", shippedPrinterInfo("RV-316K")},
        {"every command", all},
    };
    std::set<std::string> walked;
    for (const Table& table : tables) {
        ASSERT_NE(table.info, nullptr) << table.name;
        vltest::TestJob job(table.info);
        // initCmd has to succeed before the loop dereferences job.table(); the ASSERT ends the
        // test otherwise.
        ASSERT_EQ(initCmd(job.cxt()), vl::kResultOk) << table.name;
        vltest::SpoolFile& spool = job.spool();
        const int spoolOnly[] = {spool.fd()};
        for (const Case& c : cases) {
            const std::string what = std::string(table.name) + " " + c.slot + ": " + c.why;
            // Clearing makes each case start at offset 0, so the file holds the bytes of that one
            // build.
            spool.clear();
            // An empty slot and a failed build are both skipped without a failure here. The slot
            // name then stays out of `walked` unless another case or table adds it.
            if (!c.build(*job.table(), spoolOnly)) {
                continue;
            }
            const Bytes bytes = spool.bytes();
            const std::vector<vl::SpoolCommand> found = walk(spool.fd(), bytes.size());
            ASSERT_EQ(found.size(), c.commands) << what;
            // `at` is the sum of the lengths so far and must equal the next start. For seven null
            // bytes the starts run from 0 to 6, each length is 1, and `at` ends at 7, the file
            // size.
            std::uint64_t at = 0;
            for (const vl::SpoolCommand& cmd : found) {
                EXPECT_EQ(cmd.start, at) << what;
                EXPECT_EQ(cmd.first, bytes[at]) << what;
                at += cmd.length;
            }
            EXPECT_EQ(at, bytes.size()) << what << ": the walk ends where the bytes end";
            walked.insert(c.slot);
        }
    }
    // The comparison works in both directions: a name added to kAllCommands without a case fails,
    // and so does a walked slot that the list does not name.
    std::set<std::string> every(vltest::kAllCommands.begin(), vltest::kAllCommands.end());
    EXPECT_EQ(walked, every) << "every slot of the command table has a case";
}

}  // namespace
