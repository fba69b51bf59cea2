#include "support/support.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vltest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vltest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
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
        const std::string report = body();
        std::size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        _exit(0);  // no destructors or test teardown of the parent's objects
    }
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        report += " (child ended abnormally, wait status " + std::to_string(status) + ")";
    }
    return report;
}

namespace {

// True when `inner` names a directory strictly below `outer`.
bool strictlyInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto in = std::filesystem::weakly_canonical(inner);
    const auto out = std::filesystem::weakly_canonical(outer);
    const auto inParts = std::distance(in.begin(), in.end());
    const auto outParts = std::distance(out.begin(), out.end());
    return inParts > outParts && std::equal(out.begin(), out.end(), in.begin());
}

}  // namespace

SharedDirSandbox::SharedDirSandbox() {
    if (!strictlyInside(VL_SHARED_DIR, VL_BINARY_DIR)) {
        problem_ = "VL_SHARED_DIR (" VL_SHARED_DIR
                   ") is not inside the build tree; configure with "
                   "-DVL_SHARED_DIR=<build>/vlshared (scripts/test.sh does) to run this test";
        return;
    }
    const std::string lockPath = base().string() + ".lock";
    lockFd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0 || flock(lockFd_, LOCK_EX) != 0) {
        problem_ = "cannot lock " + lockPath;
        return;
    }
    wipe();
    std::error_code ec;
    std::filesystem::create_directories(base(), ec);
    if (ec) {
        problem_ = "cannot create " + base().string() + ": " + ec.message();
    }
}

SharedDirSandbox::~SharedDirSandbox() {
    if (lockFd_ >= 0) {
        if (problem_.empty()) {
            wipe();
        }
        close(lockFd_);
    }
}

std::filesystem::path SharedDirSandbox::base() const {
    return VL_SHARED_DIR;
}

bool SharedDirSandbox::makeDir(const std::filesystem::path& relative,
                               std::filesystem::perms perms) {
    if (!problem_.empty()) {
        return false;
    }
    std::error_code ec;
    const auto dir = base() / relative;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        return false;
    }
    std::filesystem::permissions(dir, perms, ec);
    return !ec;
}

void SharedDirSandbox::wipe() {
    // Read-only directories left by a test must not stop the removal.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(base(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(base(), ec);
}

}  // namespace vltest
