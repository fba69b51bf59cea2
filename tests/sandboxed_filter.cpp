// The filter as the tests that switch its diagnostics on run it: the
// product's own main (src/driver/main.cpp is built into this program too),
// with the diagnostics base directory beside the executable,
// "<bundle>/vlshared", instead of VL_SHARED_DIR. Each test's bundle so has
// marker directories of its own, and tests running at the same time never
// see each other's.
#include <filesystem>
#include <system_error>

#include "diagnostics/debug_mode.h"

namespace {

// Runs before main, so before the debug and time-log modes are decided.
const bool kBaseBesideTheExecutable = [] {
    std::error_code ec;
    const std::filesystem::path executable = std::filesystem::canonical("/proc/self/exe", ec);
    if (!ec) {
        vl::setSharedDirForTesting((executable.parent_path() / "vlshared").c_str());
    }
    return !ec;
}();

}  // namespace
