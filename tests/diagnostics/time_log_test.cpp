/*
 * These tests run the time log in child processes and read back the CSV file it leaves. A record
 * is created by startTimeProcess, passed by address to outputTime, and released by endTimeProcess,
 * with each call adding one line when logging is on. The DEBUG_TIME directory has to exist before
 * the child starts, since it switches the log on. Small parsers split the file into lines and
 * columns, so that times can be checked by form and order while the other columns are compared
 * exactly.
 */
#include "diagnostics/time_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "diag_test_util.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace {

class TimeLog : public diagtest::Sandbox {
  protected:
    // This is the file used when startTimeProcess gets a null file name.
    fs::path csv() const { return timeDir() / "debug_time.csv"; }
};

const std::string kHeader = "jobid,title,name,message,system time[ms],time[ms]\r\n";

// Runs one job's time log the way the filter does: start, the two marks
// around the raster dump, end. Runs in a child (the time-log mode is decided
// once per process) and reports what went wrong there.
std::string runJob(diagtest::Args args) {
    // The calls get the address of this pointer, so the start can fill it and the end can empty
    // it; both effects are checked.
    std::unique_ptr<TimeRecord> record;
    std::string report;
    if (startTimeProcess(&record, args.argv(), nullptr, kTimeLogProgramTag, "start") != 0) {
        report += "startTimeProcess failed; ";
    }
    if (!record) {
        report += "no record handed out; ";
    }
    outputTime(&record, "raster data output start");
    outputTime(&record, "raster data output end");
    if (endTimeProcess(&record, "end") != 0 || record) {
        report += "endTimeProcess did not free the record; ";
    }
    return report;
}

// The lines of the CSV file, each with its "\r\n" removed; a line without
// one is kept with a marker so that the comparison shows it.
std::vector<std::string> csvLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Text ending in "\r\n" leaves start equal to the size, so no empty last line is added. For
    // example, "a\r\nb" gives "a" and "b<no CRLF>".
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no CRLF>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ',')) {
        out.push_back(field);
    }
    // getline yields nothing after a final comma, so the empty last column is added by hand:
    // "7,T,," gives three fields in the loop and a fourth here. Without this, a missing last value
    // would look like a missing column.
    if (!line.empty() && line.back() == ',') {
        out.emplace_back();
    }
    return out;
}

// A time column: digits, a point and six decimals.
bool isTime(const std::string& text) {
    const std::size_t point = text.find('.');
    // For "0.000000" the point is at 1 and the size is 8, so 8 - 1 - 1 = 6 decimals. A minus sign
    // fails the character check, so a negative time is refused.
    return point != std::string::npos && point > 0 && text.size() - point - 1 == 6 &&
           text.find_first_not_of("0123456789.") == std::string::npos;
}

TEST_F(TimeLog, OffWithoutItsDirectory) {
    // The debug directories do not switch the time log on.
    ASSERT_TRUE(makeDir("RV482X/DEBUG"));
    const std::string report = vltest::runInChild([]() -> std::string {
        diagtest::Args args = diagtest::jobArgs();
        std::unique_ptr<TimeRecord> record;
        std::string r;
        if (getDebugTimeMode() != 0) {
            r += "time log on; ";
        }
        // With the log off, the calls still return 0 and leave the pointer empty, so a job can
        // make them without asking for the mode first.
        if (startTimeProcess(&record, args.argv(), nullptr, kTimeLogProgramTag, "start") != 0 ||
            outputTime(&record, "raster data output start") != 0 ||
            endTimeProcess(&record, "end") != 0) {
            r += "a call did not return 0; ";
        }
        if (record) {
            r += "a record was made; ";
        }
        return r;
    });
    EXPECT_EQ(report, "");
    // The exact listing also proves that no log file or DEBUG_TIME directory was created along the
    // way.
    EXPECT_EQ(diagtest::allEntries(base()), std::vector<std::string>({"RV482X", "RV482X/DEBUG"}));
}

TEST_F(TimeLog, JobsAppendTheirLinesUnderOneHeader) {
    ASSERT_TRUE(makeDir("DEBUG_TIME"));
    // A fixed mask of 022 makes the permission check below meaningful: a file requested with 0666
    // would come out as 0644 and fail, whereas a stricter mask inherited from the environment
    // could hide that. The children inherit this mask.
    const mode_t oldMask = umask(022);
    EXPECT_EQ(vltest::runInChild([] { return runJob(diagtest::jobArgs()); }), "");
    EXPECT_EQ(
        vltest::runInChild([] {
            return runJob(diagtest::Args({"rastertovelmora", "43", "bob", "Second", "1", ""}));
        }),
        "");
    umask(oldMask);

    const std::string text = vltest::readFile(csv());
    ASSERT_EQ(text.rfind(kHeader, 0), 0u) << text;
    const std::vector<std::string> lines = csvLines(text);
    // One header and four lines from each of the two jobs make nine; a repeated header or a
    // truncated file would change the count.
    ASSERT_EQ(lines.size(), 9u) << text;

    struct Expected {
        const char* why;
        const char* jobId;
        const char* title;
        const char* message;
    };
    const Expected expected[] = {
        {"first job starts", "42", "Label", "start"},
        {"first job, before the dump", "42", "Label", "raster data output start"},
        {"first job, after the dump", "42", "Label", "raster data output end"},
        {"first job ends", "42", "Label", "end"},
        {"second job starts, no second header", "43", "Second", "start"},
        {"second job, before the dump", "43", "Second", "raster data output start"},
        {"second job, after the dump", "43", "Second", "raster data output end"},
        {"second job ends", "43", "Second", "end"},
    };
    double lastElapsed = 0;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Expected& e = expected[i];
        // Index 0 holds the header, so expected row i is compared with line i + 1.
        const std::vector<std::string> f = fields(lines[i + 1]);
        ASSERT_EQ(f.size(), 6u) << e.why << ": " << lines[i + 1];
        EXPECT_EQ(f[0], e.jobId) << e.why;
        EXPECT_EQ(f[1], e.title) << e.why;
        EXPECT_EQ(f[2], "VUREVAVEZU") << e.why;
        EXPECT_EQ(f[3], e.message) << e.why;
        EXPECT_TRUE(isTime(f[4])) << e.why << ": " << f[4];
        EXPECT_TRUE(isTime(f[5])) << e.why << ": " << f[5];
        const double elapsed = std::strtod(f[5].c_str(), nullptr);
        // Elapsed time counts from the job's own start, so the second job begins at zero again and
        // its start row resets lastElapsed. Later rows may equal the one before, since two calls
        // can fall within the same printed time.
        if (std::string(e.message) == "start") {
            EXPECT_EQ(f[5], "0.000000") << e.why;
        } else {
            EXPECT_GE(elapsed, lastElapsed) << e.why;
        }
        lastElapsed = elapsed;
    }
    struct stat info {};
    ASSERT_EQ(stat(csv().c_str(), &info), 0);
    // The mask removes the file type bits from st_mode and keeps the permissions together with the
    // set-id and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "the log is its owner's, whatever the umask";
}

TEST_F(TimeLog, MissingValuesLeaveTheirColumnsEmpty) {
    struct Case {
        const char* why;
        std::vector<std::string> args;
        const char* fileName;
        const char* name;
        const char* message;
        const char* csv;
        // It ends with a comma so that the prefix match also proves where the message column
        // stops: "7,T,VUREVAVEZU,," requires an empty message rather than a missing one.
        const char* line;  // the start line without its times
    };
    // startTimeProcess receives the argument vector without a count, so the short vectors check
    // that it notices where the arguments end.
    const Case cases[] = {
        {"only the program name: no job-id, no title",
         {"rastertovelmora"},
         nullptr,
         "VUREVAVEZU",
         "start",
         "debug_time.csv",
         ",,VUREVAVEZU,start,"},
        {"job-id but no title",
         {"rastertovelmora", "7"},
         nullptr,
         "VUREVAVEZU",
         "start",
         "debug_time.csv",
         "7,,VUREVAVEZU,start,"},
        {"no message: two commas in a row",
         {"rastertovelmora", "7", "u", "T"},
         nullptr,
         "VUREVAVEZU",
         nullptr,
         "debug_time.csv",
         "7,T,VUREVAVEZU,,"},
        {"no name, own file name",
         {"rastertovelmora", "7", "u", "T"},
         "other.csv",
         nullptr,
         "start",
         "other.csv",
         "7,T,,start,"},
    };
    for (const Case& c : cases) {
        fresh();
        ASSERT_TRUE(makeDir("DEBUG_TIME"));
        const std::string report = vltest::runInChild([&]() -> std::string {
            diagtest::Args args(c.args);
            std::unique_ptr<TimeRecord> record;
            startTimeProcess(&record, args.argv(), c.fileName, c.name, c.message);
            return record ? "" : "no record";
        });
        EXPECT_EQ(report, "") << c.why;
        const std::vector<std::string> lines = csvLines(vltest::readFile(timeDir() / c.csv));
        // The header and the start line are all there is: the record goes out of scope without
        // endTimeProcess, and its destruction must not add a line.
        ASSERT_EQ(lines.size(), 2u) << c.why;
        EXPECT_EQ(lines[1].rfind(c.line, 0), 0u) << c.why << ": " << lines[1];
    }
}

TEST_F(TimeLog, RefusesMissingPlaceOrArguments) {
    ASSERT_TRUE(makeDir("DEBUG_TIME"));
    const std::string report = vltest::runInChild([]() -> std::string {
        diagtest::Args args = diagtest::jobArgs();
        std::unique_ptr<TimeRecord> record;
        std::string r;
        // Unlike a log that is switched off, a missing pointer or argument vector is an error and
        // gives -1, even though DEBUG_TIME exists here.
        if (startTimeProcess(nullptr, args.argv(), nullptr, "x", "start") != -1) {
            r += "no place accepted; ";
        }
        if (startTimeProcess(&record, nullptr, nullptr, "x", "start") != -1 || record) {
            r += "no argument vector accepted; ";
        }
        // An empty record and a null address both count as nothing to do and return 0, so a job
        // whose start failed can still make the remaining calls.
        if (outputTime(&record, "m") != 0 || endTimeProcess(&record, "m") != 0 ||
            outputTime(nullptr, "m") != 0 || endTimeProcess(nullptr, "m") != 0) {
            r += "calls without a record did not return 0; ";
        }
        return r;
    });
    EXPECT_EQ(report, "");
    EXPECT_FALSE(fs::exists(csv())) << "nothing was logged";
}

TEST_F(TimeLog, PlantedLinkIsNotFollowed) {
    vltest::TempDir outside;
    const fs::path victim = outside.path() / "victim";
    ASSERT_TRUE(vltest::writeFile(victim, "precious"));
    ASSERT_TRUE(makeDir("DEBUG_TIME"));
    fs::create_symlink(victim, csv());

    // The empty report means that the job's calls succeed and a record is still handed out and
    // freed, even though the log's name is taken by a link.
    EXPECT_EQ(vltest::runInChild([] { return runJob(diagtest::jobArgs()); }), "");
    EXPECT_EQ(vltest::readFile(victim), "precious");
    // The link itself must also survive, so replacing it with a new log file would fail here.
    EXPECT_TRUE(fs::is_symlink(csv()));
}

}  // namespace
