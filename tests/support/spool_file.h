// A page spool file for the tests, as the page set-up makes them: a file of
// its own, open for reading and writing, removed with the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "job/job_infomation.h"
#include "support/support.h"

namespace vltest {

class SpoolFile {
  public:
    // A file holding `contents`, its descriptor at the start.
    explicit SpoolFile(std::string_view contents = {});
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // What the file holds now.
    std::string contents() const;
    std::vector<std::uint8_t> bytes() const;
    // Empties the file and rewinds its descriptor.
    void clear();
    // An entry of a page's spool set for this file, with a descriptor of
    // its own: releasing it closes that descriptor and removes the file.
    PageJobDatPtr entry() const;

  private:
    TempDir dir_;
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace vltest
