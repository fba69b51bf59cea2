/*
 * Gives a test its own running cupsd: construction builds a root directory under /tmp, installs
 * the driver there, writes the configuration and starts the daemon on a loopback port, and
 * destruction stops it and deletes the tree. Queues and jobs are then made by command-line tools
 * pointed at that port, while job and printer state is read with direct IPP requests to it. These
 * paths share root_, port_ and pid_, so setup has to finish before any of them is useful. Problems
 * met on the way are kept as text in unavailable_ or failure_.
 */
#include "cupsd/private_cups.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace vlcups {

namespace {

constexpr const char* kCupsd = "/usr/sbin/cupsd";
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(15);
constexpr auto kPoll = std::chrono::milliseconds(200);

// A free loopback port: bound once to port 0, then given up for cupsd.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // Binding to port 0 makes the kernel pick a free port, and getsockname then reads back which
    // one. If a step fails, the result stays 0.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    // The socket has to be closed before cupsd can bind the same port. It never listened or
    // connected, so no lingering TCP state holds the port.
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
// Owns responses only. Requests are passed to cupsDoRequest, which frees them itself, so wrapping
// one in Ipp as well would free it twice.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// Directories the tree needs besides what the install makes, each 0755.
const char* const kDirs[] = {
    "etc/cups", "var/spool/cups/tmp",  "var/cache/cups", "var/log/cups", "run",
    "out",      "usr/share/cups/model"};

// Replaces the first `from` in a file by `to`.
bool replaceInFile(const fs::path& path, const std::string& from, const std::string& to) {
    std::string text = vltest::readFile(path);
    const std::size_t at = text.find(from);
    // Leaves the file untouched and reports false, so a caller can tell a missing text from a
    // finished edit.
    if (at == std::string::npos) {
        return false;
    }
    text.replace(at, from.size(), to);
    return vltest::writeFile(path, text);
}

}  // namespace

PrivateCups::PrivateCups() {
    // start() needs the directories, configuration and port from setUp(), so it is skipped when
    // that fails. Its result can be dropped because it records its own reason in unavailable_.
    if (setUp()) {
        start();
    }
}

PrivateCups::~PrivateCups() {
    // The daemon must be gone first, as it keeps writing logs and spool files below root_.
    stop();
    // root_ is empty when setUp() gave up before making the directory. remove_all deletes the
    // symlinks to the system's CUPS files without following them, and the error_code form reports
    // a failed removal without throwing from the destructor.
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

fs::path PrivateCups::ppd(const std::string& model) const {
    std::string lower = model;
    for (char& c : lower) {
        // tolower is undefined for negative values, hence the cast. Model LX-50 gives
        // velmora-lx-50.ppd.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return root_ / "usr/share/ppd/velmora" / ("velmora-" + lower + ".ppd");
}

std::string PrivateCups::errorLog() const {
    return vltest::readFile(root_ / "var/log/cups/error_log");
}

// Builds the whole tree and returns false at the first failed check. Conditions of the host go to
// unavailable_, failed steps of the build to failure_. The order matters: the install creates the
// PPDs edited next and the directories that are later filled with symlinks.
bool PrivateCups::setUp() {
    if (geteuid() != 0) {
        unavailable_ = "cupsd runs filters as its own user only when started as root";
        return false;
    }
    if (access(kCupsd, X_OK) != 0) {
        unavailable_ = std::string(kCupsd) + " is not installed (Debian package cups-daemon)";
        return false;
    }
    const passwd* lp = getpwnam("lp");
    if (lp == nullptr) {
        unavailable_ = "there is no user lp for cupsd to run filters as";
        return false;
    }
    std::string pattern = "/tmp/vlcupsd-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so afterwards pattern holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        failure_ = "mkdtemp failed";
        return false;
    }
    root_ = pattern;
    // mkdtemp creates the directory with mode 0700, and lp could not pass through it to reach the
    // filters or the output directory.
    chmod(root_.c_str(), 0755);
    // The process id and mkdtemp's random letters: no file outside this run
    // names it by chance.
    tag_ = "t" + std::to_string(getpid()) + "-" + pattern.substr(pattern.size() - 6);

    // The driver, the tools and the backend, installed for this root.
    const vltest::ProgramResult installed =
        vltest::runProgram({"/usr/bin/env", "cmake", "--install", VL_BINARY_DIR, "--prefix",
                            (root_ / "usr").string()});
    if (installed.exitStatus != 0) {
        failure_ = "cmake --install failed: " + installed.out + installed.err;
        return false;
    }
    // The search text includes the closing quote, so LX-50 cannot match a longer name such as
    // LX-500. This has to happen before addQueue(), because lpadmin gives the queue its own copy
    // of the PPD.
    for (const char* model : {"LX-50", "RV-316K"}) {
        if (!replaceInFile(ppd(model), std::string("*ModelName: \"Velmora ") + model + "\"",
                           "*ModelName: \"Velmora " + runModel(model) + "\"")) {
            failure_ = "no ModelName in " + ppd(model).string();
            return false;
        }
    }
    for (const char* dir : kDirs) {
        fs::create_directories(root_ / dir);
        // create_directories applies the umask, so the mode is set explicitly.
        chmod((root_ / dir).c_str(), 0755);
    }
    // The emulator runs as lp and writes there.
    if (chown(outDir().c_str(), lp->pw_uid, lp->pw_gid) != 0) {
        failure_ = "cannot give " + outDir().string() + " to lp";
        return false;
    }
    // cupsd's own programs and data from the system; the installed backend
    // directory and driver source stay this root's.
    for (const auto& e : fs::directory_iterator("/usr/lib/cups")) {
        if (e.path().filename() != "backend") {
            fs::create_symlink(e.path(), root_ / "usr/lib/cups" / e.path().filename());
        }
    }
    for (const auto& e : fs::directory_iterator("/usr/share/cups")) {
        const fs::path name = e.path().filename();
        // create_symlink throws if the name already exists. The model directory does, having been
        // made from kDirs, so it must stay in this exclusion.
        if (name != "drv" && name != "model") {
            fs::create_symlink(e.path(), root_ / "usr/share/cups" / name);
        }
    }
    // The target is relative to the link's own directory and so resolves to usr/share/ppd/velmora
    // in this root. It is what makes the velmora/... model names in addQueue() resolvable.
    fs::create_symlink("../../ppd/velmora", root_ / "usr/share/cups/model/velmora");

    port_ = freePort();
    const std::string r = root_.string();
    // Each path directive points below the root, which keeps the spool, cache, state and logs
    // apart from those of a system cupsd.
    vltest::writeFile(
        root_ / "etc/cups/cups-files.conf",
        "ServerRoot " + r + "/etc/cups\n" + "ServerBin " + r + "/usr/lib/cups\n" + "DataDir " + r +
            "/usr/share/cups\n" + "RequestRoot " + r + "/var/spool/cups\n" + "TempDir " + r +
            "/var/spool/cups/tmp\n" + "StateDir " + r + "/run\n" + "CacheDir " + r +
            "/var/cache/cups\n" + "ErrorLog " + r + "/var/log/cups/error_log\n" + "AccessLog " + r +
            "/var/log/cups/access_log\n" + "PageLog " + r + "/var/log/cups/page_log\n" +
            "User lp\nGroup lp\nSystemGroup root\nFileDevice No\n");
    // Neither the location nor the policy asks for authentication, so lpadmin works without a
    // password prompt. The TCP listener is bound to loopback, and the debug level feeds
    // errorLog().
    vltest::writeFile(root_ / "etc/cups/cupsd.conf",
                      "LogLevel debug\n"
                      "Listen 127.0.0.1:" +
                          std::to_string(port_) + "\nListen " + r +
                          "/run/cups.sock\n"
                          "Browsing No\nWebInterface No\nDefaultAuthType None\n"
                          "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                          "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                          "</Policy>\n");
    return true;
}

bool PrivateCups::start() {
    const std::string conf = (root_ / "etc/cups/cupsd.conf").string();
    const std::string files = (root_ / "etc/cups/cups-files.conf").string();
    const std::string output = (root_ / "cupsd.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added. Stdout must already be the output file here,
    // or stderr would go to the parent's stdout.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // With -f cupsd stays in the foreground, so pid_ remains the daemon's own id. If it detached,
    // waitpid would see the first process exit and take that for a failed start.
    std::vector<std::string> args = {kCupsd, "-f", "-c", conf, "-s", files};
    std::vector<char*> argv;
    // Iterating by reference matters: argv points into the strings of args, which must stay
    // unchanged until the spawn.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, kCupsd, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno. pid_ is unspecified after a
    // failure, so it is reset to a value that stop() ignores.
    if (spawned != 0) {
        pid_ = -1;
        unavailable_ = std::string("cupsd cannot be started: ") + std::strerror(spawned);
        return false;
    }
    // Ready once it answers IPP.
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // A match means the child has exited and been reaped, so pid_ is cleared to keep stop()
        // from signalling an id that may be reused.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            unavailable_ = "cupsd exited at start: " + vltest::readFile(output) + errorLog();
            return false;
        }
        Http http(httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 1000,
                               nullptr));
        if (http) {
            Ipp response(cupsDoRequest(http.get(), ippNewRequest(IPP_OP_CUPS_GET_PRINTERS), "/"));
            // A cupsd with no queues yet answers this request with not-found, which still proves
            // it is serving. Server errors have higher codes and lead to another try.
            if (response && ippGetStatusCode(response.get()) <= IPP_STATUS_ERROR_NOT_FOUND) {
                return true;
            }
        }
        std::this_thread::sleep_for(kPoll);
    }
    // pid_ stays set here, so the destructor still ends the silent daemon.
    unavailable_ = "cupsd does not answer on 127.0.0.1:" + std::to_string(port_) + ": " +
                   vltest::readFile(output) + errorLog();
    return false;
}

void PrivateCups::stop() {
    // The guard also matters for kill: pid -1 would signal every process the caller may signal,
    // and 0 its own process group.
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    int status = 0;
    // Zero means still running; the child's id or an error ends the loop. After the limit SIGKILL
    // is sent, and the blocking wait reaps the child.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(kPoll);
    }
    pid_ = -1;
}

vltest::ProgramResult PrivateCups::client(const std::vector<std::string>& args) const {
    // env sets CUPS_SERVER for this one command, so the tool talks to the private daemon, and
    // looks the first element of args up in PATH.
    std::vector<std::string> all = {"/usr/bin/env",
                                    "CUPS_SERVER=127.0.0.1:" + std::to_string(port_)};
    all.insert(all.end(), args.begin(), args.end());
    return vltest::runProgram(all);
}

std::string PrivateCups::addQueue(const std::string& queue, const std::string& model,
                                  Carrier carrier, const std::string& settings) const {
    const char* printer = carrier == Carrier::kFifo ? "DOZAVOD-emu://localhost/DOZAVOD://Velmora/"
                          : carrier == Carrier::kOneWay
                              ? "velmora-emu://localhost/socket://Velmora/"
                              : "velmora-emu://localhost/usb://Velmora/";
    const std::string uri =
        printer + model + "?out=" + outDir().string() + (settings.empty() ? "" : "&" + settings);
    // The position of -E counts: after -p it enables the queue and makes it accept jobs, while
    // before it lpadmin would read it as a request for encryption.
    const vltest::ProgramResult r = client({"lpadmin", "-p", queue, "-E", "-v", uri, "-m",
                                            "velmora/" + ppd(model).filename().string()});
    return r.exitStatus == 0 ? "" : "lpadmin " + queue + ": " + r.err;
}

std::string PrivateCups::setDefaults(const std::string& queue,
                                     const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"lpadmin", "-p", queue};
    for (const std::string& o : options) {
        args.insert(args.end(), {"-o", o});
    }
    const vltest::ProgramResult r = client(args);
    return r.exitStatus == 0 ? "" : "lpadmin " + queue + ": " + r.err;
}

std::string PrivateCups::stream(int job) const {
    return vltest::readFile(outDir() / ("job-" + std::to_string(job) + ".prn"));
}

int PrivateCups::print(const std::string& queue, const fs::path& file,
                       const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"lp", "-d", queue};
    for (const std::string& o : options) {
        args.insert(args.end(), {"-o", o});
    }
    args.push_back(file.string());
    const vltest::ProgramResult r = client(args);
    // "request id is QUEUE-7 (1 file(s))"
    const std::string prefix = "request id is " + queue + "-";
    // The queue name is part of the prefix, so hyphens in it do not disturb the parsing. atoi
    // stops at the space after the number, giving 7 for the line above. A result of 0 means
    // failure, as job ids start at 1.
    const std::size_t at = r.out.find(prefix);
    return r.exitStatus == 0 && at != std::string::npos
               ? std::atoi(r.out.c_str() + at + prefix.size())
               : 0;
}

int PrivateCups::jobState(int job) const {
    return jobInteger(job, "job-state");
}

// Returns 0 when there is no connection, no response or no such attribute, so a real value of 0
// looks the same. Each call opens its own connection.
int PrivateCups::jobInteger(int job, const std::string& name) const {
    Http http(httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000,
                           nullptr));
    if (!http) {
        return 0;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri =
        "ipp://127.0.0.1:" + std::to_string(port_) + "/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    ipp_attribute_t* value =
        response ? ippFindAttribute(response.get(), name.c_str(), IPP_TAG_ZERO) : nullptr;
    return value != nullptr ? ippGetInteger(value, 0) : 0;
}

int PrivateCups::waitForJob(int job, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const int state = jobState(job);
        // IPP numbers canceled, aborted and completed after stopped, so this one comparison covers
        // them all. A 0 from a failed query counts as not finished and is asked again.
        if (state >= kJobStopped) {
            return state;
        }
        std::this_thread::sleep_for(kPoll);
    }
    // Zero stands for a timeout. The limit is checked only between polls, so a slow request can
    // overrun it.
    return 0;
}

std::vector<std::string> PrivateCups::printerAttribute(const std::string& queue,
                                                       const std::string& name) const {
    std::vector<std::string> out;
    Http http(httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000,
                           nullptr));
    if (!http) {
        return out;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    const std::string uri = "ipp://127.0.0.1:" + std::to_string(port_) + "/printers/" + queue;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 name.c_str());
    Ipp response(cupsDoRequest(http.get(), request, "/"));
    ipp_attribute_t* values =
        response ? ippFindAttribute(response.get(), name.c_str(), IPP_TAG_ZERO) : nullptr;
    // The result is empty when the connection, the response or the attribute is missing. The
    // attribute should hold strings, since ippGetString reads no integers.
    for (int i = 0; values != nullptr && i < ippGetCount(values); ++i) {
        out.emplace_back(ippGetString(values, i, nullptr));
    }
    return out;
}

}  // namespace vlcups
