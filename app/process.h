// Starting the programs a job runs (the filter, Ghostscript, the emulator).
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vlapp {

// A descriptor above 0..3, close-on-exec, in place of `fd`: mapping it onto
// 0..3 in a child then always makes an inherited copy. -1 on failure.
int highFd(int fd);
// A close-on-exec pipe whose ends are high descriptors.
bool makePipe(int ends[2]);
void closeFd(int& fd);

// Runs `program` (searched in PATH when it has no '/') with `args` (its
// argv[0] first) and environment `env`, each {child, parent} pair of `fds`
// mapped, every signal unblocked and SIGPIPE and SIGTERM at their defaults,
// as cupsd starts its filters. The child's pid, or -1 with `error` set.
pid_t spawnProgram(const std::string& program, std::vector<std::string> args,
                   std::vector<std::string> env, std::initializer_list<std::pair<int, int>> fds,
                   int& error);

// NAME=VALUE of each variable of `names` that is set, after `env`.
std::vector<std::string> withEnvironment(std::vector<std::string> env,
                                         std::initializer_list<const char*> names);

// Waits for a child; its wait status.
int waitChild(pid_t pid);

}  // namespace vlapp
