/*
 * Provides temporary directories, whole-file access and two ways to run work in another process: a
 * forked function that reports through a pipe, and an executed program with its three standard
 * streams connected. Both read the child's pipes before calling waitpid, because a child blocked
 * on a full pipe would never exit.
 */
#include "support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "command/spool_writer.h"

namespace vltest {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a modifiable
    // string; afterwards it holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vltest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::filesystem::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return static_cast<bool>(out);
}

void spoolOpened(int fd, const std::filesystem::path& path) {
    vl::spoolOpened(fd, path.c_str());
}

std::string spoolContents(int fd, const std::filesystem::path& path) {
    vl::spoolFlush(fd);
    return readFile(path);
}

std::string runInChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "fork failed";
    }
    if (pid == 0) {
        close(fds[0]);
        // The body works on the child's copy of memory, so its changes to variables never reach
        // the parent; only the report text does.
        const std::string report = body();
        std::size_t done = 0;
        // A write may accept only part of the report, so each round continues from the bytes
        // already sent.
        while (done < report.size()) {
            const ssize_t n = write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        _exit(0);  // no destructors or test teardown of the parent's objects
    }
    // While the parent held its own write end, read would never return 0 and the loop below would
    // not finish.
    close(fds[1]);
    std::string report;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            report.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The raw wait status goes into the message: on Linux, exit code 3 shows as 768 and death by
    // signal 9 as 9.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report += " (child ended abnormally, wait status " + std::to_string(status) + ")";
    }
    return report;
}

// The path goes to execv as it is, with no PATH search. With no arguments, or when a pipe or the
// fork fails, the result keeps exit status -1 and empty outputs.
ProgramResult runProgram(const std::vector<std::string>& args, const std::string& input) {
    ProgramResult result;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    // A descriptor set to -1 counts as closed, so this can run at any stage without closing one
    // twice.
    auto closeAll = [&] {
        for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) {
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        }
    };
    // Close-on-exec: a program another thread starts meanwhile must not keep
    // these pipes open (its reader here would wait for it to end).
    if (args.empty() || pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0) {
        closeAll();
        return result;
    }
    // Built before the fork so that the child need not allocate memory before exec. The pointers
    // refer to the strings in args, which outlive their use.
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // The fork comes before SIGPIPE is ignored below, because an ignored signal stays ignored
    // across exec and would change how the program behaves.
    const pid_t pid = fork();
    if (pid == 0) {
        // Copies made by dup2 lack the close-on-exec flag, so these three survive execv while the
        // original pipe ends do not.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        closeAll();
        execv(argv[0], argv.data());
        // Reached only when execv fails; the caller then sees exit status 127, as from a shell
        // that cannot find a command.
        _exit(127);
    }
    // The parent must drop the child's ends, or its reads would never meet end of file.
    for (int* fd : {&in[0], &out[1], &err[1]}) {
        close(*fd);
        *fd = -1;
    }
    if (pid < 0) {
        closeAll();
        return result;
    }
    // Feed the input and drain both outputs together, so that neither side
    // blocks on a full pipe. A program that stops reading early must not
    // kill the test with SIGPIPE.
    const sighandler_t oldPipe = signal(SIGPIPE, SIG_IGN);
    std::size_t fed = 0;
    // With nothing to feed, closing at once lets the program see end of input.
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    // The loop ends when both outputs are closed, even if input is left over. poll skips negative
    // descriptors, so finished pipes can keep their slots.
    while (out[0] >= 0 || err[0] >= 0) {
        pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? out[0] : err[0];
            // A hang-up can arrive while data is still in the pipe, so the descriptor is closed
            // only after read returns 0 or fails.
            if (fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buffer[65536];
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n > 0) {
                    (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fd);
                    fd = -1;
                }
            }
        }
        if (in[1] >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = write(in[1], input.data() + fed, input.size() - fed);
            if (n > 0) {
                fed += static_cast<std::size_t>(n);
            }
            // Closing after the last byte signals end of input. An error such as EPIPE abandons
            // the rest, while EINTR tries again on the next round.
            if ((n < 0 && errno != EINTR) || fed == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    closeAll();
    signal(SIGPIPE, oldPipe);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// For example, the words "LX-50", "" and "a b" give "LX_50_a_b". The separator depends on the name
// so far, so leading empty words add no underscore.
std::string testName(std::initializer_list<std::string_view> words) {
    std::string name;
    for (std::string_view word : words) {
        if (word.empty()) {
            continue;
        }
        if (!name.empty()) {
            name += '_';
        }
        for (char c : word) {
            // isalnum is undefined for negative values other than EOF, hence the cast.
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
    }
    return name;
}

}  // namespace vltest
