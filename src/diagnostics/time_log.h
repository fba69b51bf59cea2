// The time log: a CSV file shared by all jobs, to which each job appends the
// moments it reached a few points of its run (start, around the raster dump,
// end), for measuring the filter's speed. It is on only while the directory
// VL_SHARED_DIR "/DEBUG_TIME" exists and the filter may create files there,
// whatever the debug mode; the decision is taken once per process.
//
// Lines: "jobid,title,name,message,system time[ms],time[ms]\r\n" heads an
// empty file; every call appends one record line in the same columns, the
// two times with six decimals, milliseconds at the clock-tick resolution.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The program tag the filter writes into the name column.
inline constexpr const char* kTimeLogProgramTag = "VUREVAVEZU";

// 1 when the time log is on, else 0; decided on the first getDebugTimeMode.
extern std::uint32_t gDebugTimeMode;

// One job's time record, made by startTimeProcess.
struct TimeRecord {
    std::uint64_t startTicks = 0;      // times() when the record was made
    std::optional<std::string> jobId;  // argument 1, when the vector has one
    std::optional<std::string> title;  // argument 3, when the vector has one
    std::string path;                  // the CSV file
    std::optional<std::string> name;   // the caller's program tag
};

// 1 when the time log is on, else 0. The first call probes the directory by
// creating and removing a file "dummy" in it.
std::uint32_t getDebugTimeMode();

// Starts a time record: when the time log is on, makes the record, appends
// the header (empty file) and the first line with an elapsed time of 0 to the
// CSV file `fileName` (default "debug_time.csv") in the time-log directory,
// and hands the record out through `record`. Returns 0 (also when the time
// log is off: nothing is made and `record` is not touched); -1 when `record`
// or `argv` is missing. `fileName`, `name` and `message` may be null.
int startTimeProcess(std::unique_ptr<TimeRecord>* record, char** argv, const char* fileName,
                     const char* name, const char* message);

// Appends one line for `message` (may be null: the column stays empty) with
// the current and elapsed times. Does nothing without a record. Returns 0.
int outputTime(std::unique_ptr<TimeRecord>* record, const char* message);

// outputTime, then frees the record and empties `record`. Returns 0.
int endTimeProcess(std::unique_ptr<TimeRecord>* record, const char* message);
