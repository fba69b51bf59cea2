/*
 * Swaps process-wide state, such as open descriptors and environment variables, and puts it back
 * when the helper object is destroyed. The descriptor helpers keep the old target as a duplicate
 * numbered kFirstFreeFd or higher, with -1 standing for nothing to restore. Objects that touch the
 * same target must be destroyed in reverse order of creation.
 */
#include "support/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vltest {

int moveAboveStandard(int fd) {
    // A negative result from a failed call passes through, so callers can wrap mkstemp() directly;
    // 12 stays 12, while 4 becomes 10 or the next free number.
    if (fd < 0 || fd >= kFirstFreeFd) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFreeFd);
    close(fd);
    return moved;
}

CaptureFd::CaptureFd(int fd) : fd_(fd) {
    char name[] = "/tmp/vlcapture-XXXXXX";
    file_ = moveAboveStandard(mkstemp(name));
    if (file_ < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    unlink(name);
    // Empties the stdio buffers before the switch, or text printed earlier would land in the
    // capture file.
    std::fflush(nullptr);
    saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, kFirstFreeFd);
    dup2(file_, fd_);
}

CaptureFd::~CaptureFd() {
    restore();
    if (file_ >= 0) {
        close(file_);
    }
}

void CaptureFd::restore() {
    if (saved_ < 0) {
        return;
    }
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
}

std::string CaptureFd::text() {
    restore();
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    off_t offset = 0;
    // file_ and the captured descriptor share one offset, left at the end by the writes; pread()
    // with its own offset starts at 0 and lets text() be called again.
    while ((count = pread(file_, buffer, sizeof(buffer), offset)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
        offset += count;
    }
    return text;
}

PlaceFd::PlaceFd(int source, int target) : target_(target) {
    if (fcntl(target_, F_GETFD) != -1) {
        saved_ = fcntl(target_, F_DUPFD_CLOEXEC, kFirstFreeFd);
    }
    if (source >= 0) {
        dup2(source, target_);
    } else {
        close(target_);
    }
}

PlaceFd::~PlaceFd() {
    if (saved_ >= 0) {
        dup2(saved_, target_);
        close(saved_);
    } else {
        close(target_);
    }
}

Pipe::Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    readFd = moveAboveStandard(fds[0]);
    writeFd = moveAboveStandard(fds[1]);
}

Pipe::~Pipe() {
    if (readFd >= 0) {
        close(readFd);
    }
    closeWriter();
}

void Pipe::closeWriter() {
    if (writeFd >= 0) {
        close(writeFd);
        writeFd = -1;
    }
}

bool Pipe::write(const void* bytes, std::size_t length) {
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        const ssize_t count = ::write(writeFd, at, length);
        if (count <= 0) {
            return false;
        }
        at += count;
        length -= static_cast<std::size_t>(count);
    }
    return true;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because setenv() may invalidate the pointer; hadValue_ tells a
    // variable set to nothing from an unset one.
    if (const char* old = std::getenv(name)) {
        hadValue_ = true;
        oldValue_ = old;
    }
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

ScopedEnv::~ScopedEnv() {
    if (hadValue_) {
        setenv(name_.c_str(), oldValue_.c_str(), 1);
    } else {
        unsetenv(name_.c_str());
    }
}

}  // namespace vltest
