// vldecode: reads a printer command stream as the filter writes it, checks
// it, and shows what the printer would make of it.
//
// Exit status: 0 valid stream, 1 invalid stream (the message names the byte
// offset), 2 usage error or a file that cannot be read or written.

#include "vldecode/report.h"
#include "vldecode/stream_decoder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// None of these is negative, which leaves -1 free for parseArguments to say that the program
// should go on.
constexpr int kExitValid = 0;
constexpr int kExitInvalid = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: vldecode [--list | --dots] [--png DIR] [--pbm DIR]\n"
    "                [--line-bytes N] [--compressed] [--pin-count N] [FILE | -]\n"
    "Reads a printer command stream (FILE, or standard input) and checks it.\n"
    "  (default)        summary: pages, lines, page-start settings, totals\n"
    "  --list           one line per command: offset, name, parameters\n"
    "  --dots           dots of each printed page, one hex line per row\n"
    "  --png DIR        each printed page as DIR/page-0001.png ..., drawn as printed\n"
    "  --pbm DIR        the dot rows as sent, as P4 PBM files DIR/page-0001.pbm ...\n"
    "  --line-bytes N   every raster line must be N bytes\n"
    "  --compressed     raster data is PackBits until cmdCompressionMode says otherwise\n"
    "  --pin-count N    check DCL divide bytes for a head of N pins\n"
    "Exit status: 0 valid, 1 invalid stream, 2 usage or file error.\n";

// An absent input and an input of "-" both mean standard input. The directories are optional
// because each one also switches its kind of image on.
struct Arguments {
    bool list = false;
    bool dots = false;
    std::optional<std::filesystem::path> pngDir;
    std::optional<std::filesystem::path> pbmDir;
    vldecode::DecodeOptions options;
    std::optional<std::string> input;
};

int usageError(const std::string& why) {
    std::fprintf(stderr, "vldecode: %s\n%s", why.c_str(), kUsage);
    return kExitUsage;
}

// Accepts plain decimal digits only: from_chars takes no leading blank or plus sign, and no minus
// for an unsigned type. It reports overflow through ec, and the end check refuses trailing text
// such as "12x". On failure out keeps its old value.
bool parseNumber(std::string_view text, std::uint32_t low, std::uint32_t high, std::uint32_t& out) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

// Parses the arguments; returns -1 to go on, or the exit status.
int parseArguments(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves i forward, so the loop does not look at the value again. Whatever follows is taken
        // as the value, even if it looks like an option: "--png --list" names a directory called
        // "--list".
        auto value = [&](std::string_view& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string_view text;
        // Ends the parsing at once; arguments after it are not checked, but an error before it has
        // already returned.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitValid;
        } else if (arg == "--list") {
            args.list = true;
        } else if (arg == "--dots") {
            args.dots = true;
        } else if (arg == "--compressed") {
            args.options.compressed = true;
        } else if (arg == "--png" || arg == "--pbm") {
            if (!value(text) || text.empty()) {
                return usageError(std::string(arg) + " needs a directory");
            }
            (arg == "--png" ? args.pngDir : args.pbmDir) = std::filesystem::path(text);
        } else if (arg == "--line-bytes") {
            if (!value(text) || !parseNumber(text, 1, 65535, args.options.lineBytes)) {
                return usageError("--line-bytes needs a number from 1 to 65535");
            }
        } else if (arg == "--pin-count") {
            if (!value(text) || !parseNumber(text, 8, 65535 * 8, args.options.pinCount)) {
                return usageError("--pin-count needs a number from 8 to 524280");
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is one character long, so it passes this test and becomes the input.
            return usageError("unknown option " + std::string(arg));
        } else if (args.input) {
            return usageError("more than one input file");
        } else {
            args.input = std::string(arg);
        }
    }
    // Tested after the loop, so the order of the two options does not matter. Images can be
    // combined with either of them.
    if (args.list && args.dots) {
        return usageError("--list and --dots cannot be combined");
    }
    return -1;
}

// Reads until read returns 0, so short reads from a pipe are fine. A read interrupted by a signal
// is repeated. On false, errno still tells the cause and out keeps the bytes read before it.
bool readAll(int fd, std::vector<std::uint8_t>& out) {
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out.insert(out.end(), buffer, buffer + n);
    }
}

// Writes the image of every printed page into dir; false on a file error.
// A page that cannot be drawn (no lines) is only mentioned.
bool writeImages(const vldecode::DecodedStream& stream, const std::filesystem::path& dir,
                 bool png) {
    std::error_code ec;
    // Creates missing parent directories too; a directory that already exists is not an error.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "vldecode: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return false;
    }
    for (const vldecode::Page& page : stream.pages) {
        if (!page.printed) {
            continue;
        }
        char name[32];
        // Files are numbered by printed page, so number 3 becomes page-0003.png. A number above
        // 9999 simply gets more digits, and the buffer has room for any 32-bit value.
        std::snprintf(name, sizeof name, "page-%04u.%s", page.printedNumber, png ? "png" : "pbm");
        std::string why;
        if (!vldecode::pageDrawable(page, why)) {
            std::fprintf(stderr, "vldecode: no image for printed page %u: %s\n", page.printedNumber,
                         why.c_str());
            // Skipping a page leaves the result true, so it does not change the exit status.
            continue;
        }
        const bool written = png ? vldecode::writePagePng(page, dir / name, why)
                                 : vldecode::writePagePbm(page, dir / name, why);
        // The first file that cannot be written ends the loop; images already written stay in the
        // directory.
        if (!written) {
            std::fprintf(stderr, "vldecode: %s\n", why.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    // Zero counts as a final status too, since --help ends with kExitValid.
    if (const int status = parseArguments(argc, argv, args); status >= 0) {
        return status;
    }

    int fd = STDIN_FILENO;
    std::string inputName = "standard input";
    if (args.input && *args.input != "-") {
        inputName = *args.input;
        fd = open(args.input->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "vldecode: cannot open %s: %s\n", inputName.c_str(),
                         std::strerror(errno));
            return kExitUsage;
        }
    }
    std::vector<std::uint8_t> bytes;
    const bool readOk = readAll(fd, bytes);
    // Saved at once because close may change errno before the message is printed.
    const int readErrno = errno;
    if (fd != STDIN_FILENO) {
        close(fd);
    }
    if (!readOk) {
        std::fprintf(stderr, "vldecode: cannot read %s: %s\n", inputName.c_str(),
                     std::strerror(readErrno));
        return kExitUsage;
    }

    vldecode::StreamDecoder::CommandHandler lister;
    // Without --list the handler stays empty. With it, each command is printed as decodeStream
    // reports it, so a listing also shows what came before a bad byte.
    if (args.list) {
        lister = [](const vldecode::Command& cmd, const vldecode::Page* page) {
            std::puts(vldecode::describeCommand(cmd, page).c_str());
        };
    }
    const vldecode::DecodedStream stream = vldecode::decodeStream(bytes, args.options, lister);

    // Images come before the check of stream.ok, so printed pages that the result holds are drawn
    // even if the stream turned out invalid later.
    bool filesOk = true;
    if (args.pngDir) {
        // The call stands to the left of &&, so the images are written whatever filesOk was
        // before.
        filesOk = writeImages(stream, *args.pngDir, true) && filesOk;
    }
    if (args.pbmDir) {
        filesOk = writeImages(stream, *args.pbmDir, false) && filesOk;
    }

    // An invalid stream outranks a file error: the status is 1 even if an image could not be
    // written. Neither dots nor summary follow.
    if (!stream.ok) {
        // stdout may be buffered while stderr is not; flushing first keeps the listing ahead of
        // the message when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "vldecode: %s: byte offset %llu: %s\n", inputName.c_str(),
                     static_cast<unsigned long long>(stream.error.offset),
                     stream.error.message.c_str());
        return kExitInvalid;
    }
    if (args.dots) {
        // Page by page: only one page's text is held at a time.
        for (const vldecode::Page& page : stream.pages) {
            if (page.printed) {
                std::fputs(vldecode::formatPageDots(page).c_str(), stdout);
            }
        }
    } else if (!args.list) {
        std::fputs(vldecode::formatSummary(stream).c_str(), stdout);
    }
    // Output still in the buffer can fail only when it is written out, for example on a full disk,
    // so the success status has to wait for this.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "vldecode: cannot write standard output\n");
        return kExitUsage;
    }
    return filesOk ? kExitValid : kExitUsage;
}
