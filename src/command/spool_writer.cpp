#include "command/spool_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "command/output_writer.h"

namespace {

// The spool files of the job as the writer knows them.
struct SpoolState {
    std::vector<std::uint8_t> buffer;                // kSpoolBufferSize once the first byte comes
    std::size_t held = 0;                            // bytes at the start of buffer
    int owner = -1;                                  // the spool file they belong to
    std::vector<std::pair<int, std::string>> paths;  // descriptor, file name
    std::vector<int> failed;                         // descriptors whose file failed
    // The first failure of the job, for its message.
    int firstError = 0;
    bool firstWasCreate = false;
    std::string firstPath;
};

// Made before main runs, so that the writes of every row do not test whether
// it has been made yet.
SpoolState gSpoolState;

SpoolState& state() {
    return gSpoolState;
}

bool hasFailed(int fd) {
    // Asked for every command written: a job whose spool files are all sound
    // answers at once.
    const std::vector<int>& failed = state().failed;
    return !failed.empty() && std::find(failed.begin(), failed.end(), fd) != failed.end();
}

std::string pathOf(int fd) {
    for (const auto& [known, path] : state().paths) {
        if (known == fd) {
            return path;
        }
    }
    return {};
}

void noteFailure(int error, bool create, std::string path) {
    SpoolState& s = state();
    if (s.firstError == 0) {
        // A short write without a reason is a full file system.
        s.firstError = error != 0 ? error : ENOSPC;
        s.firstWasCreate = create;
        s.firstPath = std::move(path);
    }
}

// Writes bytes to spool file fd; a failure is recorded and sticks to the
// file.
void writeOut(int fd, const std::uint8_t* bytes, std::size_t length) {
    if (length == 0 || hasFailed(fd)) {
        return;
    }
    errno = 0;
    const std::int64_t written = vl::writeFully(fd, bytes, length);
    if (written < 0 || static_cast<std::size_t>(written) != length) {
        const int error = errno;
        state().failed.push_back(fd);
        noteFailure(error, false, pathOf(fd));
    }
}

void writeHeld() {
    SpoolState& s = state();
    if (s.held > 0) {
        writeOut(s.owner, s.buffer.data(), s.held);
        s.held = 0;
    }
}

}  // namespace

namespace vl {

void spoolJobStart() {
    SpoolState& s = state();
    s.held = 0;
    s.owner = -1;
    s.paths.clear();
    s.failed.clear();
    s.firstError = 0;
    s.firstWasCreate = false;
    s.firstPath.clear();
}

void spoolOpened(int fd, const char* path) {
    SpoolState& s = state();
    if (s.owner == fd) {
        s.held = 0;
        s.owner = -1;
    }
    s.failed.erase(std::remove(s.failed.begin(), s.failed.end(), fd), s.failed.end());
    auto known = std::find_if(s.paths.begin(), s.paths.end(),
                              [fd](const auto& entry) { return entry.first == fd; });
    if (known == s.paths.end()) {
        s.paths.emplace_back(fd, path != nullptr ? path : "");
    } else {
        known->second = path != nullptr ? path : "";
    }
}

void spoolCreateFailed(const char* path, int error) {
    noteFailure(error, true, path != nullptr ? path : "");
}

bool spoolWrite(int fd, std::span<const std::uint8_t> bytes) {
    SpoolState& s = state();
    if (hasFailed(fd)) {
        return false;
    }
    if (s.owner != fd) {
        writeHeld();
        s.owner = fd;
    }
    if (s.buffer.empty()) {
        try {
            s.buffer.resize(kSpoolBufferSize);
        } catch (const std::bad_alloc&) {
            // Without a buffer every command is written at once.
            writeOut(fd, bytes.data(), bytes.size());
            return !hasFailed(fd);
        }
    }
    if (bytes.size() > s.buffer.size() - s.held) {
        writeHeld();
    }
    if (bytes.size() >= s.buffer.size()) {
        writeOut(fd, bytes.data(), bytes.size());
    } else {
        std::memcpy(s.buffer.data() + s.held, bytes.data(), bytes.size());
        s.held += bytes.size();
    }
    return !hasFailed(fd);
}

bool spoolFlush(int fd) {
    if (state().owner == fd) {
        writeHeld();
    }
    return !hasFailed(fd);
}

bool spoolFailed() {
    return state().firstError != 0;
}

void reportSpoolFailure() {
    const SpoolState& s = state();
    if (s.firstError == 0) {
        return;
    }
    const std::size_t slash = s.firstPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : s.firstPath.substr(0, slash);
    std::fprintf(stderr, "ERROR: %s page spool file in %s: %s\n",
                 s.firstWasCreate ? "Cannot create a" : "Cannot write the", directory.c_str(),
                 std::strerror(s.firstError));
}

}  // namespace vl
