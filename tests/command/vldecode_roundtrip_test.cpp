// Random rows through the raster encoder, read back by the independent
// stream decoder (vldecode): every form, compressed and plain, must give the
// same dots, and every DCL divide byte must fit the dots it fires.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "command/job_fixture.h"
#include "command/output_capture.h"
#include "command/raster_line.h"
#include "command/sequences.h"

namespace {

using vltest::Bytes;

// Rows of the kinds a label has: blank, black, sparse dots, long runs,
// random bytes, and a row whose only dot is its last.
std::vector<Bytes> randomRows(std::mt19937& rng, std::size_t count, std::size_t length) {
    // The length must not be zero: the sparse case takes a remainder by it, and the last case
    // writes to the row's final byte.
    std::vector<Bytes> rows;
    for (std::size_t r = 0; r < count; ++r) {
        Bytes row(length, 0x00);
        switch (rng() % 6) {
            case 0:
                break;
            case 1:
                std::fill(row.begin(), row.end(), 0xFF);
                break;
            case 2:
                for (int n = 0; n < 5; ++n) {
                    // The five picks may hit the same bit twice, so a row gets one to five dots.
                    row[rng() % length] |= static_cast<std::uint8_t>(1u << (rng() % 8));
                }
                break;
            case 3:
                // The outer loop has no step of its own: the inner one advances i and stops at the
                // row's end, so a last run of up to 40 bytes is cut short there. About two runs in
                // three are zero, which leaves long gaps between the filled ones.
                for (std::size_t i = 0; i < length;) {
                    const std::size_t run = 1 + rng() % 40;
                    const auto byte = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0);
                    for (std::size_t k = 0; k < run && i < length; ++k, ++i) {
                        row[i] = byte;
                    }
                }
                break;
            case 4:
                for (std::uint8_t& b : row) {
                    b = static_cast<std::uint8_t>(rng());
                }
                break;
            default:
                row.back() = 0x01;
                break;
        }
        rows.push_back(row);
    }
    return rows;
}

// Two uppercase digits a byte, high half first, so 0x0A gives "0A". The result is compared with
// the decoder's text as it stands, so case and padding matter.
std::string hex(const Bytes& row) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : row) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

// Runs vldecode on `file`; its standard output and exit status.
std::pair<std::string, int> decode(const std::string& arguments, const std::string& file) {
    // The arguments stay unquoted so that the shell splits them into separate options, while the
    // quotes keep a path with spaces whole. Standard error joins the output, so a failed decode
    // explains itself in the test's message.
    const std::string command =
        std::string(VL_BIN_DIR) + "/vldecode " + arguments + " '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {"cannot run vldecode", -1};
    }
    std::string out;
    char buffer[4096];
    std::size_t n;
    // The pipe is read to its end before pclose, which waits for the child; a child still writing
    // a long listing could not finish normally otherwise.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    const int status = pclose(pipe);
    // A decoder ended by a signal gives -1, which cannot pass for a successful exit.
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A pin count of 0 means that the decoder is given no --pin-count option.
struct Form {
    const char* why;
    std::vector<std::string> commands;
    std::size_t lineBytes;
    std::uint32_t pinCount;
};

TEST(RasterRoundTrip, EveryFormDecodesBackToTheSameDots) {
    const std::vector<std::string> rvPage = {
        "cmdInvalid",         "cmdInitialize", "cmdChangeMode",  "cmdPrintInfoRV",
        "cmdCompressionMode", "cmdPrint",      "cmdPrintFeeding"};
    const std::vector<std::string> lxPage = {"cmdInvalid",     "cmdInitialize",
                                             "cmdPrintInfoLX", "cmdCompressionMode",
                                             "cmdPrint",       "cmdPrintFeeding"};
    // The page list is taken by value, so adding commands for one form leaves the shared lists as
    // they are for the next.
    auto with = [](std::vector<std::string> page, std::initializer_list<const char*> more) {
        page.insert(page.end(), more.begin(), more.end());
        return page;
    };
    // A 90-byte row holds 90 * 8 = 720 dots, exactly the 720 pins; with 1024 pins, 304 lie beyond
    // the row.
    const Form forms[] = {
        {"DCL with zero raster and divide bytes (720 pins)",
         with(rvPage, {"cmdZeroRaster", "cmdRasterDCL", "cmdPrintMode"}), 90, 720},
        {"DCL without zero raster, with divide bytes",
         with(rvPage, {"cmdRasterDCL", "cmdPrintMode"}), 90, 720},
        {"DCL without print mode: divide bytes 00", with(rvPage, {"cmdRasterDCL"}), 90, 720},
        {"DCL on a head wider than the row", with(rvPage, {"cmdRasterDCL", "cmdPrintMode"}), 90,
         1024},
        {"monochrome with zero raster", with(lxPage, {"cmdZeroRaster", "cmdRasterMonochrome"}), 162,
         0},
        {"monochrome without zero raster", with(lxPage, {"cmdRasterMonochrome"}), 162, 0},
    };
    // The fixed seed makes a failure repeatable. All forms draw from this one generator in turn,
    // so adding or reordering forms changes the rows of those after it.
    std::mt19937 rng(20240611);
    for (const Form& form : forms) {
        for (const bool compress : {false, true}) {
            const std::string why = std::string(form.why) + (compress ? ", compressed" : ", plain");
            const std::vector<Bytes> rows = randomRows(rng, 60, form.lineBytes);

            plist_t info = vltest::makePrinterInfo(form.commands);
            vltest::setUInt(info, "PinCount", form.pinCount);
            vltest::TestJob job(info);
            ASSERT_EQ(initCmd(job.cxt()), vl::kResultOk) << why;
            job.info()->isCompressionData = compress ? 1 : 0;
            job.info()->destLines = static_cast<std::uint32_t>(rows.size());
            job.cxt()->isFirstPage = 1;
            job.info()->paperInfo.mediaType = 0x0A;

            vltest::SpoolFile stream;
            {
                // The redirect lasts only for this block, so what the test prints later stays out
                // of the stream.
                vltest::StdoutRedirect to(stream.fd());
                EXPECT_EQ(cmdJobStart(job.cxt()), vl::kResultOk);
                EXPECT_EQ(cmdPageStart(job.cxt(), 0), vl::kResultOk);
                for (std::size_t r = 0; r < rows.size(); ++r) {
                    // A blank row is sometimes flagged as blank by the caller.
                    const bool blank = r % 7 == 3 && rows[r] == Bytes(form.lineBytes, 0x00);
                    EXPECT_EQ(
                        cmdRaster(job.cxt(), rows[r].data(),
                                  static_cast<std::uint32_t>(form.lineBytes), blank ? 1 : 0, 0),
                        vl::kResultOk);
                }
                EXPECT_EQ(cmdPageEnd(job.cxt(), 1, 0), vl::kResultOk);
            }

            std::ostringstream arguments;
            arguments << "--dots --line-bytes " << form.lineBytes;
            if (form.pinCount != 0) {
                arguments << " --pin-count " << form.pinCount;
            }
            const auto [out, status] = decode(arguments.str(), stream.path().string());
            ASSERT_EQ(status, 0) << why << "\n" << out;

            // The whole output is compared, so an extra page, a missing row or a stray message
            // fails too. A 90-byte row makes a line of 180 digits.
            std::ostringstream expected;
            expected << "page 1: " << rows.size() << " lines of " << form.lineBytes << " bytes\n";
            for (const Bytes& row : rows) {
                expected << hex(row) << "\n";
            }
            EXPECT_EQ(out, expected.str()) << why;
        }
    }
}

}  // namespace
