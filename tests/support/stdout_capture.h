// Captures what the code under test writes to descriptor 1, write by write.
#pragma once

#include <string>
#include <thread>
#include <vector>

namespace vltest {

// While the object lives, descriptor 1 is one end of a packet socket, so that
// every write() to it arrives as one record: tests see both the bytes and how
// they were cut into writes. The writes are collected by a reader thread;
// stop() puts the original descriptor 1 back and returns them. Make no test
// assertions (gtest prints to descriptor 1) until stop() has returned.
class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Restores descriptor 1 and returns the writes in order (each one record).
    std::vector<std::string> stop();

  private:
    int savedStdout_ = -1;
    int readEnd_ = -1;
    std::thread reader_;
    std::vector<std::string> writes_;
    bool stopped_ = false;
};

// The writes joined into one byte string.
std::string joined(const std::vector<std::string>& writes);

}  // namespace vltest
