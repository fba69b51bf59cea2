// The send buffer of a job: job data for the printer (commands, raster rows,
// pieces of page spool files) gathered into large writes. The output writer
// (command/output_writer.h) fills and empties it; the job record owns it.
// Only the main thread, which makes every write to the printer, uses it.
#pragma once

#include <cstdint>
#include <vector>

struct SendBuffer {
    bool buffPrint = false;            // buffering is on
    bool bufferFullPrinting = false;   // full-buffer mode (BufferFullPrinting)
    std::uint32_t sendBufferSize = 0;  // 65536, or PrintBufferSize in full-buffer mode; 0 when off
    std::vector<std::uint8_t> buff;    // twice sendBufferSize bytes, zero-filled when made
    std::uint32_t totalSize = 0;       // bytes held at the start of buff
};
