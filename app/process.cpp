/*
 * Starts child programs and looks after the descriptors and environment they get. Pipes are made
 * close-on-exec and moved to high numbers, so a child inherits only the ends that spawnProgram()
 * maps for it. The caller keeps its own descriptors, closes them with closeFd() and reaps the pid
 * with waitChild().
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vlapp {

int highFd(int fd) {
    if (fd < 0) {
        return -1;
    }
    const int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    // The old descriptor is closed even when the duplication failed, so the caller must not use it
    // again.
    close(fd);
    return high;
}

bool makePipe(int ends[2]) {
    int raw[2];
    if (pipe2(raw, O_CLOEXEC) != 0) {
        ends[0] = ends[1] = -1;
        return false;
    }
    ends[0] = highFd(raw[0]);
    ends[1] = highFd(raw[1]);
    return ends[0] >= 0 && ends[1] >= 0;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        // Marked closed, so a second call cannot close a number that has since been reused.
        fd = -1;
    }
}

pid_t spawnProgram(const std::string& program, std::vector<std::string> args,
                   std::vector<std::string> env, std::initializer_list<std::pair<int, int>> fds,
                   int& error) {
    std::vector<char*> argv, envp;
    // The pointers lead into args and env, which must stay unchanged until the spawn returns.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [child, parent] : fds) {
        // The copy dup2 makes lacks close-on-exec, so it survives the exec while the parent's
        // original does not.
        posix_spawn_file_actions_adddup2(&actions, parent, child);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    // Blocked and ignored signals would otherwise pass through exec into the child.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    error = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return error == 0 ? pid : -1;
}

std::vector<std::string> withEnvironment(std::vector<std::string> env,
                                         std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (const char* value = std::getenv(name)) {
            // A variable set to nothing is still passed, as NAME=.
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

int waitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace vlapp
