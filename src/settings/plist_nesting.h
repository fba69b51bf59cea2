// How deeply the containers (dictionaries and arrays) of a property list are
// nested, and how many values it makes, told from its bytes before any parser
// sees them. libplist builds and frees its trees recursively: a list nested a
// hundred thousand levels deep would exhaust the stack. And it copies a value
// of a binary list wherever it is referred to: fifty levels of arrays that
// each refer twice to the next make 2^50 values. Such lists are refused
// first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vl {

// Deepest container nesting the filter hands to the property-list parser.
// The printer information nests two levels, the editor's print settings a
// handful.
inline constexpr std::size_t kMaxPlistNesting = 64;
// Most values a binary list may make once its references are copied out:
// about what the largest XML list the filter reads can hold.
inline constexpr std::uint64_t kMaxPlistValues = std::uint64_t{1} << 21;

struct PlistShape {
    // Deepest container nesting: 1 for a root dictionary of plain values. The
    // count stops at the limit asked for, plus 1.
    std::size_t nesting = 0;
    // Values a binary list makes, stopping at kMaxPlistValues + 1; 0 for XML,
    // whose text holds every value it makes.
    std::uint64_t values = 0;
};

// The shape of an XML or binary ("bplist00") property list, counting nesting
// up to `nestingLimit` + 1 (a limit below 65535). None for a binary list
// whose object table cannot be followed (out-of-range offsets or references,
// a container that holds itself): no parser builds a tree from it.
std::optional<PlistShape> plistShape(std::span<const std::uint8_t> bytes, std::size_t nestingLimit);

}  // namespace vl
