/*
 * Swaps descriptor 1 for one end of a socket pair while a thread stores each record received at
 * the other end. stop() restores the descriptor, which ends the stream, and joins the thread
 * before the collected writes are read.
 */
#include "support/stdout_capture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace vltest {

StdoutCapture::StdoutCapture() {
    // Text buffered earlier belongs to the original output and would otherwise surface in the
    // capture.
    std::fflush(stdout);
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    // Records as large as the biggest chunk the filter writes at once.
    const int size = 4 << 20;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    savedStdout_ = dup(1);
    dup2(ends[1], 1);
    // Leaves descriptor 1 as this process's only write end, so replacing it later gives the reader
    // end of stream.
    close(ends[1]);
    readEnd_ = ends[0];
    reader_ = std::thread([this] {
        // A record must fit in this 1 MiB, since recv discards the excess.
        std::string buffer(1 << 20, '\0');
        for (;;) {
            const ssize_t got = recv(readEnd_, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            writes_.emplace_back(buffer.data(), static_cast<std::size_t>(got));
        }
    });
}

StdoutCapture::~StdoutCapture() {
    stop();
}

std::vector<std::string> StdoutCapture::stop() {
    if (!stopped_) {
        stopped_ = true;
        std::fflush(stdout);
        // Closing the last write end ends the reader.
        dup2(savedStdout_, 1);
        close(savedStdout_);
        reader_.join();
        close(readEnd_);
    }
    return writes_;
}

std::string joined(const std::vector<std::string>& writes) {
    std::string all;
    for (const std::string& w : writes) {
        all += w;
    }
    return all;
}

}  // namespace vltest
