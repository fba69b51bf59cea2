// Starts the filter as cupsd starts it: the filter arguments, a clean
// environment, the raster as a file argument or on standard input, the print
// stream on standard output, messages on standard error, and the back
// channel on descriptor 3: a non-blocking pipe, as cupsd hands it (libcups'
// back-channel read over a blocking one waits past its time-out).
// Descriptor 4, the side channel, is /dev/null.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vlemu {

struct ChildSetup {
    std::filesystem::path executable;
    std::vector<std::string> arguments;    // argv, from argv[0]
    std::vector<std::string> environment;  // NAME=VALUE
    bool stdinPipe = false;                // else standard input is /dev/null
    // Standard output as a packet socket: each write arrives as one record.
    bool packetStream = false;
    std::size_t pipeSize = 0;  // of the standard-output pipe; 0 keeps the default
};

// Our ends of the child's descriptors, all non-blocking; -1 when absent.
struct ChildEnds {
    pid_t pid = -1;
    int stdinWrite = -1;
    int stdoutRead = -1;
    int stderrRead = -1;
    int backChannelWrite = -1;
};

// Starts the child. False with a reason when it cannot be started.
bool startChild(const ChildSetup& setup, ChildEnds& ends, std::string& why);

}  // namespace vlemu
