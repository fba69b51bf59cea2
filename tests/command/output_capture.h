// Capturing what the filter writes to descriptor 1, write by write.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace vltest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

inline Bytes concat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Points descriptor 1 at another descriptor while it lives. stdout's stdio
// buffer is flushed on both edges so nothing crosses over.
class StdoutRedirect {
  public:
    explicit StdoutRedirect(int fd) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        if (saved_ < 0 || dup2(fd, STDOUT_FILENO) < 0) {
            throw std::runtime_error("cannot redirect descriptor 1");
        }
    }
    ~StdoutRedirect() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    StdoutRedirect(const StdoutRedirect&) = delete;
    StdoutRedirect& operator=(const StdoutRedirect&) = delete;

  private:
    int saved_ = -1;
};

// A sequenced-packet socket pair: every write to the sending end arrives as
// one message, so the writes the filter made can be told apart.
class WriteRecorder {
  public:
    WriteRecorder() {
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) != 0) {
            throw std::runtime_error("socketpair failed");
        }
        const int size = 1 << 20;
        setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        fcntl(fds_[1], F_SETFL, fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
    }
    ~WriteRecorder() {
        close(fds_[0]);
        close(fds_[1]);
    }
    WriteRecorder(const WriteRecorder&) = delete;
    WriteRecorder& operator=(const WriteRecorder&) = delete;

    // The end that stands for the printer.
    int writeEnd() const { return fds_[0]; }

    // The writes that arrived since the last call, one entry per write.
    std::vector<Bytes> takeWrites() {
        std::vector<Bytes> writes;
        Bytes buffer(1 << 20);
        for (;;) {
            const ssize_t n = recv(fds_[1], buffer.data(), buffer.size(), 0);
            if (n < 0) {
                break;
            }
            writes.emplace_back(buffer.begin(), buffer.begin() + n);
        }
        return writes;
    }

    // Sizes of the writes that arrived since the last call.
    std::vector<std::size_t> takeSizes() {
        std::vector<std::size_t> sizes;
        for (const Bytes& w : takeWrites()) {
            sizes.push_back(w.size());
        }
        return sizes;
    }

  private:
    int fds_[2] = {-1, -1};
};

}  // namespace vltest
