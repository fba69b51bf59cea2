// Helpers for the diagnostics tests: the sandbox of the marker directories,
// CUPS raster fixtures, finding the files a job left in a directory, and an
// argument vector the tests can hand over.
#pragma once

#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "diagnostics/debug_mode.h"
#include "support/support.h"

namespace diagtest {

namespace fs = std::filesystem;

// The diagnostics base directory of one test: an empty directory of its own,
// put in place of VL_SHARED_DIR for this process and the children it forks,
// so that tests and test programs running at the same time never see each
// other's marker directories. Beside it in root() a test may make the
// filter's bundle with vltest::FilterBuild::kSandboxedDiagnostics, whose
// filter uses the same base. Both are reachable by every user, for the
// tests that probe as an ordinary one.
class Sandbox : public ::testing::Test {
  protected:
    Sandbox() {
        fs::permissions(root_.path(), fs::perms(0755));
        fresh();
        vl::setSharedDirForTesting(base().c_str());
    }
    ~Sandbox() override {
        vl::setSharedDirForTesting(nullptr);
        wipe();
    }

    const fs::path& root() const { return root_.path(); }
    fs::path base() const { return root() / "vlshared"; }
    fs::path debugDir() const { return base() / "RV482X" / "DEBUG"; }
    fs::path noSendDir() const { return base() / "RV482X" / "DEBUG_NOSEND"; }
    fs::path timeDir() const { return base() / "DEBUG_TIME"; }

    // Empties the base directory, for the next case of a table.
    void fresh() {
        wipe();
        fs::create_directories(base());
        fs::permissions(base(), fs::perms(0755));
    }
    // Creates base()/relative with its parents, the last with `perms` (by
    // default as an administrator makes a marker: 0755).
    bool makeDir(const fs::path& relative, fs::perms perms = fs::perms(0755)) {
        std::error_code ec;
        fs::create_directories(base() / relative, ec);
        fs::permissions(base() / relative, perms, ec);
        return !ec;
    }

  private:
    // Read-only directories a test left must not stop the removal.
    void wipe() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(base(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::remove_all(base(), ec);
    }

    vltest::TempDir root_;
};

// One page of a raster fixture; `pixels` holds height lines of
// (width * bitsPerColor * colours + 7) / 8 bytes (16-bit samples in host
// order, as libcups takes and gives them).
struct RasterPage {
    cups_cspace_t space = CUPS_CSPACE_K;
    unsigned colours = 1;
    unsigned bitsPerColor = 8;
    unsigned width = 0;
    unsigned height = 0;
    cups_order_t order = CUPS_ORDER_CHUNKED;
    unsigned dpi = 300;
    std::vector<std::uint8_t> pixels;
    unsigned bytesPerLineOverride = 0;  // a header that lies about its lines
    unsigned bitsPerPixelOverride = 0;  // or about its pixels

    unsigned bytesPerLine() const {
        return bytesPerLineOverride != 0 ? bytesPerLineOverride
                                         : (width * bitsPerColor * colours + 7) / 8;
    }
};

// Writes the pages as a CUPS raster stream to `path`; false on failure.
inline bool writeRaster(const fs::path& path, const std::vector<RasterPage>& pages) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    bool ok = raster != nullptr;
    for (const RasterPage& page : pages) {
        if (!ok) {
            break;
        }
        cups_page_header2_t header{};
        header.HWResolution[0] = header.HWResolution[1] = page.dpi;
        header.cupsColorSpace = page.space;
        header.cupsColorOrder = page.order;
        header.cupsBitsPerColor = page.bitsPerColor;
        header.cupsBitsPerPixel = page.bitsPerPixelOverride != 0 ? page.bitsPerPixelOverride
                                                                 : page.bitsPerColor * page.colours;
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        header.cupsBytesPerLine = page.bytesPerLine();
        header.cupsNumColors = page.colours;
        ok = cupsRasterWriteHeader2(raster, &header) != 0;
        if (ok && !page.pixels.empty()) {
            std::vector<std::uint8_t> copy = page.pixels;  // the writer takes a mutable buffer
            ok = cupsRasterWritePixels(raster, copy.data(), static_cast<unsigned>(copy.size())) ==
                 copy.size();
        }
    }
    if (raster != nullptr) {
        cupsRasterClose(raster);
    }
    return close(fd) == 0 && ok;
}

// The names of the entries of `dir` that match `pattern` as a whole, sorted.
inline std::vector<std::string> filesMatching(const fs::path& dir, const std::string& pattern) {
    std::vector<std::string> names;
    const std::regex re(pattern);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, re)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry below `dir`, as paths relative to it.
inline std::vector<std::string> allEntries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        names.push_back(fs::relative(it->path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A filter's argument vector owned by the test: argv() stays valid while the
// object lives (and in a forked child).
class Args {
  public:
    explicit Args(std::vector<std::string> values) : values_(std::move(values)) {
        for (std::string& v : values_) {
            pointers_.push_back(v.data());
        }
        pointers_.push_back(nullptr);
    }
    char** argv() { return pointers_.data(); }
    int argc() const { return static_cast<int>(values_.size()); }

  private:
    std::vector<std::string> values_;
    std::vector<char*> pointers_;
};

// A job's arguments: job-id 42, options "media=DC03 copies=2".
inline Args jobArgs() {
    return Args({"rastertovelmora", "42", "alice", "Label", "1", "media=DC03 copies=2"});
}

}  // namespace diagtest
