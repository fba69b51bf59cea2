// The emulator as a CUPS backend (velmora-emu, DOZAVOD-emu; the device URI
// is in backend_uri.h). cupsd runs it with the job's arguments
//
//     job-id user title copies options [file]
//
// and DEVICE_URI, PPD and the rest of a backend's environment. It reads the
// print stream the filter writes (standard input, or the file), plays the
// printer the PPD and its bundle describe, answers on the back channel the
// scheme names, and keeps what it printed when told where (the URI's out=,
// else the environment variable VLPRINTER_EMU_OUT):
//
//     DIR/job-<id>.log       events with their times
//     DIR/job-<id>.report    printed pages and the stream's outcome
//     DIR/job-<id>.prn       the print stream as received
//     DIR/job-<id>-page-0001.png, ...   the printed pages
//
// Without a directory the log and the report go to standard error as DEBUG:
// lines (cupsd's log). Run without arguments, as for device discovery, it
// lists no device: an emulated printer is set up by its URI only.
//
// Exit status: 0 (CUPS_BACKEND_OK) when the stream was valid; 1
// (CUPS_BACKEND_FAILED) when it was not, or the job's input or output files
// cannot be used; 4 (CUPS_BACKEND_STOP) for a device URI or fault script it
// cannot use, so that the queue stops until it is mended.
#pragma once

namespace vlemu {

int runBackend(int argc, char** argv);

}  // namespace vlemu
