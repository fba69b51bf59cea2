#include "driver/raster_input.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cstring>

#include "job/canceled.h"

namespace {

// The reader's state: the descriptor, the bytes handed out so far and the
// stream's first four bytes (its sync word).
struct CountedInput {
    int fd = -1;
    cups_raster_t* raster = nullptr;  // the stream read through it
    std::uint64_t delivered = 0;
    std::array<unsigned char, 4> sync{};
};

CountedInput gInput;

// Reads as libcups' own descriptor reader does, except that a read
// interrupted once the job is canceled ends the stream: an input that stalls
// cannot hold a canceled job.
ssize_t readInput(int fd, unsigned char* buffer, size_t length) {
    for (;;) {
        const ssize_t count = read(fd, buffer, length);
        if (count >= 0) {
            return count;
        }
        if ((errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) || isCanceled()) {
            return -1;
        }
        if (errno != EINTR) {
            pollfd pfd{fd, POLLIN, 0};
            poll(&pfd, 1, -1);
        }
    }
}

ssize_t countedRead(void* context, unsigned char* buffer, size_t length) {
    auto* input = static_cast<CountedInput*>(context);
    const ssize_t got = readInput(input->fd, buffer, length);
    if (got > 0) {
        // The stream's first bytes are its sync word, the first thing libcups
        // reads.
        const auto length = static_cast<std::uint64_t>(got);
        for (std::uint64_t i = input->delivered;
             i < input->sync.size() && i < input->delivered + length; ++i) {
            input->sync[i] = buffer[i - input->delivered];
        }
        input->delivered += length;
    }
    return got;
}

}  // namespace

namespace vl {

cups_raster_t* openCountedRaster(int fd) {
    gInput = CountedInput{};
    gInput.fd = fd;
    gInput.raster = cupsRasterOpenIO(countedRead, &gInput, CUPS_RASTER_READ);
    return gInput.raster;
}

std::uint64_t rasterBytesRead() {
    return gInput.delivered;
}

bool rasterIsUncompressed() {
    static constexpr const char* kUncompressed[] = {"RaSt", "tSaR", "RaS3", "3SaR"};
    return std::any_of(std::begin(kUncompressed), std::end(kUncompressed), [](const char* sync) {
        return std::memcmp(gInput.sync.data(), sync, gInput.sync.size()) == 0;
    });
}

std::uint32_t readRasterLines(cups_raster_t* raster, std::uint8_t* buffer,
                              std::uint32_t bytesPerLine, std::uint32_t lines, bool* ended) {
    *ended = false;
    if (raster == gInput.raster && rasterIsUncompressed()) {
        const std::uint64_t before = rasterBytesRead();
        const unsigned length = bytesPerLine * lines;
        if (cupsRasterReadPixels(raster, buffer, length) == length) {
            return lines;
        }
        *ended = true;
        return static_cast<std::uint32_t>(
            std::min<std::uint64_t>((rasterBytesRead() - before) / bytesPerLine, lines));
    }
    for (std::uint32_t got = 0; got < lines; ++got) {
        if (cupsRasterReadPixels(raster, buffer + std::size_t{got} * bytesPerLine, bytesPerLine) !=
            bytesPerLine) {
            *ended = true;
            return got;
        }
    }
    return lines;
}

}  // namespace vl
