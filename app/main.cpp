// velmora-printer-app: the Velmora label printers as IPP Everywhere
// printers. PAPPL serves IPP and the web interface; each job runs through
// the model's rastertovelmora filter (FilterJob).
#include <pappl/pappl.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers.h"
#include "emu_device.h"
#include "paths.h"

namespace {

constexpr const char* kVersion = "0.1.0";

const char* option(int count, cups_option_t* options, const char* name, const char* fallback) {
    const char* value = cupsGetOption(name, count, options);
    return value != nullptr ? value : fallback;
}

pappl_loglevel_t logLevel(const char* name) {
    struct Level {
        const char* name;
        pappl_loglevel_t level;
    };
    static constexpr Level kLevels[] = {{"debug", PAPPL_LOGLEVEL_DEBUG},
                                        {"info", PAPPL_LOGLEVEL_INFO},
                                        {"warn", PAPPL_LOGLEVEL_WARN},
                                        {"error", PAPPL_LOGLEVEL_ERROR},
                                        {"fatal", PAPPL_LOGLEVEL_FATAL}};
    for (const Level& l : kLevels) {
        if (std::strcmp(name, l.name) == 0) {
            return l.level;
        }
    }
    return PAPPL_LOGLEVEL_WARN;
}

// The state file's place, kept for the save callback.
std::string gStateFile;

bool saveState(pappl_system_t* system, void* /*data*/) {
    return papplSystemSaveState(system, gStateFile.c_str());
}

// The server: its port, spool directory, log and state file from the
// options (-o server-port=N, spool-directory=DIR, log-file=F, log-level=L,
// state-file=F, listen-hostname=H).
pappl_system_t* systemCallback(int count, cups_option_t* options, void* data) {
    const int port = std::atoi(option(count, options, "server-port", "8000"));
    const bool root = getuid() == 0;
    const std::string spool =
        option(count, options, "spool-directory",
               root ? "/var/spool/velmora-printer-app" : "/tmp/velmora-printer-app");
    const char* logFile = option(count, options, "log-file", root ? "syslog" : "-");
    gStateFile = option(count, options, "state-file", (spool + ".state").c_str());
    vlapp::setSpoolDirectory(spool);
    const char* listen = option(count, options, "listen-hostname", nullptr);
    // A server on the loopback interface only offers no TLS: PAPPL would
    // advertise "tls" security for an ipp:// URI it serves without it.
    const bool loopback = listen != nullptr && (std::strcmp(listen, "localhost") == 0 ||
                                                std::strcmp(listen, "127.0.0.1") == 0);
    const unsigned systemOptions = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE |
                                   PAPPL_SOPTIONS_WEB_LOG | PAPPL_SOPTIONS_WEB_SECURITY |
                                   (loopback ? PAPPL_SOPTIONS_NO_TLS : 0);
    pappl_system_t* system = papplSystemCreate(
        static_cast<pappl_soptions_t>(systemOptions), "Velmora Printer Application", port,
        "_print,_universal", spool.c_str(), logFile,
        logLevel(option(count, options, "log-level", "warn")), nullptr, false);
    if (system == nullptr) {
        return nullptr;
    }
    papplSystemAddListeners(system, listen);
    if (listen != nullptr) {
        papplSystemSetHostName(system, listen);
    }
    int driverCount = 0;
    pappl_pr_driver_t* drivers = vlapp::driverList(driverCount);
    papplSystemSetPrinterDrivers(system, driverCount, drivers, vlapp::autoAddCallback,
                                 vlapp::createCallback, vlapp::driverCallback, data);
    papplSystemAddMIMEFilter(system, "application/pdf", "image/pwg-raster", vlapp::pdfFilter,
                             nullptr);
    papplSystemSetFooterHTML(system, "Velmora label printers");
    papplSystemSetSaveCallback(system, saveState, nullptr);
    if (!papplSystemLoadState(system, gStateFile.c_str())) {
        papplSystemSetDNSSDName(system, "Velmora Printer Application");
    }
    return system;
}

}  // namespace

int main(int argc, char* argv[]) {
    // A filter that ends early must not end the server with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    vlapp::registerEmuScheme();
    int driverCount = 0;
    pappl_pr_driver_t* drivers = vlapp::driverList(driverCount);
    return papplMainloop(argc, argv, kVersion, nullptr, driverCount, drivers,
                         vlapp::autoAddCallback, vlapp::driverCallback, nullptr, nullptr,
                         systemCallback, nullptr, nullptr);
}
