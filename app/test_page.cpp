#include "test_page.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "drivers.h"
#include "paths.h"

namespace vlapp {

namespace {

// A 5 x 7 dot font: each row's five dots, the leftmost in bit 4. Letters
// are drawn in capitals; a character without a glyph is drawn as '?'.
struct Glyph {
    char c;
    std::array<std::uint8_t, 7> rows;
};
constexpr Glyph kFont[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'+', {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
};
constexpr unsigned kGlyphWidth = 5, kGlyphHeight = 7;
constexpr unsigned kAdvance = kGlyphWidth + 1, kLinePitch = kGlyphHeight + 2;

const Glyph& glyphOf(char c) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const Glyph& g : kFont) {
        if (g.c == upper) {
            return g;
        }
    }
    return glyphOf('?');
}

// A page of 8-bit gray (255 paper, 0 ink), one byte per dot.
struct GrayPage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint8_t> dots;
};

// Writes `lines` of text on a blank page, as large as they fit inside a
// margin, along the page's longer side when that gives larger letters
// (tape and rolls) or across it (labels wider than long).
void drawText(GrayPage& page, const std::vector<std::string>& lines) {
    if (lines.empty() || page.width == 0 || page.height == 0) {
        return;
    }
    size_t longest = 1;
    for (const std::string& l : lines) {
        longest = std::max(longest, l.size());
    }
    // The text block at one dot per font dot: along, and across the lines.
    const unsigned along = static_cast<unsigned>(longest) * kAdvance - 1;
    const unsigned across = static_cast<unsigned>(lines.size()) * kLinePitch - 2;
    // A tenth of each side stays blank: the printers do not print to the
    // edge of every medium.
    const unsigned roomX = page.width - 2 * (page.width / 10);
    const unsigned roomY = page.height - 2 * (page.height / 10);
    const unsigned flat = std::min(roomX / along, roomY / across);
    const unsigned turned = std::min(roomY / along, roomX / across);
    const bool rotate = turned > flat;
    const unsigned scale = std::max(1U, rotate ? turned : flat);
    // The block's size on the page, centred.
    const unsigned blockX = (rotate ? across : along) * scale;
    const unsigned blockY = (rotate ? along : across) * scale;
    const unsigned x0 = page.width > blockX ? (page.width - blockX) / 2 : 0;
    const unsigned y0 = page.height > blockY ? (page.height - blockY) / 2 : 0;

    auto ink = [&](unsigned tx, unsigned ty) {
        // Turned, the text runs down the page with its top to the right.
        const unsigned px = rotate ? x0 + (across - 1 - ty) * scale : x0 + tx * scale;
        const unsigned py = rotate ? y0 + tx * scale : y0 + ty * scale;
        for (unsigned dy = 0; dy < scale && py + dy < page.height; ++dy) {
            for (unsigned dx = 0; dx < scale && px + dx < page.width; ++dx) {
                page.dots[static_cast<size_t>(py + dy) * page.width + px + dx] = 0;
            }
        }
    };
    for (size_t line = 0; line < lines.size(); ++line) {
        for (size_t i = 0; i < lines[line].size(); ++i) {
            const Glyph& g = glyphOf(lines[line][i]);
            for (unsigned row = 0; row < kGlyphHeight; ++row) {
                for (unsigned col = 0; col < kGlyphWidth; ++col) {
                    if ((g.rows[row] >> (kGlyphWidth - 1 - col)) & 1U) {
                        ink(static_cast<unsigned>(i) * kAdvance + col,
                            static_cast<unsigned>(line) * kLinePitch + row);
                    }
                }
            }
        }
    }
}

// Writes the page as an 8-bit gray PNG at the printer's resolution; false
// with `why` set.
bool writePng(const std::string& name, const GrayPage& page, int xdpi, int ydpi, std::string& why) {
    FILE* file = std::fopen(name.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports its errors by a long jump back here.
    if (file == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        why = "Cannot write the test page " + name;
        png_destroy_write_struct(&png, &info);
        if (file != nullptr) {
            std::fclose(file);
        }
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, page.width, page.height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    constexpr double kInchesPerMetre = 100 / 2.54;
    png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(xdpi * kInchesPerMetre)),
                 static_cast<png_uint_32>(std::lround(ydpi * kInchesPerMetre)),
                 PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (unsigned y = 0; y < page.height; ++y) {
        png_write_row(png, &page.dots[static_cast<size_t>(y) * page.width]);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(file) != 0) {
        why = "Cannot write the test page " + name;
        return false;
    }
    return true;
}

// Draws the label into a PNG file in the spool directory (PAPPL 1.3 prints
// a PWG raster file only when a client streams it); its name, or "" with
// `why` set.
std::string writeLabel(const pappl_media_col_t& media, int xdpi, int ydpi,
                       const std::vector<std::string>& lines, std::string& why) {
    GrayPage page;
    page.width = static_cast<unsigned>(std::lround(media.size_width * xdpi / 2540.0));
    page.height = static_cast<unsigned>(std::lround(media.size_length * ydpi / 2540.0));
    if (page.width == 0 || page.height == 0) {
        why = std::string("No size for ") + media.size_name;
        return {};
    }
    page.dots.assign(static_cast<size_t>(page.width) * page.height, 255);
    drawText(page, lines);

    std::string name = spoolDirectory() + "/testpage-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        why = "Cannot write the test page in " + spoolDirectory() + ": " + std::strerror(errno);
        return {};
    }
    close(fd);
    if (!writePng(name, page, xdpi, ydpi, why)) {
        unlink(name.c_str());
        return {};
    }
    return name;
}

}  // namespace

const char* testPageCallback(pappl_printer_t* printer, char* /*buffer*/, size_t /*bufsize*/) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    const pappl_media_col_t& media =
        data.media_ready[0].size_name[0] != '\0' ? data.media_ready[0] : data.media_default;
    const Model* model = findModelByDriver(papplPrinterGetDriverName(printer));
    const Paper* paper = model ? paperForPwg(*model, media.size_name) : nullptr;

    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
    const std::vector<std::string> lines = {papplPrinterGetName(printer),
                                            paper ? paper->text : media.size_name, date};

    std::string why;
    const std::string file = writeLabel(media, data.x_default, data.y_default, lines, why);
    if (file.empty()) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Test page: %s", why.c_str());
        return nullptr;
    }
    // A job of its own, so that it asks for the medium the label was drawn
    // for (a file handed back to PAPPL would print on the default medium).
    cups_option_t* options = nullptr;
    const int count = cupsAddOption("media", media.size_name, 0, &options);
    pappl_job_t* job = papplJobCreateWithFile(printer, "guest", "image/png", "Test Page", count,
                                              options, file.c_str());
    cupsFreeOptions(count, options);
    if (job == nullptr) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Test page: the job cannot be created");
        unlink(file.c_str());
        return nullptr;
    }
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Test page on %s is job %d", media.size_name,
                    papplJobGetID(job));
    return nullptr;
}

void identifyCallback(pappl_printer_t* printer, pappl_identify_actions_t /*actions*/,
                      const char* message) {
    const Model* model = findModelByDriver(papplPrinterGetDriverName(printer));
    // Feeding a blank label would waste one and could land inside another
    // job's labels: the app's log is the only display there is.
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO,
                    "Identify-Printer: the %s has no light, sound or display; nothing was sent "
                    "to it. Message: %s",
                    model ? model->name : "printer", message != nullptr ? message : "");
}

}  // namespace vlapp
