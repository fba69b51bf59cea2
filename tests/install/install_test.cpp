// Installing: `cmake --install` into a DESTDIR, by component and for another
// prefix, the Debian package cpack makes, and the manual pages. Runs the
// cmake, cpack and dpkg-deb on PATH, on this build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace fs = std::filesystem;

namespace {

// The kind decides which of the later fields count: describe() reads the mode of a File and the
// target of a Link, and ignores the other one.
enum class Kind { File, Link };

// One installed entry below the prefix.
struct Entry {
    // Relative, without a leading slash: expectedTree() appends it to the prefix, and appending an
    // absolute path to an fs::path would drop the prefix.
    const char* path;
    // Must be spelled as in the --component argument, since it is compared as text; "man" also
    // picks the pages that the ManualPages test reads.
    const char* component;
    Kind kind;
    unsigned mode;       // files
    const char* target;  // links
};

// Everything an install makes, with the prefix /usr; directories are 0755.
const Entry kEntries[] = {
    {"lib/velmora/LX-50/rastertovelmora", "driver", Kind::File, 0755, ""},
    {"lib/velmora/LX-50/Resources/printerInfo.xml", "driver", Kind::File, 0644, ""},
    {"lib/velmora/RV-316K/rastertovelmora", "driver", Kind::File, 0755, ""},
    {"lib/velmora/RV-316K/Resources/printerInfo.xml", "driver", Kind::File, 0644, ""},
    {"share/ppd/velmora/velmora-lx-50.ppd", "driver", Kind::File, 0644, ""},
    {"share/ppd/velmora/velmora-rv-316k.ppd", "driver", Kind::File, 0644, ""},
    {"share/cups/drv/velmora.drv", "driver", Kind::File, 0644, ""},
    // What Debian wants of every package.
    {"share/doc/velmora-driver/copyright", "driver", Kind::File, 0644, ""},
    {"share/doc/velmora-driver/changelog.gz", "driver", Kind::File, 0644, ""},
    {"bin/vldecode", "tools", Kind::File, 0755, ""},
    {"bin/vlstatus", "tools", Kind::File, 0755, ""},
    // Run by cupsd as its user: 0755, not 0700.
    {"bin/vlprinter-emu", "tools", Kind::File, 0755, ""},
    {"lib/cups/backend/velmora-emu", "tools", Kind::Link, 0, "../../../bin/vlprinter-emu"},
    {"lib/cups/backend/DOZAVOD-emu", "tools", Kind::Link, 0, "../../../bin/vlprinter-emu"},
    {"share/man/man1/vldecode.1.gz", "man", Kind::File, 0644, ""},
    {"share/man/man1/vlprinter-emu.1.gz", "man", Kind::File, 0644, ""},
    {"share/man/man1/vlstatus.1.gz", "man", Kind::File, 0644, ""},
    {"share/man/man8/rastertovelmora.8.gz", "man", Kind::File, 0644, ""},
    {"share/man/man8/velmora-printer-app.8.gz", "man", Kind::File, 0644, ""},
    {"sbin/velmora-printer-app", "app", Kind::File, 0755, ""},
    {"lib/systemd/system/velmora-printer-app.service", "app", Kind::File, 0644, ""},
};

// A path below the root, its kind and mode (or link target) as text.
std::map<std::string, std::string> listTree(const fs::path& root) {
    // Keyed by path, so the order in which the directory iterator visits entries does not matter,
    // and comparing two maps shows missing entries as well as extra ones.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Lexically: fs::relative would resolve the links.
        const std::string rel = e.path().lexically_relative(root).string();
        // lstat, not stat: a link has to be described itself, not the program it points to.
        struct stat info {};
        lstat(e.path().c_str(), &info);
        std::ostringstream text;
        if (S_ISLNK(info.st_mode)) {
            text << "link -> " << fs::read_symlink(e.path()).string();
        } else {
            // The mask keeps the setuid, setgid and sticky bits next to the permissions, so a
            // setgid directory would read "dir 2755" and not match the expected "dir 755".
            text << (S_ISDIR(info.st_mode) ? "dir " : "file ") << std::oct
                 << (info.st_mode & 07777);
        }
        out[rel] = text.str();
    }
    return out;
}

// Writes the same text as listTree() for the same entry, for example "file 644" for mode 0644,
// because std::oct prints no leading zero. The two formats have to change together, or every
// comparison of the trees fails.
std::string describe(const Entry& e) {
    std::ostringstream text;
    if (e.kind == Kind::Link) {
        text << "link -> " << e.target;
    } else {
        text << "file " << std::oct << e.mode;
    }
    return text.str();
}

// What an install of `components` (empty: all) below `prefix` must hold,
// directories included.
std::map<std::string, std::string> expectedTree(const std::string& prefix,
                                                const std::set<std::string>& components) {
    std::map<std::string, std::string> out;
    for (const Entry& e : kEntries) {
        if (!components.empty() && components.count(e.component) == 0) {
            continue;
        }
        // relative_path() takes the root off the prefix, so "/usr" and "bin/vldecode" give
        // "usr/bin/vldecode", the form listTree() makes below a DESTDIR.
        const fs::path path = fs::path(prefix).relative_path() / e.path;
        out[path.string()] = describe(e);
        // Walks up to the top: "usr/bin/vldecode" adds "usr/bin", then "usr", whose parent is
        // empty and ends the loop. Entries sharing a directory just write the same value again.
        for (fs::path dir = path.parent_path(); !dir.empty(); dir = dir.parent_path()) {
            out[dir.string()] = "dir 755";
        }
    }
    return out;
}

// Runs cmake --install of the build tree; DESTDIR when given. The umask is
// group-writable on purpose: the install must not depend on it.
vltest::ProgramResult install(const std::string& prefix, const fs::path& destdir,
                              const std::string& component = "") {
    // env looks up cmake on PATH and sets DESTDIR for that one command, so the environment of the
    // test process stays as it was.
    std::vector<std::string> args = {"/usr/bin/env", "DESTDIR=" + destdir.string(),
                                     "cmake",        "--install",
                                     VL_BINARY_DIR,  "--prefix",
                                     prefix};
    if (!component.empty()) {
        args.insert(args.end(), {"--component", component});
    }
    // Modes left to this umask would come out as 775 for directories and 664 for files, which
    // expectedTree() does not accept. The umask belongs to the whole process and is inherited by
    // children, so it is put back as soon as the program has run.
    const mode_t old = umask(002);
    vltest::ProgramResult r = vltest::runProgram(args);
    umask(old);
    return r;
}

// Gives the first filter line of the PPD, or an empty string when there is none; a search in the
// empty string finds nothing, so the callers' expectations then fail rather than pass.
std::string cupsFilterLine(const fs::path& ppd) {
    std::istringstream in(vltest::readFile(ppd));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("*cupsFilter2:")) {
            return line;
        }
    }
    return "";
}

TEST(Install, PutsEachFileInItsPlaceWithCupsPermissionsAndNothingElse) {
    vltest::TempDir dest;
    const vltest::ProgramResult r = install("/usr", dest.path());
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    // rasterwrite, rasterread, vlbundle-probe and the test programs are not
    // installed: the tree holds exactly the listed entries.
    EXPECT_EQ(listTree(dest.path()), expectedTree("/usr", {}));

    // The PPDs name the installed filters; cupstestppd finds them below the
    // DESTDIR.
    for (const char* model : {"LX-50", "RV-316K"}) {
        // The PPD file names use the model in lower case, the bundle directories as it is:
        // "RV-316K" leads to velmora-rv-316k.ppd, but to lib/velmora/RV-316K.
        std::string lower = model;
        for (char& c : lower) {
            // std::tolower is only defined for unsigned char values and EOF, hence the inner cast
            // for a char that may be signed.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const fs::path ppd = dest.path() / "usr/share/ppd/velmora" / ("velmora-" + lower + ".ppd");
        // The leading space and the closing quote pin down the whole path. A path that still held
        // the DESTDIR in front of /usr/lib would have no space there and would not be found.
        EXPECT_NE(cupsFilterLine(ppd).find(" /usr/lib/velmora/" + std::string(model) +
                                           "/rastertovelmora\""),
                  std::string::npos)
            << cupsFilterLine(ppd);
        const vltest::ProgramResult test = vltest::runProgram(
            {"/usr/bin/env", "cupstestppd", "-q", "-R", dest.path().string(), ppd.string()});
        EXPECT_EQ(test.exitStatus, 0) << ppd << ": " << test.out << test.err;
    }
}

TEST(Install, TheDriverSourceStandsAloneAndMakesTheInstalledPpds) {
    // cups-driverd compiles an installed .drv on demand: without the build
    // tree's include files, and with the installed bundles' place.
    vltest::TempDir dest;
    // The driver component is enough here: it holds both the .drv and the PPDs that are compared
    // with it.
    ASSERT_EQ(install("/usr", dest.path(), "driver").exitStatus, 0);
    vltest::TempDir alone;
    // The copy lies alone in a fresh directory, so a file that it wanted to include from beside it
    // would be missing and ppdc would fail.
    fs::copy_file(dest.path() / "usr/share/cups/drv/velmora.drv", alone.path() / "velmora.drv");
    const vltest::ProgramResult r =
        vltest::runProgram({"/usr/bin/env", "ppdc", "-d", (alone.path() / "ppd").string(),
                            (alone.path() / "velmora.drv").string()});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    for (const char* ppd : {"velmora-lx-50.ppd", "velmora-rv-316k.ppd"}) {
        // Compares the complete text, so any difference between the PPD made on demand and the
        // installed one counts, not only one in the filter path.
        EXPECT_EQ(vltest::readFile(alone.path() / "ppd" / ppd),
                  vltest::readFile(dest.path() / "usr/share/ppd/velmora" / ppd))
            << ppd;
    }
}

TEST(Install, ComponentsInstallTheirPartsAlone) {
    for (const char* component : {"driver", "tools", "man", "app"}) {
        // Each component gets a new directory; otherwise files of the one before would show up as
        // extra entries.
        vltest::TempDir dest;
        const vltest::ProgramResult r = install("/usr", dest.path(), component);
        ASSERT_EQ(r.exitStatus, 0) << component << ": " << r.err;
        EXPECT_EQ(listTree(dest.path()), expectedTree("/usr", {component})) << component;
    }
}

TEST(Install, APrefixGivenAtInstallTimeIsTheOneThePpdsName) {
    vltest::TempDir dest;
    // Uses a prefix other than /usr on the same build tree, so a prefix fixed at configure time
    // would show in the PPDs and the .drv.
    ASSERT_EQ(install("/opt/velmora", dest.path(), "driver").exitStatus, 0);
    EXPECT_EQ(listTree(dest.path()), expectedTree("/opt/velmora", {"driver"}));
    EXPECT_NE(cupsFilterLine(dest.path() / "opt/velmora/share/ppd/velmora/velmora-rv-316k.ppd")
                  .find(" /opt/velmora/lib/velmora/RV-316K/rastertovelmora\""),
              std::string::npos);
    // The newline at the end makes the define match as a whole line, so a longer path that merely
    // begins the same way is not accepted.
    EXPECT_NE(vltest::readFile(dest.path() / "opt/velmora/share/cups/drv/velmora.drv")
                  .find("#define BUNDLEDIR /opt/velmora/lib/velmora\n"),
              std::string::npos);
}

TEST(DebianPackage, HoldsTheFilesInDebiansPlacesWithTheirDependencies) {
    // env exits with 127 when it cannot find the program, so a missing tool and a failing one both
    // lead to the skip, which also returns from the test.
    if (vltest::runProgram({"/usr/bin/env", "dpkg-shlibdeps", "--version"}).exitStatus != 0) {
        GTEST_SKIP() << "dpkg-shlibdeps (Debian package dpkg-dev) is not installed";
    }
    vltest::TempDir out;
    // -B sends the package to the temporary directory, so the search below cannot pick up a
    // package from an earlier run in the build tree.
    const vltest::ProgramResult made = vltest::runProgram(
        {"/usr/bin/env", "cpack", "-G", "DEB", "--config",
         (fs::path(VL_BINARY_DIR) / "CPackConfig.cmake").string(), "-B", out.path().string()});
    ASSERT_EQ(made.exitStatus, 0) << made.out << made.err;
    // Stays empty if no package turns up, and the checks of the file name then fail.
    fs::path deb;
    for (const auto& e : fs::directory_iterator(out.path())) {
        if (e.path().extension() == ".deb") {
            deb = e.path();
        }
    }
    const std::string arch =
        vltest::runProgram({"/usr/bin/env", "dpkg", "--print-architecture"}).out;
    EXPECT_TRUE(deb.filename().string().starts_with("velmora-driver_")) << deb;
    // dpkg prints the architecture with a newline, which substr cuts off: "amd64\n" gives the
    // ending "_amd64.deb".
    EXPECT_TRUE(deb.filename().string().ends_with("_" + arch.substr(0, arch.size() - 1) + ".deb"))
        << deb;

    // dpkg-deb -c: "-rwxr-xr-x root/root 123 2026-01-01 00:00 ./usr/bin/x [-> target]".
    const vltest::ProgramResult listing =
        vltest::runProgram({"/usr/bin/env", "dpkg-deb", "-c", deb.string()});
    ASSERT_EQ(listing.exitStatus, 0) << listing.err;
    std::map<std::string, std::string> inPackage;
    std::istringstream lines(listing.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string perms, owner, size, date, time, path, arrow, target;
        // Lines of files and directories have no arrow, so the last two strings simply stay empty
        // for them.
        words >> perms >> owner >> size >> date >> time >> path >> arrow >> target;
        EXPECT_EQ(owner, "root/root") << line;
        // Directories are listed with a slash at the end: "./usr/bin/" becomes "./usr/bin", and
        // the root "./" becomes ".", which is skipped because expectedTree() has no entry for it.
        if (path.ends_with("/")) {
            path.pop_back();
        }
        if (path == ".") {
            continue;
        }
        // Takes off the "./" in front, so the keys read like those of expectedTree().
        path = path.substr(2);
        if (perms[0] == 'l') {
            inPackage[path] = "link -> " + target;
            continue;
        }
        unsigned mode = 0;
        // Turns the nine permission letters into bits, highest first: "rwxr-xr-x" gives 111101101,
        // which is 0755, and "rw-r--r--" gives 0644. Index 0 is the type letter and is left out.
        for (std::size_t i = 1; i < 10; ++i) {
            mode = mode << 1 | (perms[i] != '-' ? 1u : 0u);
        }
        std::ostringstream text;
        text << (perms[0] == 'd' ? "dir " : "file ") << std::oct << mode;
        inPackage[path] = text.str();
    }
    EXPECT_EQ(inPackage, expectedTree("/usr", {}));

    // With more than one field asked for, dpkg-deb puts the field name before each value, which is
    // why the next check looks for "Package: " too.
    const std::string fields =
        vltest::runProgram({"/usr/bin/env", "dpkg-deb", "-f", deb.string(), "Package", "Depends"})
            .out;
    EXPECT_NE(fields.find("Package: velmora-driver\n"), std::string::npos) << fields;
    // From dpkg-shlibdeps, and what CUPS needs to make raster of documents.
    for (const char* dependency : {"libc6", "libcups2", "libcupsimage2", "cups-filters"}) {
        // A plain substring search, so a version bound or a suffix after the package name does not
        // matter.
        EXPECT_NE(fields.find(dependency), std::string::npos) << dependency << ": " << fields;
    }
}

TEST(ManualPages, ReadWithoutAWarning) {
    // The installed pages, from their sources.
    for (const Entry& e : kEntries) {
        // Made a std::string so that == compares the text and not two pointers.
        if (std::string(e.component) != "man") {
            continue;
        }
        // stem() drops only the last extension: "vldecode.1.gz" becomes "vldecode.1", the name of
        // the source page.
        const fs::path page = fs::path(VL_SOURCE_DIR) / "man" / fs::path(e.path).stem();
        // --warnings=w: every warning groff has.
        const vltest::ProgramResult r =
            vltest::runProgram({"/usr/bin/env", "MANWIDTH=80", "man", "--warnings=w", "-E", "UTF-8",
                                "-l", page.string()});
        EXPECT_EQ(r.exitStatus, 0) << page;
        // The exit status alone is not enough: warnings go to the error output and need not make
        // man fail.
        EXPECT_EQ(r.err, "") << page;
        EXPECT_NE(r.out.find("NAME"), std::string::npos) << page;
    }
}

}  // namespace
