#include "paths.h"

#include <filesystem>
#include <system_error>

namespace vlapp {

namespace {

namespace fs = std::filesystem;

// The directory above the one holding the running program.
fs::path root() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path().parent_path();
}

std::string firstExisting(std::initializer_list<fs::path> candidates) {
    std::error_code ec;
    for (const fs::path& p : candidates) {
        if (fs::exists(p, ec)) {
            return p.string();
        }
    }
    return {};
}

}  // namespace

std::string filterProgram(const std::string& model) {
    const fs::path r = root();
    return firstExisting(
        {r / "bundles" / model / "rastertovelmora", r / "lib/velmora" / model / "rastertovelmora"});
}

std::string ppdFile(const std::string& ppdName) {
    const fs::path r = root();
    return firstExisting({r / "ppd" / ppdName, r / "share/ppd/velmora" / ppdName});
}

std::string emulatorProgram() {
    return firstExisting({root() / "bin/vlprinter-emu"});
}

}  // namespace vlapp
