/*
 * Finds the app's helper programs and PPDs relative to the running executable, and writes a PPD
 * for each printer. The lookups build candidate paths from root() and take the first that exists,
 * build tree before install prefix. The spool directory is process-wide state, /tmp until
 * setSpoolDirectory() is called, so it has to be set before printerPpd() writes there.
 */
#include "paths.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vlapp {

namespace {

namespace fs = std::filesystem;

fs::path gSpool = "/tmp";

// The directory above the one holding the running program.
fs::path root() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Two steps up: /opt/x/bin/app gives /opt/x. If the link cannot be read, the empty path makes
    // the candidates relative to the working directory.
    return ec ? fs::path() : self.parent_path().parent_path();
}

std::string firstExisting(std::initializer_list<fs::path> candidates) {
    std::error_code ec;
    for (const fs::path& p : candidates) {
        // With ec, a path that cannot be examined counts as absent instead of throwing.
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

void setSpoolDirectory(const std::string& directory) {
    gSpool = directory;
}

std::string spoolDirectory() {
    return gSpool.string();
}

std::string printerPpd(const std::string& shipped, const std::string& modelName, int printerId,
                       std::string& why) {
    std::ifstream in(shipped);
    std::ostringstream out;
    bool named = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("*ModelName:", 0) == 0) {
            line = "*ModelName: \"Velmora " + modelName + "\"";
            named = true;
        }
        out << line << '\n';
    }
    // A shipped file that could not be opened yields no lines, so it ends here too.
    if (!named) {
        why = "No ModelName in " + shipped;
        return {};
    }
    // Written beside and renamed, so that a filter never reads half a PPD.
    const fs::path ppd = gSpool / ("p" + std::to_string(printerId) + ".ppd");
    const fs::path part = gSpool / ("p" + std::to_string(printerId) + ".ppd.part");
    std::ofstream file(part, std::ios::trunc);
    file << out.str();
    file.close();
    std::error_code ec;
    // Checked after close(), so a failed final flush counts; the rename runs only when the stream
    // is good.
    if (!file || (fs::rename(part, ppd, ec), ec)) {
        why = "Cannot write " + ppd.string();
        return {};
    }
    return ppd.string();
}

}  // namespace vlapp
