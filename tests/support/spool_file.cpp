/*
 * Keeps a temporary file, a descriptor on it and the spool writer's buffer in step, so tests can
 * compare what the command code wrote. The constructor fills and opens the file, then registers
 * the descriptor; reading flushes the writer first.
 */
#include "support/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "command/spool_writer.h"

namespace vltest {

SpoolFile::SpoolFile(std::string_view contents) : path_(dir_.path() / "page.spool") {
    if (!writeFile(path_, std::string(contents))) {
        throw std::runtime_error("cannot write " + path_.string());
    }
    fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + path_.string());
    }
    // Writes through the command builders are buffered per spool file.
    vl::spoolOpened(fd_, path_.c_str());
}

// The directory member goes away after this body, so the descriptor is closed before the file is
// removed.
SpoolFile::~SpoolFile() {
    close(fd_);
}

std::string SpoolFile::contents() const {
    vl::spoolFlush(fd_);
    return readFile(path_);
}

std::vector<std::uint8_t> SpoolFile::bytes() const {
    const std::string text = contents();
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void SpoolFile::clear() {
    // Truncating leaves the file offset alone; without the seek, the next write would leave a gap
    // of zero bytes.
    if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
        throw std::runtime_error("cannot empty " + path_.string());
    }
    vl::spoolOpened(fd_, path_.c_str());
}

PageJobDatPtr SpoolFile::entry() const {
    PageJobDatPtr made = makePageJobDat();
    std::snprintf(made->path, sizeof made->path, "%s", path_.c_str());
    // The duplicate can be closed independently, but shares its file offset with fd_.
    made->fd = dup(fd_);
    return made;
}

}  // namespace vltest
