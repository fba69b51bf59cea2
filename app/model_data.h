// The records of the model table (model_table.h, written at build time by
// app/models.py from the data the bundles and PPDs are made from).
#pragma once

#include <span>

namespace vlapp {

struct Resolution {
    int x = 0;
    int y = 0;
    bool isDefault = false;
};

// A PPD page size: its name and text, its size in points as the PPD has it,
// whether it is a die-cut label (else a length of tape or roll), and the
// medium the printer must hold for it as its status replies tell it (type,
// width and label length in mm: a 124 mm banner prints on the 62 mm roll).
struct Paper {
    const char* ppdName;
    const char* text;
    double widthPt;
    double lengthPt;
    bool dieCut;
    bool isDefault;
    int mediaType;
    int mediaWidthMm;
    int mediaLengthMm;
};

// A PPD option of the model: its default choice, its choices (separated by
// spaces), and its bounds for numeric values ("" when it has none).
struct PpdOption {
    const char* name;
    const char* defaultChoice;
    const char* choices;
    const char* min;
    const char* max;
};

struct Model {
    const char* name;      // "RV-316K"
    const char* driver;    // PAPPL driver name
    const char* ppdFile;   // the shipped PPD's file name
    const char* deviceId;  // IEEE-1284 device ID the model answers with
    const char* series;    // status codes the printer reports
    const char* modelCode;
    std::span<const Resolution> resolutions;
    std::span<const Paper> papers;
    std::span<const PpdOption> options;
};

}  // namespace vlapp
