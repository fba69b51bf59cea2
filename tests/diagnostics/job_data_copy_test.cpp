/*
 * These tests check where job data goes in each diagnostics mode: to the printer, to a copy on
 * disk, or to both. A case builds a directory tree whose marker directory selects the mode, then
 * runs the diagnostics in a child process that writes into a pipe standing in for the printer. The
 * child returns its complaints as one string, empty when all went well. The parent then compares
 * the bytes in the pipe and the files left in the tree.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command/output_writer.h"
#include "diag_test_util.h"
#include "diagnostics/debug_files.h"
#include "diagnostics/debug_mode.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

using JobDataCopy = diagtest::Sandbox;

// Everything waiting in a pipe's read end (non-blocking).
std::string drain(int fd) {
    // An empty pipe whose write end is still open would make read() wait forever; with O_NONBLOCK
    // it returns -1 and the loop ends.
    fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

TEST_F(JobDataCopy, CatchesEveryJobDataByteInEachMode) {
    struct Case {
        const char* why;
        const char* markerDir;  // null: diagnostics off
        bool recordArgs;
        const char* copyName;  // %s = time stamp; null: no copy
        const char* toPrinter;
    };
    const Case cases[] = {
        {"off: nothing is copied, everything is sent", nullptr, true, nullptr, "\x1b@job\x1aSTAT"},
        {"debug: the copy and the printer get the job data", "DEBUG", true, "sendData_42_%s.prn",
         "\x1b@job\x1aSTAT"},
        {"no-send: only the copy gets the job data; the status request still goes out",
         "DEBUG_NOSEND", true, "sendData_42_%s.prn", "STAT"},
        {"no arguments recorded: the short name", "DEBUG", false, "sendData.prn",
         "\x1b@job\x1aSTAT"},
    };
    for (const Case& c : cases) {
        // The checks below count the files they find, so nothing an earlier case wrote may remain.
        fresh();
        ASSERT_TRUE(makeDir("RV482X"));
        if (c.markerDir != nullptr) {
            ASSERT_TRUE(makeDir(fs::path("RV482X") / c.markerDir));
        }
        // The pipe has to exist before the child starts so that both processes hold it. At most 10
        // bytes go in, which fit its buffer, so the child can finish before anything is read.
        int printer[2];
        ASSERT_EQ(pipe(printer), 0);
        const std::string report = vltest::runInChild([&]() -> std::string {
            diagtest::Args args = diagtest::jobArgs();
            if (c.recordArgs) {
                initDebug(args.argc(), args.argv(), environ);
            } else {
                initDebug(0, nullptr, nullptr);
            }
            if (createJobDataFile() != 0) {
                return "createJobDataFile failed";
            }
            std::string r;
            std::string expectedName;
            if (c.copyName != nullptr) {
                expectedName = c.copyName;
                const std::size_t at = expectedName.find("%s");
                if (at != std::string::npos) {
                    // The stamp is known only after initDebug and only in the child, so the name
                    // is completed here: a stamp of 1700 gives sendData_42_1700.prn.
                    expectedName.replace(at, 2, std::to_string(gSysTime));
                }
            }
            if (gJOBDATA_NAME != expectedName) {
                r += std::string("copy named \"") + gJOBDATA_NAME + "\"; ";
            }
            if ((gIsOpenPrnDatFile != 0) != (c.copyName != nullptr)) {
                r += "copy open: " + std::to_string(gIsOpenPrnDatFile) + "; ";
            }
            // Two writes of job data show that the second is appended, while the status request
            // takes another route and must stay out of the copy.
            writeJobData(printer[1], "\x1b@", 2);
            writeJobData(printer[1], "job\x1a", 4);
            sendCntrolCmd2("STAT", 4, printer[1], nullptr);
            return r;
        });
        close(printer[1]);
        EXPECT_EQ(report, "") << c.why;
        EXPECT_EQ(drain(printer[0]), c.toPrinter) << c.why;
        close(printer[0]);
        const auto copies = diagtest::filesMatching(
            (base() / "RV482X") / (c.markerDir ? c.markerDir : ""), "sendData.*");
        if (c.copyName == nullptr) {
            EXPECT_TRUE(copies.empty()) << c.why;
            EXPECT_EQ(diagtest::allEntries((base() / "RV482X")), std::vector<std::string>())
                << c.why;
            continue;
        }
        // This must stop the test, because copies[0] is read next.
        ASSERT_EQ(copies.size(), 1u) << c.why;
        EXPECT_EQ(vltest::readFile((base() / "RV482X") / c.markerDir / copies[0]), "\x1b@job\x1a")
            << c.why << ": job data only, in order, no status request";
    }
}

TEST_F(JobDataCopy, PlantedLinkIsNotFollowed) {
    ASSERT_TRUE(makeDir("RV482X/DEBUG"));
    vltest::TempDir outside;
    const fs::path victim = outside.path() / "victim";
    ASSERT_TRUE(vltest::writeFile(victim, "precious"));
    const std::string report = vltest::runInChild([&]() -> std::string {
        diagtest::Args args = diagtest::jobArgs();
        initDebug(args.argc(), args.argv(), environ);
        std::error_code ec;
        // The link needs the exact name of the copy, which contains gSysTime, so it can be planted
        // only between initDebug and createJobDataFile.
        fs::create_symlink(
            victim,
            (base() / "RV482X") / "DEBUG" / ("sendData_42_" + std::to_string(gSysTime) + ".prn"),
            ec);
        if (ec) {
            return "cannot plant the link";
        }
        if (createJobDataFile() != -1 || gIsOpenPrnDatFile != 0) {
            return "the copy was opened through the link";
        }
        const int devNull = open("/dev/null", O_WRONLY);
        // Writing after the refused open shows that no byte reaches the link's target that way
        // either.
        writeJobData(devNull, "job data", 8);
        close(devNull);
        return "";
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(vltest::readFile(victim), "precious");
}

}  // namespace
