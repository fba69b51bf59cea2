/*
 * Names, creates and writes diagnostic files on top of the debug-mode functions. A writer gets its
 * directory from debugDirectory, builds a path with diagnosticFileName and opens it with
 * createDiagnosticFile, whose descriptor the caller then owns. File names use the arguments and
 * time stamp that initDebug records, so it has to run first.
 */
#include "diagnostics/diag_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "diagnostics/debug_mode.h"

namespace vl::diag {

int UniqueFd::reset(int fd) {
    int result = 0;
    if (fd_ >= 0) {
        result = close(fd_);
    }
    // Taken even when close failed, so the old number is never closed twice.
    fd_ = fd;
    return result;
}

std::string formatTextV(const char* format, va_list args) {
    // The sizing pass uses up its va_list, so it gets a copy and args stays fresh for the second
    // pass.
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<std::size_t>(length), '\0');
    // vsnprintf writes the terminating null into the string's own spare byte.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatTextV(format, args);
    va_end(args);
    return text;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Retrying a write that makes no progress could loop forever.
        if (n == 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int createDiagnosticFile(const std::string& path, int flags) {
    int opened = -1;
    // open_logFile2 adds O_NOFOLLOW, so a link planted under the file's name
    // makes the open fail instead of reaching the link's target.
    if (open_logFile2(path.c_str(), &opened, flags | O_NOFOLLOW | O_CLOEXEC, 1) != 0) {
        return -1;
    }
    // Closes the descriptor on the refusal below; release() hands it over on success.
    UniqueFd fd(opened);
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return fd.release();
}

const char* recordedJobId() {
    if (gArgv == nullptr || gArgc < 2) {
        return nullptr;
    }
    return gArgv[1];
}

std::string diagnosticFileName(const char* dir, const char* base, const char* extension) {
    const char* jobId = recordedJobId();
    if (jobId == nullptr) {
        return formatText("%s/%s%s", dir, base, extension);
    }
    // Job-id 42 and stamp 1000 give "/d/ppdInfo_42_1000.log".
    return formatText("%s/%s_%s_%lu%s", dir, base, jobId, static_cast<unsigned long>(gSysTime),
                      extension);
}

bool debugDirectory(std::string& dir) {
    char path[kDebugPathSize];
    // On failure dir keeps its old value.
    if (copyDebugPath(path) != 0) {
        return false;
    }
    dir = path;
    return true;
}

}  // namespace vl::diag
