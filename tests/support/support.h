// Helpers shared by the test programs.
#pragma once

#include <filesystem>
#include <string>

namespace vltest {

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Whole contents of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
// Writes (replaces) a whole file; false on failure.
bool writeFile(const std::filesystem::path& path, const std::string& contents);

}  // namespace vltest
