// Paper records as a model's "Papers" list holds them, built from a
// PaperInfo for the tests of the code that decodes them.
#pragma once

#include <array>
#include <cstdint>

#include "job/job_infomation.h"

// The 61 record bytes of `paper`, little-endian: the inverse of
// decodePaperInfo (the 33rd name byte is not part of the record).
std::array<std::uint8_t, kPaperInfoSize> encodePaperInfo(const PaperInfo& paper);
