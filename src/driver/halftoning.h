// How a job's pages are halftoned, worked out from its settings: shared by
// the page set-up, which reports it, and the page build, which uses it.
#pragma once

#include <cstdint>

#include "imaging/dither.h"

struct JobContext;
struct JobInfomation;

namespace vl {

// Tone-table kinds of error diffusion: none, FQ (double resolution),
// quality, standard.
inline constexpr std::uint32_t kToneNone = 0;
inline constexpr std::uint32_t kToneFq = 1;
inline constexpr std::uint32_t kToneQuality = 2;
inline constexpr std::uint32_t kToneStandard = 3;

// How the job's pages are halftoned: the method of the halftone setting
// (error diffusion without one), and the tone table that the resolution
// mode and the quality setting choose (its bytes null when the model has
// none, or none that maps every gray value: the built-in table is used).
struct Halftoning {
    std::int16_t method = kDitherDiffusion;
    std::uint32_t toneKind = kToneNone;
    const std::uint8_t* toneTable = nullptr;
};
Halftoning halftoningOf(const JobContext* jobCxt, const JobInfomation& jobInfo);

}  // namespace vl
