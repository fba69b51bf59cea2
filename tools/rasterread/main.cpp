// rasterread: reads every page of a CUPS raster stream, line by line, with
// libcups, the way the filter reads it, and does nothing with the pixels.
// bench/time_filter.sh uses it as the cost of merely reading a job.
//
// Usage: rasterread [FILE]   (standard input without FILE)
// Prints "pages P lines L bytes B" and exits 0; 1 when the stream cannot be
// opened, 2 on a usage error.
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: rasterread [FILE]\n");
        return 2;
    }
    const int fd = argc == 2 ? open(argv[1], O_RDONLY) : 0;
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    if (raster == nullptr) {
        std::fprintf(stderr, "rasterread: not a CUPS raster stream\n");
        return 1;
    }
    cups_page_header2_t header;
    std::vector<unsigned char> line;
    std::uint64_t pages = 0;
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    while (cupsRasterReadHeader2(raster, &header) != 0) {
        ++pages;
        // The same line buffer for every page; a header whose line is
        // implausibly long ends the reading.
        if (header.cupsBytesPerLine == 0 || header.cupsBytesPerLine > (1u << 24)) {
            break;
        }
        line.resize(header.cupsBytesPerLine);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, line.data(), header.cupsBytesPerLine) == 0) {
                break;
            }
            ++lines;
            bytes += header.cupsBytesPerLine;
        }
    }
    cupsRasterClose(raster);
    std::printf("pages %llu lines %llu bytes %llu\n", static_cast<unsigned long long>(pages),
                static_cast<unsigned long long>(lines), static_cast<unsigned long long>(bytes));
    return 0;
}
