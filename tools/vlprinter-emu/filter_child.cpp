#include "vlprinter-emu/filter_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vlemu {

namespace {

// Room for the largest single write the filter makes (a chunk of a page
// spool file, or a full send buffer and the piece that did not fit).
constexpr int kPacketBuffer = 8 * 1024 * 1024;
// Descriptors at and above this one are free for shuffling in the child.
constexpr int kHighFd = 20;

// A descriptor pair, closed when it goes away unless released.
struct Pair {
    int ours = -1;
    int theirs = -1;
    ~Pair() {
        if (ours >= 0) {
            close(ours);
        }
        if (theirs >= 0) {
            close(theirs);
        }
    }
};

bool makePipe(Pair& p, bool theyRead, std::string& why) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    p.ours = theyRead ? fds[1] : fds[0];
    p.theirs = theyRead ? fds[0] : fds[1];
    return true;
}

bool setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// In the child: `from` becomes descriptor `to`, or /dev/null when -1.
void place(int from, int to) {
    if (from < 0) {
        from = open("/dev/null", O_RDWR);
    }
    dup2(from, to);
}

}  // namespace

bool startChild(const ChildSetup& setup, ChildEnds& ends, std::string& why) {
    Pair in;
    Pair out;
    Pair err;
    Pair back;
    if (setup.stdinPipe && !makePipe(in, true, why)) {
        return false;
    }
    if (setup.packetStream) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
            why = std::string("socketpair: ") + std::strerror(errno);
            return false;
        }
        out.ours = fds[0];
        out.theirs = fds[1];
        const int size = kPacketBuffer;
        if (setsockopt(out.theirs, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0) {
            setsockopt(out.theirs, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
    } else {
        if (!makePipe(out, false, why)) {
            return false;
        }
        if (setup.pipeSize != 0 &&
            fcntl(out.ours, F_SETPIPE_SZ, static_cast<int>(setup.pipeSize)) < 0) {
            why = std::string("pipe size: ") + std::strerror(errno);
            return false;
        }
    }
    if (!makePipe(err, false, why) || !makePipe(back, true, why)) {
        return false;
    }
    // The filter's end of the back channel is non-blocking, as from cupsd.
    if (!setNonBlocking(back.theirs) || !setNonBlocking(out.ours) || !setNonBlocking(err.ours) ||
        !setNonBlocking(back.ours) || (in.ours >= 0 && !setNonBlocking(in.ours))) {
        why = std::string("fcntl: ") + std::strerror(errno);
        return false;
    }

    std::vector<char*> argv;
    for (const std::string& a : setup.arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : setup.environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    const std::string exe = setup.executable.string();

    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Move the child's ends out of the way first, then into place.
        const int fds[] = {in.theirs, out.theirs, err.theirs, back.theirs};
        int high[4];
        for (int i = 0; i < 4; ++i) {
            high[i] = fds[i] < 0 ? -1 : fcntl(fds[i], F_DUPFD, kHighFd);
        }
        place(high[0], 0);
        place(high[1], 1);
        place(high[2], 2);
        place(high[3], 3);
        place(-1, 4);
        close_range(5, ~0u, 0);
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(exe.c_str(), argv.data(), envp.data());
        const char message[] = "vlprinter-emu: cannot run the filter\n";
        [[maybe_unused]] const ssize_t n = write(2, message, sizeof message - 1);
        _exit(127);
    }
    ends.pid = pid;
    ends.stdinWrite = in.ours;
    ends.stdoutRead = out.ours;
    ends.stderrRead = err.ours;
    ends.backChannelWrite = back.ours;
    in.ours = out.ours = err.ours = back.ours = -1;
    return true;
}

}  // namespace vlemu
