// Descriptor helpers for tests that talk to the filter through its standard
// streams and its back channel (descriptor 3).
#pragma once

#include <string>

namespace vltest {

// Descriptors below this one are the standard streams and the printing
// system's back and side channels (3 and 4); test descriptors stay above.
inline constexpr int kFirstFreeFd = 10;

// Moves `fd` to a number at or above kFirstFreeFd (closing the old number),
// so that placing something on descriptor 3 cannot hit it.
int moveAboveStandard(int fd);

// Sends everything written to descriptor `fd` (for instance 2, standard
// error) into a temporary file until text() is called or the object goes
// away; then the descriptor is put back.
class CaptureFd {
  public:
    explicit CaptureFd(int fd);
    ~CaptureFd();
    CaptureFd(const CaptureFd&) = delete;
    CaptureFd& operator=(const CaptureFd&) = delete;

    // Stops capturing and returns what was written.
    std::string text();

  private:
    void restore();

    int fd_;
    int saved_ = -1;
    int file_ = -1;
};

// Places a copy of `source` on descriptor `target` for the object's life and
// puts back what was there before (or closes `target` when it was closed).
// A `source` of -1 closes `target` meanwhile.
class PlaceFd {
  public:
    PlaceFd(int source, int target);
    ~PlaceFd();
    PlaceFd(const PlaceFd&) = delete;
    PlaceFd& operator=(const PlaceFd&) = delete;

  private:
    int target_;
    int saved_ = -1;
};

// A pipe; both ends closed when the object goes away.
struct Pipe {
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Closes the writing end (the reader then sees the end of the stream).
    void closeWriter();
    // Writes all bytes to the writing end; false on failure.
    bool write(const void* bytes, std::size_t length);

    int readFd = -1;
    int writeFd = -1;
};

// Sets or unsets an environment variable for the object's life.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

}  // namespace vltest
