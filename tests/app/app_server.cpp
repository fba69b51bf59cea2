#include "app/app_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace vltest {

namespace {

namespace fs = std::filesystem;

int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

bool answers(int port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

}  // namespace

AppServer::AppServer() {
    static std::atomic<int> serial{0};
    // The socket the sub-commands use is named after the program.
    program_ = dir() / ("vpa-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    fs::create_symlink(VL_APP_PATH, program_);
    fs::create_directories(dir() / "spool");
    port_ = freePort();
    start();
}

void AppServer::start() {
    pid_ = fork();
    if (pid_ == 0) {
        const std::string portOption = "server-port=" + std::to_string(port_);
        const std::string spool = "spool-directory=" + (dir() / "spool").string();
        const std::string logFile = "log-file=" + (dir() / "log").string();
        const std::string state = "state-file=" + (dir() / "state").string();
        execl(program_.c_str(), program_.c_str(), "server", "-o", portOption.c_str(), "-o",
              "listen-hostname=localhost", "-o", spool.c_str(), "-o", logFile.c_str(), "-o",
              "log-level=debug", "-o", state.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Guard against a server that never comes up.
    for (int i = 0; i < 300 && !answers(port_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void AppServer::stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    // A server that does not stop (a job it still waits for) is killed.
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

void AppServer::restart() {
    stop();
    start();
}

AppServer::~AppServer() {
    stop();
    // The server leaves its socket behind (named after the program; below
    // /run for root, else in the user's runtime directory).
    const std::string socket = program_.filename().string() + ".sock";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    fs::remove(getuid() == 0 ? fs::path("/run") / socket
                             : fs::path(runtime != nullptr ? runtime : "/tmp") / socket,
               ec);
}

std::string AppServer::printerUri(const std::string& printer) const {
    return "ipp://localhost:" + std::to_string(port_) + "/ipp/print/" + printer;
}

ProgramResult AppServer::cli(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {program_.string()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(all);
}

fs::path AppServer::addPrinter(const std::string& name, const std::string& model,
                               const std::string& settings) {
    const fs::path out = dir() / ("out-" + name);
    fs::create_directories(out);
    std::string uri = "velmora-emu://localhost/usb://Velmora/" + model + "?out=" + out.string() +
                      "&print-time=20";
    if (!settings.empty()) {
        uri += "&" + settings;
    }
    cli({"add", "-d", name, "-m", "velmora_" + std::string(model == "LX-50" ? "lx_50" : "rv_316k"),
         "-v", uri});
    return out;
}

int AppServer::submit(const std::string& printer, const fs::path& file,
                      const std::vector<std::string>& options) {
    std::vector<std::string> args = {"submit", "-d", printer};
    for (const std::string& o : options) {
        args.push_back("-o");
        args.push_back(o);
    }
    args.push_back(file.string());
    const ProgramResult r = cli(args);
    const size_t dash = r.out.rfind('-');
    return r.exitStatus == 0 && dash != std::string::npos ? std::atoi(r.out.c_str() + dash + 1) : 0;
}

std::string AppServer::jobState(const std::string& printer, int job) const {
    std::istringstream lines(cli({"jobs", "-d", printer}).out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        int id = 0;
        std::string state;
        if (words >> id >> state && id == job) {
            return state;
        }
    }
    return {};
}

std::string AppServer::waitJob(const std::string& printer, int job) const {
    for (int i = 0; i < 1200; ++i) {
        const std::string state = jobState(printer, job);
        if (state == "completed" || state == "canceled" || state == "aborted") {
            return state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "still-running";
}

ProgramResult AppServer::ipptool(const std::string& printer, const std::string& test,
                                 const std::vector<std::string>& extra) const {
    const fs::path file = dir() / "request.test";
    writeFile(file, test);
    std::vector<std::string> args = {"/usr/bin/ipptool", "-t"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(printerUri(printer));
    args.push_back(file.string());
    return runProgram(args);
}

std::string AppServer::log() const {
    return readFile(dir() / "log");
}

std::string printerAttributes(const AppServer& app, const std::string& printer,
                              const std::string& names) {
    std::string test =
        "{ OPERATION Get-Printer-Attributes\n"
        "  GROUP operation-attributes-tag\n"
        "  ATTR charset attributes-charset utf-8\n"
        "  ATTR naturalLanguage attributes-natural-language en\n"
        "  ATTR uri printer-uri $uri\n"
        "  ATTR keyword requested-attributes " +
        names + "\n  STATUS successful-ok\n";
    for (size_t at = 0; at <= names.size();) {
        const size_t end = std::min(names.find(',', at), names.size());
        test += "  DISPLAY " + names.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return app.ipptool(printer, test + "}\n").out;
}

std::string stateReasons(const AppServer& app, const std::string& printer) {
    return printerAttributes(app, printer, "printer-state-reasons");
}

std::string jobMessage(const AppServer& app, const std::string& printer, int job) {
    return app
        .ipptool(printer,
                 "{ OPERATION Get-Job-Attributes\n"
                 "  GROUP operation-attributes-tag\n"
                 "  ATTR charset attributes-charset utf-8\n"
                 "  ATTR naturalLanguage attributes-natural-language en\n"
                 "  ATTR uri printer-uri $uri\n"
                 "  ATTR integer job-id " +
                     std::to_string(job) +
                     "\n"
                     "  STATUS successful-ok\n"
                     "  DISPLAY job-state-message\n}\n")
        .out;
}

std::size_t labelsPrinted(const fs::path& out, int job) {
    std::istringstream report(readFile(out / ("job-" + std::to_string(job) + ".report")));
    std::size_t labels = 0;
    for (std::string line; std::getline(report, line);) {
        labels += line.rfind("page ", 0) == 0 ? 1 : 0;
    }
    return labels;
}

std::vector<std::string> printedLabels(const std::string& report) {
    std::istringstream in(report);
    std::vector<std::string> labels;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("page ", 0) == 0 && line.find(" lines=") != std::string::npos) {
            labels.push_back(line.substr(line.find(" lines=")));
        }
    }
    return labels;
}

bool makeImage(const fs::path& file, const std::string& device, unsigned width, unsigned height,
               unsigned dpi) {
    // A PostScript page of the picture's size with its top half filled.
    const double w = width * 72.0 / dpi, h = height * 72.0 / dpi;
    const fs::path ps = file.string() + ".ps";
    std::ostringstream page;
    page << "%!PS\n0 " << h / 2 << " " << w << " " << h / 2 << " rectfill showpage\n";
    writeFile(ps, page.str());
    return runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device,
                       "-r" + std::to_string(dpi),
                       "-g" + std::to_string(width) + "x" + std::to_string(height),
                       "-sOutputFile=" + file.string(), ps.string()})
               .exitStatus == 0;
}

bool makePdf(const fs::path& file, double widthPt, double heightPt) {
    const fs::path ps = file.string() + ".ps";
    std::ostringstream page;
    page << "%!PS\n<</PageSize [" << widthPt << " " << heightPt << "]>> setpagedevice\n0 "
         << heightPt / 2 << " " << widthPt << " " << heightPt / 2 << " rectfill showpage\n";
    writeFile(ps, page.str());
    return runProgram({"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                       "-sOutputFile=" + file.string(), ps.string()})
               .exitStatus == 0;
}

}  // namespace vltest
