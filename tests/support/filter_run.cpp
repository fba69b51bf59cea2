/*
 * Runs the filter as a child process and collects its standard output, standard error and exit
 * state. FilterProcess builds the arguments and environment, forks, and keeps the parent's ends of
 * three pipes; reader threads drain output into out_ and err_ under mutex_ while the test feeds
 * standard input, sends signals or waits for a message. wait() ends the run by reaping the child,
 * joining the readers and storing the result that later calls return. The free functions run a
 * whole job in one call, locate or build the filter's files, and pick lines out of its messages.
 */
#include "support/filter_run.h"

#include "support/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace vltest {

namespace fs = std::filesystem;

fs::path makeBundle(const fs::path& dir, const fs::path& printerInfo, FilterBuild build) {
    fs::create_directories(dir / "Resources");
    const fs::path exe = dir / "rastertovelmora";
    const fs::path built =
        build == FilterBuild::kProduct ? VL_FILTER_PATH : VL_SANDBOXED_FILTER_PATH;
    // The old name must go first, as create_hard_link() fails on an existing one. The link call
    // overwrites ec and so decides whether to copy, for instance when dir is on another file
    // system.
    std::error_code ec;
    fs::remove(exe, ec);
    fs::create_hard_link(built, exe, ec);
    if (ec) {
        fs::copy_file(built, exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }
    fs::copy_file(printerInfo, dir / "Resources" / "printerInfo.xml",
                  fs::copy_options::overwrite_existing);
    return exe;
}

fs::path shippedPrinterInfo(const std::string& model) {
    return fs::path(VL_SOURCE_DIR) / "resources" / model / "Resources" / "printerInfo.xml";
}

fs::path shippedBundle(const std::string& model) {
    return fs::path(VL_BINARY_DIR) / "bundles" / model / "rastertovelmora";
}

fs::path shippedPpd(const std::string& model) {
    std::string lower;
    for (char c : model) {
        // tolower() is undefined for a negative char, hence the inner cast; RV-316K gives
        // velmora-rv-316k.ppd.
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return fs::path(VL_BINARY_DIR) / "ppd" / ("velmora-" + lower + ".ppd");
}

namespace {

// Reads a descriptor to its end into `sink` under `mutex`.
void drain(int fd, std::mutex& mutex, std::string& sink, bool* closed) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        // Locked only for the append: holding the mutex during a blocking read would shut out
        // waitForStderr().
        std::lock_guard<std::mutex> lock(mutex);
        sink.append(buffer, static_cast<std::size_t>(got));
    }
    if (closed != nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        *closed = true;
    }
}

}  // namespace

FilterProcess::FilterProcess(const FilterJob& job) {
    std::vector<std::string> args = {job.executable.string()};
    if (job.argsOverride) {
        args.insert(args.end(), job.argsOverride->begin(), job.argsOverride->end());
    } else {
        args.insert(args.end(), {job.jobId, job.user, job.title, job.copies, job.options});
        if (job.inputFile) {
            args.push_back(job.inputFile->string());
        }
    }
    std::vector<std::string> env;
    const char* path = std::getenv("PATH");
    env.push_back(std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"));
    if (job.env.count("TMPDIR") == 0) {
        env.push_back("TMPDIR=" + fs::temp_directory_path().string());
    }
    if (job.ppd) {
        env.push_back("PPD=" + job.ppd->string());
    }
    for (const auto& [name, value] : job.env) {
        env.push_back(name + "=" + value);
    }
    // argv and envp point into the strings of args and env, so neither vector may change from here
    // to execve(). They are built before fork() because the child of a process with threads should
    // not allocate memory.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const bool fromFile = job.inputFile.has_value() || job.argsOverride.has_value();
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    // Copies made by dup2() lose the close-on-exec mark, so the filter keeps its standard streams
    // while the pipes' original numbers vanish at execve(). Signals ignored by the test program
    // would stay ignored across execve(), hence the resets to the default.
    if (pid_ == 0) {
        if (fromFile) {
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        } else {
            dup2(in[0], 0);
        }
        if (job.output == FilterJob::Output::Closed) {
            close(1);
        } else {
            dup2(out[1], 1);
        }
        dup2(err[1], 2);
        // The filter sees what CUPS gives it: no back channel or side channel
        // unless a test opens them itself.
        close(3);
        close(4);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        // Ignoring SIGXFSZ survives execve(), so a write past the limit fails with EFBIG instead
        // of killing the filter.
        if (job.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*job.fileSizeLimit, *job.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve() failed. _exit() skips the exit handlers and stdio buffers
        // copied from the test program; the parent sees exit status 127.
        _exit(127);
    }
    // The child's ends must be closed here: while the parent held out[1] or err[1], the readers
    // would never see the end of the stream, and with in[0] open a write to a dead filter could
    // block instead of failing.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    output_ = job.output;
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    stderrFd_ = err[0];
    if (fromFile) {
        closeStdin();
    }
    // ReaderGone leaves the filter's output pipe without a reader, so its writes fail. Stalled
    // keeps stdoutFd_ open but unread, so the pipe fills up and the filter blocks.
    if (output_ == FilterJob::Output::ReaderGone || output_ == FilterJob::Output::Closed) {
        close(stdoutFd_);
        stdoutFd_ = -1;
    } else if (output_ == FilterJob::Output::Read) {
        outReader_ = std::thread(drain, stdoutFd_, std::ref(mutex_), std::ref(out_), nullptr);
    }
    errReader_ = std::thread(drain, stderrFd_, std::ref(mutex_), std::ref(err_), &errClosed_);
}

FilterProcess::~FilterProcess() {
    // wait() must run before the members go away, as destroying a thread that is still joinable
    // ends the program.
    if (!result_) {
        signal(SIGKILL);
        wait(std::chrono::seconds(10));
    }
}

bool FilterProcess::writeStdin(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size() && stdinFd_ >= 0) {
        const ssize_t put = write(stdinFd_, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return done == bytes.size();
}

void FilterProcess::closeStdin() {
    if (stdinFd_ >= 0) {
        close(stdinFd_);
        stdinFd_ = -1;
    }
}

bool FilterProcess::waitForStderr(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (err_.find(text) != std::string::npos) {
                return true;
            }
            // Checked after the search under the same lock: the flag is set after the last append,
            // so a message written just before exit is still found.
            if (errClosed_) {
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool FilterProcess::waitForFullOutput(std::chrono::milliseconds limit) {
    if (output_ != FilterJob::Output::Stalled) {
        return false;
    }
    // Full: the filter sleeps in the kernel's pipe write, with the pipe
    // holding all but a part of a page (a write that does not fit whole
    // leaves the last page short).
    const int size = fcntl(stdoutFd_, F_GETPIPE_SZ);
    const std::string wchan = "/proc/" + std::to_string(pid_) + "/wchan";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int held = 0;
        // With a pipe of 65536 bytes and a PIPE_BUF of 4096, more than 61440 bytes must be held.
        // The wchan test tells a blocked writer from one still filling the pipe.
        if (ioctl(stdoutFd_, FIONREAD, &held) == 0 && held > size - PIPE_BUF &&
            readFile(wchan).find("pipe_write") != std::string::npos) {
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (errClosed_) {
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void FilterProcess::signal(int sig) {
    // Once result_ is set the child has been reaped, and its number may belong to another process.
    if (pid_ > 0 && !result_) {
        kill(pid_, sig);
    }
}

FilterResult FilterProcess::wait(std::chrono::milliseconds limit) {
    if (result_) {
        return *result_;
    }
    // Standard input is closed before waiting: a filter still reading sees
    // the end of its raster.
    closeStdin();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            // Blocks until the killed child is reaped; a timeout thus shows as SIGKILL in
            // termSignal, unless the filter ended just before.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The readers are joined before out_ and err_ are moved below without the lock.
    if (outReader_.joinable()) {
        outReader_.join();
    }
    errReader_.join();
    if (stdoutFd_ >= 0) {
        close(stdoutFd_);
    }
    close(stderrFd_);
    FilterResult result;
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.termSignal = WTERMSIG(status);
    }
    result.out = std::move(out_);
    result.err = std::move(err_);
    result_ = result;
    return result;
}

FilterResult runFilter(const FilterJob& job) {
    FilterProcess process(job);
    // In Read mode the readers are already running, so a filter that prints while it reads does
    // not block on a full pipe during this write.
    process.writeStdin(job.stdinData);
    return process.wait();
}

std::vector<std::string> pageLines(const std::string& err) {
    std::vector<std::string> pages;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind() at position 0 tests only the start of the line, so "DEBUG: PAGE: 1 1" is not
        // taken.
        if (line.rfind("PAGE: ", 0) == 0) {
            pages.push_back(line);
        }
    }
    return pages;
}

std::string withoutDebugLines(const std::string& err) {
    std::string kept;
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("DEBUG:", 0) != 0) {
            // A last line without a newline gains one here.
            kept += line + "\n";
        }
    }
    return kept;
}

}  // namespace vltest
