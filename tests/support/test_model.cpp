/*
 * Builds the text of a model description and of a matching PPD from small test values. Paper
 * presets become binary records through paperRecord, which PrinterInfoXml stores as base64 data.
 * Its setters append to one body and return the object, so calls chain and keep their order;
 * text() then wraps the body in the property list's header and footer. TestPpd fills a fixed
 * template from its fields instead.
 */
#include "support/test_model.h"

#include <cstdio>

namespace vltest {

namespace {

// Appends the low byte first, whatever the host order: 0x0140 becomes 40 01.
void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

// Turns each three bytes into four digits of six bits. The bytes of "T16" (54 31 36 in hex) form
// 0x543136, which splits into 21, 3, 4 and 54 and gives "VDE2".
std::string base64(const std::string& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Adding to i, rather than subtracting from the size, avoids unsigned wrap-around for inputs
    // shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Plain char may be signed; without the casts a byte of 0x80 or more would spread sign
        // bits over its neighbours.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One byte is left, so its 8 bits are padded to 12: 0x0A gives "Cg==". A 61-byte record ends
    // here, after 20 full groups, and takes 84 characters.
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes are left; their 16 bits are padded to 18 and fill three digits.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace

// The order of the appends is the layout: 32 name bytes, then 29 more, 61 in total. Adding,
// dropping or resizing a field shifts everything behind it.
std::string paperRecord(const TestPaper& paper) {
    std::string out(32, '\0');
    // Both counts are at most 31, so as many bytes go in as come out and the field stays 32 long
    // with a final zero. "T16" is followed by 29 zeros.
    out.replace(0, std::min<std::size_t>(paper.name.size(), 31), paper.name, 0, 31);
    out += static_cast<char>(paper.mediaType);
    put16(out, paper.paperWidth);
    put16(out, paper.paperLength);
    put16(out, paper.printWidth);
    put16(out, paper.labelLines);
    put16(out, paper.pieceCount);
    out += std::string(8, '\0');
    put16(out, paper.imageOffset);
    put16(out, paper.lineBytes);
    out += static_cast<char>(paper.mediaWidthMm);
    out += static_cast<char>(paper.mediaLengthMm);
    out += std::string(2, '\0');
    put16(out, paper.feedMargin);
    return out;
}

// The base of the other two presets, so a change here reaches them too unless they override the
// field. Fields not set keep the TestPaper defaults.
TestPaper paperT16() {
    TestPaper p;
    p.name = "T16";
    p.mediaType = 10;
    p.paperWidth = 16;
    p.printWidth = 16;
    p.imageOffset = 8;
    p.lineBytes = 4;
    p.mediaWidthMm = 6;
    return p;
}

// Keeps the width of 16, image offset 8 and 4 line bytes, but gives both length fields 10 and a
// different media type.
TestPaper paperL16() {
    TestPaper p = paperT16();
    p.name = "L16";
    p.mediaType = 11;
    p.paperLength = 10;
    p.labelLines = 10;
    p.mediaLengthMm = 4;
    return p;
}

// Doubles both widths and the millimetre width and sets two pieces; the media type, image offset
// and line bytes stay as in T16.
TestPaper paperW32() {
    TestPaper p = paperT16();
    p.name = "W32";
    p.paperWidth = 32;
    p.printWidth = 32;
    p.pieceCount = 2;
    p.mediaWidthMm = 12;
    return p;
}

// Keys go in unescaped, so they must not contain XML markup characters. Repeating a key adds a
// second entry instead of replacing the first.
PrinterInfoXml& PrinterInfoXml::integer(const std::string& key, long long value) {
    body_ += "<key>" + key + "</key><integer>" + std::to_string(value) + "</integer>\n";
    return *this;
}

PrinterInfoXml& PrinterInfoXml::boolean(const std::string& key, bool value) {
    body_ += "<key>" + key + "</key>" + (value ? "<true/>" : "<false/>") + "\n";
    return *this;
}

// Base64 lets the bytes hold any value, zeros included.
PrinterInfoXml& PrinterInfoXml::data(const std::string& key, const std::string& bytes) {
    body_ += "<key>" + key + "</key><data>" + base64(bytes) + "</data>\n";
    return *this;
}

// The values are not escaped either; an empty list gives an empty array.
PrinterInfoXml& PrinterInfoXml::strings(const std::string& key,
                                        const std::vector<std::string>& values) {
    body_ += "<key>" + key + "</key><array>";
    for (const std::string& v : values) {
        body_ += "<string>" + v + "</string>";
    }
    body_ += "</array>\n";
    return *this;
}

// Each paper becomes a data element of its own, in the order given.
PrinterInfoXml& PrinterInfoXml::papers(const std::vector<TestPaper>& papers) {
    body_ += "<key>Papers</key><array>\n";
    for (const TestPaper& p : papers) {
        body_ += "<data>" + base64(paperRecord(p)) + "</data>\n";
    }
    body_ += "</array>\n";
    return *this;
}

// Leaves the body unchanged, so more entries can be added and the text taken again.
std::string PrinterInfoXml::text() const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           body_ + "</dict>\n</plist>\n";
}

// The default resolution is also the only choice listed, so the two cannot disagree. The default
// page size is not checked against sizes; the caller has to keep them matched.
std::string TestPpd::text() const {
    std::string out =
        "*PPD-Adobe: \"4.3\"\n"
        "*FormatVersion: \"4.3\"\n"
        "*FileVersion: \"1.0\"\n"
        "*LanguageVersion: English\n"
        "*LanguageEncoding: ISOLatin1\n"
        "*PCFileName: \"TEST.PPD\"\n"
        "*Manufacturer: \"Velmora\"\n"
        "*Product: \"(Test)\"\n"
        "*ModelName: \"" +
        modelName +
        "\"\n"
        "*ShortNickName: \"" +
        modelName +
        "\"\n"
        "*NickName: \"" +
        modelName +
        "\"\n"
        "*PSVersion: \"(3010.000) 0\"\n"
        "*ColorDevice: False\n"
        "*DefaultColorSpace: Gray\n"
        "*cupsVersion: 2.4\n"
        "*cupsFilter2: \"application/vnd.cups-raster application/vnd.velmora 0 rastertovelmora\"\n"
        "*OpenUI *Resolution/Resolution: PickOne\n"
        "*DefaultResolution: " +
        defaultResolution +
        "\n"
        "*Resolution " +
        defaultResolution +
        ": \"\"\n"
        "*CloseUI: *Resolution\n"
        "*OpenUI *PageSize/Media Size: PickOne\n"
        "*DefaultPageSize: " +
        defaultPageSize + "\n";
    // Holds one formatted line; snprintf cuts a longer one, newline included, so size names must
    // stay well below this.
    char line[256];
    for (const auto& [name, size] : sizes) {
        // %g drops trailing zeros and keeps six significant digits: 17.0 prints as 17 and 17.5 as
        // 17.5.
        std::snprintf(line, sizeof line, "*PageSize %s: \"<</PageSize[%g %g]>>setpagedevice\"\n",
                      name.c_str(), size.first, size.second);
        out += line;
    }
    out += "*CloseUI: *PageSize\n";
    // The imageable area starts at 0 0 and reuses the paper dimensions, so these pages have no
    // margins.
    for (const auto& [name, size] : sizes) {
        std::snprintf(line, sizeof line, "*PaperDimension %s: \"%g %g\"\n", name.c_str(),
                      size.first, size.second);
        out += line;
        std::snprintf(line, sizeof line, "*ImageableArea %s: \"0 0 %g %g\"\n", name.c_str(),
                      size.first, size.second);
        out += line;
    }
    // Extra lines go in as given after both option groups, so they can add whole groups of their
    // own.
    for (const std::string& e : extra) {
        out += e + "\n";
    }
    return out;
}

}  // namespace vltest
