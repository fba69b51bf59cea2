// Printer models made up for tests: a printerInfo.xml and a PPD written from
// a few lines of test code, so that every value a test depends on is in the
// test itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace vltest {

// One paper record of the "Papers" table (61 bytes, little-endian).
struct TestPaper {
    std::string name;
    std::uint8_t mediaType = 10;
    std::uint16_t paperWidth = 0;
    std::uint16_t paperLength = 0;
    std::uint16_t printWidth = 0;
    std::uint16_t labelLines = 0;
    std::uint16_t pieceCount = 1;
    std::uint16_t imageOffset = 0;
    std::uint16_t lineBytes = 0;
    std::uint8_t mediaWidthMm = 0;
    std::uint8_t mediaLengthMm = 0;
    std::uint16_t feedMargin = 0;
};
std::string paperRecord(const TestPaper& paper);

// The papers of the made-up models, 72 dpi, four-byte raster lines.
TestPaper paperT16();  // 16-dot continuous tape, image from dot 8
TestPaper paperL16();  // 16 x 10 die-cut label
TestPaper paperW32();  // 32 dots printed as two 16-dot pieces

// A printerInfo.xml property list, key by key.
class PrinterInfoXml {
  public:
    PrinterInfoXml& integer(const std::string& key, long long value);
    PrinterInfoXml& boolean(const std::string& key, bool value);
    PrinterInfoXml& data(const std::string& key, const std::string& bytes);
    PrinterInfoXml& strings(const std::string& key, const std::vector<std::string>& values);
    PrinterInfoXml& papers(const std::vector<TestPaper>& papers);
    std::string text() const;

  private:
    std::string body_;
};

// A PPD with the attributes the filter reads.
struct TestPpd {
    std::string modelName = "Velmora RV-TEST";
    std::string defaultResolution = "72x72dpi";
    // Page sizes: name, width and length in points.
    std::vector<std::pair<std::string, std::pair<double, double>>> sizes;
    std::string defaultPageSize;
    // Further lines, written as they are ("*VlMinTapeLength: \"20\"").
    std::vector<std::string> extra;
    std::string text() const;
};

}  // namespace vltest
