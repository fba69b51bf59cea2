#include "emu_device.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "drivers.h"
#include "paths.h"
#include "process.h"

namespace vlapp {

namespace {

struct EmuDevice {
    std::string uri;
    std::string model;
    std::mutex mutex;  // guards the fields below
    int jobId = 0;
    std::string options;
    pid_t child = -1;
    int stream = -1;   // the emulator's standard input
    int replies = -1;  // the emulator's descriptor 3
    bool failed = false;
};

// The model the URI's printer path names ("usb://Velmora/RV-316K?...").
std::string modelOf(const std::string& uri) {
    const size_t path = uri.find("://", uri.find("://") + 3);
    if (path == std::string::npos) {
        return {};
    }
    const size_t start = uri.rfind('/', uri.find('?', path));
    const size_t end = uri.find('?', path);
    return uri.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// Runs the emulator for the device's job (once, at its first use).
bool startEmulator(pappl_device_t* device, EmuDevice& emu) {
    if (emu.child > 0 || emu.failed) {
        return !emu.failed;
    }
    emu.failed = true;
    const Model* model = findModelByName(emu.model);
    const std::string program = emulatorProgram();
    const std::string ppd = model ? ppdFile(model->ppdFile) : std::string();
    if (program.empty() || ppd.empty()) {
        papplDeviceError(device, "No emulator or PPD for the model \"%s\"", emu.model.c_str());
        return false;
    }
    int in[2], bc[2];
    if (!makePipe(in) || !makePipe(bc)) {
        papplDeviceError(device, "Cannot make pipes: %s", std::strerror(errno));
        return false;
    }
    // With no job (the printer asked for its status) the files are job 0's,
    // which no job of the server has.
    const std::string jobId = std::to_string(emu.jobId);
    int rc = 0;
    emu.child = spawnProgram(program, {kEmuScheme, jobId, "app", "label", "1", emu.options},
                             withEnvironment({"DEVICE_URI=" + emu.uri, "PPD=" + ppd},
                                             {"PATH", "TMPDIR", "VLPRINTER_EMU_OUT"}),
                             {{0, in[0]}, {3, bc[1]}}, rc);
    close(in[0]);
    close(bc[1]);
    emu.stream = in[1];
    emu.replies = bc[0];
    if (emu.child < 0) {
        papplDeviceError(device, "Cannot run %s: %s", program.c_str(), std::strerror(rc));
        return false;
    }
    emu.failed = false;
    return true;
}

bool emuOpen(pappl_device_t* device, const char* uri, const char* /*name*/) {
    auto* emu = new EmuDevice;
    emu->uri = uri;
    emu->model = modelOf(emu->uri);
    if (findModelByName(emu->model) == nullptr) {
        papplDeviceError(device, "The URI \"%s\" names no model of this app", uri);
        delete emu;
        return false;
    }
    papplDeviceSetData(device, emu);
    return true;
}

// Ends the print stream and waits until the emulator has printed it.
void endEmulator(EmuDevice& emu) {
    if (emu.stream >= 0) {
        close(emu.stream);
    }
    if (emu.child > 0) {
        waitChild(emu.child);
    }
    if (emu.replies >= 0) {
        close(emu.replies);
    }
    emu.stream = emu.replies = -1;
    emu.child = -1;
    emu.failed = false;
}

void emuClose(pappl_device_t* device) {
    auto* emu = static_cast<EmuDevice*>(papplDeviceGetData(device));
    if (emu == nullptr) {
        return;
    }
    endEmulator(*emu);
    delete emu;
    papplDeviceSetData(device, nullptr);
}

ssize_t emuWrite(pappl_device_t* device, const void* buffer, size_t bytes) {
    auto* emu = static_cast<EmuDevice*>(papplDeviceGetData(device));
    {
        std::lock_guard<std::mutex> lock(emu->mutex);
        if (!startEmulator(device, *emu)) {
            return -1;
        }
    }
    const auto* p = static_cast<const unsigned char*>(buffer);
    size_t left = bytes;
    while (left > 0) {
        const ssize_t n = write(emu->stream, p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            papplDeviceError(device, "The emulator stopped reading: %s", std::strerror(errno));
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(bytes);
}

// Replies as they come; 0 when none came within a tenth of a second, so
// that a reader can stop between reads.
ssize_t emuRead(pappl_device_t* device, void* buffer, size_t bytes) {
    auto* emu = static_cast<EmuDevice*>(papplDeviceGetData(device));
    {
        std::lock_guard<std::mutex> lock(emu->mutex);
        if (!startEmulator(device, *emu)) {
            return -1;
        }
    }
    pollfd p{emu->replies, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready <= 0) {
        return ready < 0 && errno != EINTR ? -1 : 0;
    }
    const ssize_t n = read(emu->replies, buffer, bytes);
    if (n == 0) {
        return -1;  // the emulator has gone: no reply will come
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN) ? 0 : n;
}

pappl_preason_t emuStatus(pappl_device_t* /*device*/) {
    return PAPPL_PREASON_NONE;
}

}  // namespace

void registerEmuScheme() {
    papplDeviceAddScheme(kEmuScheme, PAPPL_DEVTYPE_CUSTOM_LOCAL, nullptr, emuOpen, emuClose,
                         emuRead, emuWrite, emuStatus, nullptr);
}

namespace {

// The emulator device's data; null for other schemes, which keep their
// own data on the device.
EmuDevice* emuData(pappl_device_t* device, const char* deviceUri) {
    if (!isEmuDevice(deviceUri)) {
        return nullptr;
    }
    return static_cast<EmuDevice*>(papplDeviceGetData(device));
}

}  // namespace

void emuDeviceCancel(pappl_device_t* device, const char* deviceUri) {
    if (EmuDevice* emu = emuData(device, deviceUri)) {
        std::lock_guard<std::mutex> lock(emu->mutex);
        if (emu->child > 0) {
            kill(emu->child, SIGKILL);
        }
    }
}

void emuDeviceSetJob(pappl_device_t* device, const char* deviceUri, int jobId,
                     const std::string& options) {
    EmuDevice* emu = emuData(device, deviceUri);
    if (emu == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(emu->mutex);
    // PAPPL keeps a device open for the next job when one waits: the
    // emulator, a backend, plays one job, so the last job's one ends here
    // and the next write starts this job's.
    if (emu->child > 0 && emu->jobId != jobId) {
        endEmulator(*emu);
    }
    emu->jobId = jobId;
    emu->options = options;
}

ssize_t emuDeviceRead(pappl_device_t* device, void* buffer, size_t bytes) {
    return emuRead(device, buffer, bytes);
}

bool isEmuDevice(const char* deviceUri) {
    return deviceUri != nullptr && std::strncmp(deviceUri, "velmora-emu://", 14) == 0;
}

bool deviceCanRead(const char* deviceUri) {
    return isEmuDevice(deviceUri) ||
           (deviceUri != nullptr && std::strncmp(deviceUri, "usb://", 6) == 0);
}

}  // namespace vlapp
