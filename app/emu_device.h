// The printer emulator as a PAPPL device, so that the app can be tried and
// tested with no printer:
//
//     velmora-emu://localhost/usb://Velmora/RV-316K?out=DIR&fault=LINE&...
//
// the URI of the emulator's CUPS backend (vlprinter-emu(1)). For each job
// the device runs vlprinter-emu as that backend: the print stream goes to
// its standard input, its replies come back from its descriptor 3 and are
// what the device reads. The printer it plays is the model the URI names,
// with the job's media loaded.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace vlapp {

inline constexpr const char* kEmuScheme = "velmora-emu";

void registerEmuScheme();

// Tells an emulator device the job it prints (its number names the
// emulator's files, its options the medium it loads). Other devices ignore it.
void emuDeviceSetJob(pappl_device_t* device, const char* deviceUri, int jobId,
                     const std::string& options);

// Tells an emulator device that its job was canceled: the emulator ends at
// once, so that a write it no longer reads returns, as when a printer's
// cable is let go. Other devices ignore it.
void emuDeviceCancel(pappl_device_t* device, const char* deviceUri);

// Whether the printer's replies can be read from the device: the emulator
// and USB printers.
bool deviceCanRead(const char* deviceUri);

bool isEmuDevice(const char* deviceUri);

// The emulator's replies, read without papplDeviceRead(): that one first
// flushes the device's write buffer, which races with a writer in another
// thread (the same bytes sent twice, or torn). 0 when none came within a
// tenth of a second, -1 when the emulator has gone.
ssize_t emuDeviceRead(pappl_device_t* device, void* buffer, size_t bytes);

}  // namespace vlapp
