/*
 * Checks how a process decides its diagnostics mode from the marker directories, how it records
 * the job, and how log files are created and opened. The decision is made once per process, so the
 * marker tests arrange directories in the parent and let a new child decide and report back as
 * text. The recording test and the LogFile tests run in the test process itself, the latter on
 * temporary directories that are no markers.
 */
#include "diagnostics/debug_mode.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "diag_test_util.h"
#include "support/descriptors.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// Adds one probe of the decision to the sandbox. It returns its findings as text because a failed
// expectation inside a child would not reach the test result; the parent compares the text with
// the empty string.
class DebugMode : public diagtest::Sandbox {
  protected:
    // What a fresh process decides, as a report: empty when mode and path are
    // as expected and no probe file was left behind. Runs in the child.
    std::string checkDecision(std::uint32_t expectedMode, const std::string& expectedPath) const {
        std::string report;
        const std::uint32_t mode = getDebugMode();
        if (mode != expectedMode) {
            report += "mode " + std::to_string(mode) + ", expected " +
                      std::to_string(expectedMode) + "; ";
        }
        char path[kDebugPathSize];
        // Filled beforehand so that the off case, which expects an empty path along with -1, shows
        // that copyDebugPath clears the buffer even when it fails.
        std::snprintf(path, sizeof path, "left over");
        const int result = copyDebugPath(path);
        if (result != (expectedPath.empty() ? -1 : 0) || path != expectedPath) {
            report += "copyDebugPath " + std::to_string(result) + " \"" + path + "\"; ";
        }
        std::error_code ec;
        if (fs::exists(debugDir() / "dummy", ec) || fs::exists(noSendDir() / "dummy", ec)) {
            report += "probe file left behind; ";
        }
        return report;
    }
};

TEST_F(DebugMode, MarkerDirectoriesDecideTheMode) {
    struct Case {
        const char* why;
        std::vector<const char*> dirs;
        bool debugIsFile;
        std::uint32_t mode;
        std::string path;
    };
    const Case cases[] = {
        {"no marker directory: off", {}, false, kDebugModeOff, ""},
        {"the base directory alone is no marker", {"RV482X"}, false, kDebugModeOff, ""},
        {"both directories: the printing one wins",
         {"RV482X/DEBUG", "RV482X/DEBUG_NOSEND"},
         false,
         kDebugModeOn,
         debugDir().string()},
        {"only the no-send directory",
         {"RV482X/DEBUG_NOSEND"},
         false,
         kDebugModeNoSend,
         noSendDir().string()},
        {"a file named DEBUG is no marker",
         {"RV482X/DEBUG_NOSEND"},
         true,
         kDebugModeNoSend,
         noSendDir().string()},
    };
    for (const Case& c : cases) {
        fresh();
        for (const char* dir : c.dirs) {
            ASSERT_TRUE(makeDir(dir)) << c.why;
        }
        if (c.debugIsFile) {
            // A plain file takes the place of the DEBUG directory. Its parent RV482X exists
            // because the same case made DEBUG_NOSEND under it.
            ASSERT_TRUE(vltest::writeFile(debugDir(), "x")) << c.why;
        }
        EXPECT_EQ(vltest::runInChild([&] { return checkDecision(c.mode, c.path); }), "") << c.why;
    }
}

TEST_F(DebugMode, ReadOnlyPrintingDirectoryFallsBackToNoSend) {
    ASSERT_TRUE(makeDir("RV482X/DEBUG", fs::perms(0555)));
    ASSERT_TRUE(makeDir("RV482X/DEBUG_NOSEND"));
    // The ordinary user's own marker.
    if (geteuid() == 0) {
        // The child below becomes uid 65534, and a marker that belongs to another user may not
        // count, so the directory is handed over first.
        ASSERT_EQ(chown(noSendDir().c_str(), 65534, 65534), 0);
    }
    // Privileges are dropped in the child because it cannot take them back. The order matters:
    // groups and gid go before the uid, since after setuid the process may no longer change them.
    const std::string report = vltest::runInChild([this]() -> std::string {
        // Root may write anywhere: probe as an ordinary user.
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            return "SKIP: cannot drop root privileges";
        }
        // Parent directories count too: a build tree below a directory closed to others would make
        // the marker look absent.
        if (access(noSendDir().c_str(), W_OK | X_OK) != 0) {
            return "SKIP: the build tree is not reachable for an ordinary user";
        }
        return checkDecision(kDebugModeNoSend, noSendDir().string());
    });
    // The child can only return text, so it marks a skip by this prefix, and the skip itself is
    // issued here.
    if (report.rfind("SKIP: ", 0) == 0) {
        GTEST_SKIP() << report;
    }
    EXPECT_EQ(report, "");
}

// A leftover dummy must not be taken for a failed probe, and checkDecision also requires that it
// is gone afterwards.
TEST_F(DebugMode, ProbeFileAlreadyPresentIsReplacedAndRemoved) {
    ASSERT_TRUE(makeDir("RV482X/DEBUG"));
    ASSERT_TRUE(vltest::writeFile(debugDir() / "dummy", "left by an earlier job"));
    EXPECT_EQ(
        vltest::runInChild([this] { return checkDecision(kDebugModeOn, debugDir().string()); }),
        "");
}

TEST_F(DebugMode, DecidedOncePerProcess) {
    struct Case {
        const char* why;
        bool markerAtStart;
        std::uint32_t mode;
        std::string path;
    };
    const Case cases[] = {
        {"directory made after the first call: stays off", false, kDebugModeOff, ""},
        {"directory removed after the first call: stays on", true, kDebugModeOn,
         debugDir().string()},
    };
    for (const Case& c : cases) {
        fresh();
        ASSERT_TRUE(makeDir("RV482X"));
        if (c.markerAtStart) {
            ASSERT_TRUE(makeDir("RV482X/DEBUG"));
        }
        const std::string report = vltest::runInChild([&]() -> std::string {
            // Fixes the mode for this process. The marker is changed only after this call, and
            // checkDecision then asks again and must get the same mode and path, even for a
            // directory that no longer exists.
            const std::uint32_t first = getDebugMode();
            std::error_code ec;
            if (c.markerAtStart) {
                // Removes an empty directory only, so a probe file left inside by the first call
                // is reported as an error here.
                fs::remove(debugDir(), ec);
            } else {
                fs::create_directory(debugDir(), ec);
            }
            if (ec) {
                return "cannot change the marker: " + ec.message();
            }
            return (first == c.mode ? "" : "first call gave " + std::to_string(first) + "; ") +
                   checkDecision(c.mode, c.path);
        });
        EXPECT_EQ(report, "") << c.why;
    }
}

TEST_F(DebugMode, CopyDebugPathWithoutBufferStillDecides) {
    ASSERT_TRUE(makeDir("RV482X/DEBUG_NOSEND"));
    const std::string report = vltest::runInChild([this]() -> std::string {
        // There is nowhere to copy the path, hence -1, but the mode is settled by this call. With
        // the marker removed next, a decision put off until checkDecision would come out as off.
        if (copyDebugPath(nullptr) != -1) {
            return "copyDebugPath(nullptr) did not fail";
        }
        std::error_code ec;
        fs::remove(noSendDir(), ec);
        return checkDecision(kDebugModeNoSend, noSendDir().string());
    });
    EXPECT_EQ(report, "");
}

TEST_F(DebugMode, InitDebugRecordsTheJob) {
    char arg0[] = "rastertovelmora", arg1[] = "42", arg2[] = "user", arg3[] = "title", arg4[] = "1",
         arg5[] = "";
    char* argv[] = {arg0, arg1, arg2, arg3, arg4, arg5, nullptr};
    char env0[] = "PPD=/x.ppd";
    char* envp[] = {env0, nullptr};
    // Leaves an old name in place, so the empty string expected below proves that initDebug resets
    // it.
    std::snprintf(gJOBDATA_NAME, sizeof gJOBDATA_NAME, "previous");

    struct tms ticks {};
    // Brackets initDebug with two readings of the same tick clock. The bounds below include
    // equality because all three readings can fall within one tick.
    const auto before = static_cast<std::uint64_t>(times(&ticks));
    initDebug(6, argv, envp);
    const auto after = static_cast<std::uint64_t>(times(&ticks));

    EXPECT_EQ(gArgc, 6);
    // Compares pointers, not contents: initDebug keeps the caller's array, which must therefore
    // outlive any use of gArgv.
    EXPECT_EQ(gArgv, argv);
    EXPECT_EQ(gEnvp, envp);
    EXPECT_STREQ(gArgv[1], "42");
    EXPECT_EQ(gJOBDATA_NAME[0], '\0');
    EXPECT_GE(gSysTime, before);
    EXPECT_LE(gSysTime, after);
}

// Permission bits without the file type. A failed fstat gives 0, which cannot pass for the
// expected 0600.
mode_t modeOf(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A marker switches diagnostics on for every job of every user: one that
// another user made or may change does not count, and says why.
TEST_F(DebugMode, OnlyMarkersNoOtherUserControlsCount) {
    struct Case {
        const char* why;
        std::function<bool()> arrange;
        bool counts;
        const char* message;  // part of the DEBUG: line when it does not
    };
    const Case cases[] = {
        {"a marker of the filter's user, 0755", [] { return true; }, true, ""},
        {"a marker writable by its group",
         [this] { return makeDir("RV482X/DEBUG", fs::perms(0775)); }, false,
         "is writable by group or others"},
        {"a marker writable by everybody",
         [this] { return makeDir("RV482X/DEBUG", fs::perms(0777)); }, false,
         "is writable by group or others"},
        {"a base directory writable by everybody",
         [this] { return makeDir("RV482X", fs::perms(01777)); }, false,
         "is writable by group or others"},
        {"a link to a marker elsewhere",
         [this] {
             // The marker itself stays as it was and is only moved, so the link in its old place
             // is the one thing that can rule it out.
             fs::rename(debugDir(), base() / "elsewhere");
             fs::create_directory_symlink(base() / "elsewhere", debugDir());
             return true;
         },
         false, "is not a directory"},
        {"a marker of another user",
         [this] { return geteuid() == 0 && chown(debugDir().c_str(), 65534, 65534) == 0; }, false,
         "belongs to another user"},
    };
    for (const Case& c : cases) {
        fresh();
        // Each case starts from a marker that counts, then arrange spoils a single property of it.
        ASSERT_TRUE(makeDir("RV482X/DEBUG")) << c.why;
        if (!c.arrange()) {
            std::cout << "skipped (needs root): " << c.why << "\n";
            continue;
        }
        // Capturing starts before the child does, so that the child inherits the redirected
        // descriptor 2 and its DEBUG: lines land here.
        vltest::CaptureFd err(2);
        const std::string report = vltest::runInChild([&] {
            return checkDecision(c.counts ? kDebugModeOn : kDebugModeOff,
                                 c.counts ? debugDir().string() : "");
        });
        const std::string said = err.text();
        EXPECT_EQ(report, "") << c.why;
        if (!c.counts) {
            EXPECT_NE(said.find("DEBUG: Diagnostics marker "), std::string::npos) << c.why;
            EXPECT_NE(said.find(c.message), std::string::npos) << c.why << ": " << said;
        }
    }
}

// Diagnostic files hold the job's data: their owner reads them, others only
// when the marker directory lets them.
TEST_F(DebugMode, DiagnosticFilesTakeTheMarkersReadBits) {
    struct Case {
        const char* why;
        fs::perms marker;
        mode_t file;
    };
    // The owner gets 0600, and the marker's read bits for group and others are added: 0750 gives
    // 0600 + 0040 = 0640, and 0755 gives 0600 + 0044 = 0644. Execute bits are not passed on.
    const Case cases[] = {
        {"a marker only its owner may enter", fs::perms(0700), 0600},
        {"a marker its group may read", fs::perms(0750), 0640},
        {"a marker everybody may read", fs::perms(0755), 0644},
    };
    for (const Case& c : cases) {
        fresh();
        ASSERT_TRUE(makeDir("RV482X/DEBUG", c.marker)) << c.why;
        const std::string report = vltest::runInChild([&]() -> std::string {
            // With no mask in force, any bit too many in the file's mode stays visible.
            umask(0);
            if (getDebugMode() != kDebugModeOn) {
                return "diagnostics off";
            }
            int fd = -1;
            if (open_logFile((debugDir() / "file").c_str(), &fd, 1) != 0) {
                return "not created";
            }
            struct stat st {};
            fstat(fd, &st);
            close(fd);
            return (st.st_mode & 07777) == c.file ? ""
                                                  : "mode " + std::to_string(st.st_mode & 07777);
        });
        EXPECT_EQ(report, "") << c.why;
    }
}

TEST(LogFile, CreateEmptiesTheFileAndOpensItToItsOwner) {
    vltest::TempDir dir;
    // The mask belongs to the whole process, so the old one is kept and put back at the end for
    // later tests.
    const mode_t oldMask = umask(022);
    struct Case {
        const char* why;
        bool existing;
    };
    const Case cases[] = {
        {"existing file is truncated and narrowed", true},
        {"new file is its owner's alone", false},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.path() / (c.existing ? "old.dat" : "new.dat");
        if (c.existing) {
            ASSERT_TRUE(vltest::writeFile(path, "stale contents"));
            fs::permissions(path, fs::perms(0666));
        }
        int fd = -1;
        ASSERT_EQ(open_logFile(path.c_str(), &fd, 1), 0) << c.why;
        ASSERT_GE(fd, 0) << c.why;
        EXPECT_EQ(modeOf(fd), 0600u) << c.why;
        EXPECT_EQ(fs::file_size(path), 0u) << c.why;
        // Writing and then reading back through the same descriptor shows that it was opened for
        // both.
        EXPECT_EQ(write(fd, "ab", 2), 2) << c.why << " (opened for writing)";
        EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0) << c.why;
        char back[2] = {};
        EXPECT_EQ(read(fd, back, 2), 2) << c.why << " (opened for reading)";
        EXPECT_EQ(close_logFile(fd), 0) << c.why;
    }
    umask(oldMask);
    EXPECT_EQ(close_logFile(-1), -1);
}

TEST(LogFile, FailuresLeaveTheDescriptorPlaceAlone) {
    vltest::TempDir dir;
    const fs::path victim = dir.path() / "victim";
    ASSERT_TRUE(vltest::writeFile(victim, "precious"));
    fs::permissions(victim, fs::perms(0600));
    const fs::path link = dir.path() / "planted";
    fs::create_symlink(victim, link);

    struct Case {
        const char* why;
        const char* path;
        bool create;
        bool place;
    };
    const std::string missing = (dir.path() / "missing").string();
    const Case cases[] = {
        {"planted link is not followed when creating", link.c_str(), true, true},
        {"planted link is not followed when opening", link.c_str(), false, true},
        {"missing file without create", missing.c_str(), false, true},
        {"no path", nullptr, true, true},
        {"no place for the descriptor", missing.c_str(), true, false},
    };
    for (const Case& c : cases) {
        // A value no call here would deliver, so an overwritten place is noticed, even if it was
        // set to -1.
        int fd = 1234;
        EXPECT_EQ(open_logFile2(c.path, c.place ? &fd : nullptr, O_RDWR, c.create ? 1 : 0), -1)
            << c.why;
        EXPECT_EQ(fd, 1234) << c.why;
    }
    EXPECT_EQ(vltest::readFile(victim), "precious");
    EXPECT_EQ(fs::status(victim).permissions(), fs::perms(0600));
    // Covers the last case above all: it asks for creation but gives no place for the descriptor,
    // and must fail before the file is made.
    EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
