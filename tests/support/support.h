// Helpers shared by the test programs.
#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

// A page spool file the command code writes, on descriptor `fd`: opened
// registers it with the filter's spool writer, as the page set-up does, and
// contents writes out what the writer holds for it before reading it whole,
// as the filter does before it reads a spool file.
void spoolOpened(int fd, const std::filesystem::path& path);
std::string spoolContents(int fd, const std::filesystem::path& path);

// Runs `body` in a forked child process and returns what it reported: empty
// when all went well, else the child's own message or how it ended. For
// behaviour decided once per process (the debug mode): the child starts from
// the parent's state, so a test that needs an undecided mode must never
// decide it in the test process itself.
std::string runInChild(const std::function<std::string()>& body);

// What a program run by runProgram did.
struct ProgramResult {
    int exitStatus = -1;  // -1 when it did not exit normally (killed by a signal)
    std::string out;      // its standard output
    std::string err;      // its standard error
};

// Runs a program (args[0] is its path; no shell) with standard input from
// `input` and collects its output and exit status.
ProgramResult runProgram(const std::vector<std::string>& args, const std::string& input = {});

// A parameterized case's name from its words, joined by '_' (gtest takes
// letters, digits and '_' only; anything else becomes '_'). Empty words are
// left out.
std::string testName(std::initializer_list<std::string_view> words);

}  // namespace vltest
