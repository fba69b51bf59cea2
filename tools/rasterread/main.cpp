// rasterread: reads every page of a CUPS raster stream with libcups, the way
// the filter reads it, and does nothing with the pixels. bench/time_filter.py
// uses it as the cost of merely reading a job: line by line (one
// cupsRasterReadPixels call, and on an uncompressed stream one read system
// call, per line), or many lines per call.
//
// Usage: rasterread [--lines N] [FILE]   (standard input without FILE)
// Prints "pages P lines L bytes B" and exits 0; 1 when the stream cannot be
// opened, 2 on a usage error.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: rasterread [--lines N] [FILE]   (N: 1 to 4096 lines a call)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned linesPerCall = 1;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--lines") == 0) {
        if (arg + 1 >= argc) {
            return usage();
        }
        char* end = nullptr;
        const unsigned long n = std::strtoul(argv[arg + 1], &end, 10);
        if (*end != '\0' || n < 1 || n > 4096) {
            return usage();
        }
        linesPerCall = static_cast<unsigned>(n);
        arg += 2;
    }
    if (argc - arg > 1) {
        return usage();
    }
    const int fd = arg < argc ? open(argv[arg], O_RDONLY) : 0;
    if (fd < 0) {
        std::perror(argv[arg]);
        return 1;
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (raster == nullptr) {
        std::fprintf(stderr, "rasterread: not a CUPS raster stream\n");
        return 1;
    }
    cups_page_header2_t header;
    std::vector<unsigned char> lines;
    std::uint64_t pages = 0;
    std::uint64_t lineCount = 0;
    std::uint64_t bytes = 0;
    while (cupsRasterReadHeader2(raster, &header) != 0) {
        ++pages;
        // The same buffer for every page; a header whose line is implausibly
        // long ends the reading.
        const unsigned lineBytes = header.cupsBytesPerLine;
        if (lineBytes == 0 || lineBytes > (1u << 24) / linesPerCall) {
            break;
        }
        lines.resize(std::size_t{lineBytes} * linesPerCall);
        for (unsigned y = 0; y < header.cupsHeight;) {
            const unsigned n = std::min(linesPerCall, header.cupsHeight - y);
            if (cupsRasterReadPixels(raster, lines.data(), lineBytes * n) == 0) {
                break;
            }
            y += n;
            lineCount += n;
            bytes += std::uint64_t{lineBytes} * n;
        }
    }
    cupsRasterClose(raster);
    std::printf("pages %llu lines %llu bytes %llu\n", static_cast<unsigned long long>(pages),
                static_cast<unsigned long long>(lineCount), static_cast<unsigned long long>(bytes));
    return 0;
}
