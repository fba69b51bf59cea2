// The spool writer: page commands gathered into large writes, each spool
// file whole and in order, and a file whose write failed never reported as
// written.
#include "command/spool_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "support/descriptors.h"
#include "support/support.h"

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

class SpoolWriter : public testing::Test {
  protected:
    void SetUp() override { vl::spoolJobStart(); }
    void TearDown() override { vl::spoolJobStart(); }

    // Opens a spool file in the test's directory, registered as the page
    // set-up registers one.
    int make(const char* name) {
        const std::filesystem::path path = dir.path() / name;
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        vltest::spoolOpened(fd, path);
        fds.push_back(fd);
        return fd;
    }

    ~SpoolWriter() override {
        for (const int fd : fds) {
            close(fd);
        }
    }

    vltest::TempDir dir;
    std::vector<int> fds;
};

TEST_F(SpoolWriter, EachFileGetsItsBytesInOrderAcrossSwitchesAndLargeWrites) {
    // Two pieces written in turn, as a two-strip page's commands are, and a
    // write larger than the buffer, which goes out after what is held.
    const int a = make("a");
    const int b = make("b");
    const std::string large(vl::kSpoolBufferSize + 10, 'L');
    EXPECT_TRUE(vl::spoolWrite(a, bytesOf("a1 ")));
    EXPECT_TRUE(vl::spoolWrite(b, bytesOf("b1 ")));
    EXPECT_TRUE(vl::spoolWrite(a, bytesOf("a2 ")));
    EXPECT_TRUE(vl::spoolWrite(a, bytesOf(large)));
    EXPECT_TRUE(vl::spoolWrite(a, bytesOf(" a3")));
    EXPECT_TRUE(vl::spoolWrite(b, bytesOf("b2")));
    EXPECT_EQ(vltest::spoolContents(a, dir.path() / "a"), "a1 a2 " + large + " a3");
    EXPECT_EQ(vltest::spoolContents(b, dir.path() / "b"), "b1 b2");
    EXPECT_FALSE(vl::spoolFailed());
}

TEST_F(SpoolWriter, ASpoolFileThatCannotBeWrittenStaysFailedAndIsReportedOnce) {
    // A descriptor open for reading only stands for a file system that
    // refuses the bytes: the failure shows when the held bytes are written.
    const std::filesystem::path path = dir.path() / "page";
    const int good = make("good");
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0600);
    vltest::spoolOpened(fd, path);
    EXPECT_TRUE(vl::spoolWrite(fd, bytesOf("held")));
    EXPECT_FALSE(vl::spoolFlush(fd));
    EXPECT_TRUE(vl::spoolFailed());
    EXPECT_FALSE(vl::spoolWrite(fd, bytesOf("more"))) << "a failed file takes nothing more";
    EXPECT_FALSE(vl::spoolFlush(fd)) << "and never counts as written";
    EXPECT_TRUE(vl::spoolWrite(good, bytesOf("ok")));
    EXPECT_TRUE(vl::spoolFlush(good)) << "other files are not affected";
    {
        vltest::CaptureFd err(2);
        vl::reportSpoolFailure();
        EXPECT_EQ(err.text(), "ERROR: Cannot write the page spool file in " + dir.path().string() +
                                  ": Bad file descriptor\n");
    }
    // A new file on the same descriptor number starts clean; a new job
    // forgets the failure.
    vltest::spoolOpened(fd, path);
    EXPECT_TRUE(vl::spoolFailed());
    vl::spoolJobStart();
    EXPECT_FALSE(vl::spoolFailed());
    close(fd);
}

TEST_F(SpoolWriter, ASpoolFileThatCannotBeMadeNamesItsDirectory) {
    vl::spoolCreateFailed("/var/spool/missing/0000abc", ENOENT);
    EXPECT_TRUE(vl::spoolFailed());
    vltest::CaptureFd err(2);
    vl::reportSpoolFailure();
    EXPECT_EQ(err.text(),
              "ERROR: Cannot create a page spool file in /var/spool/missing: "
              "No such file or directory\n");
}

}  // namespace
