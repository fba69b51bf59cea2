// Small helpers shared by the diagnostic-file writers: descriptor ownership,
// whole-line formatting and writing, the creation of a file in the shared
// debug directory and the names that tie a file to its job.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace vl::diag {

// Owns one open descriptor and closes it when it goes away.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over; this object no longer closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the held descriptor (if any) and takes `fd`; the result of close.
    int reset(int fd = -1);

  private:
    int fd_ = -1;
};

// printf-style formatting into a string of whatever length the result needs.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatTextV(const char* format, va_list args);

// Writes all of `bytes` to fd, continuing after short writes and EINTR. A
// whole line normally leaves in one write. False when an error stopped it.
bool writeAll(int fd, std::string_view bytes);

// Creates (or empties) the diagnostic file at `path` through open_logFile2
// with `flags`: a symbolic link planted at the path is never followed, and
// anything but a regular file (a FIFO someone made there) is refused so that
// a diagnostic write can never block the job. The file is readable and
// writable by every user (0777, set by open_logFile2 on the open
// descriptor). Returns the
// descriptor, or -1.
int createDiagnosticFile(const std::string& path, int flags);

// The job-id of the recorded argument vector (element 1), or null when no
// vector (or no job-id) was recorded.
const char* recordedJobId();

// "<dir>/<base>_<job-id>_<time stamp><extension>", or "<dir>/<base><extension>"
// when no job-id was recorded. The extension includes its dot (may be empty).
std::string diagnosticFileName(const char* dir, const char* base, const char* extension);

// The debug directory (copyDebugPath) in `dir`; false when diagnostics are
// off.
bool debugDirectory(std::string& dir);

}  // namespace vl::diag
