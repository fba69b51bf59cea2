// Brightness and contrast correction of 8-bit gray raster lines through
// lookup tables. Gray values are ink amounts: 0 no ink, 255 full ink.
#pragma once

#include <array>
#include <cstdint>

// One 256-entry table per effect number: 0 brightness, 1-3 proportional gain,
// 4 contrast, 5-7 weight tables. Filled by setEffect during job set-up, read
// only afterwards; zero until then.
extern std::array<std::array<std::uint8_t, 256>, 8> tblColorLevel;

// Recomputes the table of `effect` from `value`. An effect number above 7
// (negative numbers count as large) changes nothing. Returns 0.
std::int32_t setEffect(std::int16_t effect, std::int16_t value);

// Corrects the first `count` gray values of `line` in place: through table 0
// when `brightness` is not 0 (values 0 and 255 are left alone), then through
// table 4 when `contrast` is not 0. Only whether each setting is 0 matters.
// A count of 0 or less, or a missing line, changes nothing. Returns 0.
std::int32_t effectGray(std::uint8_t* line, std::int16_t count, std::int16_t brightness,
                        std::int16_t contrast);
