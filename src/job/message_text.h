// Text from the job (option values, page size names, file names) on its way
// into a message for the printing system.
#pragma once

#include <string>
#include <string_view>

namespace vl {

// `text` with every control character (below 0x20, and 0x7F) replaced by
// '?': a newline in a job's option must not start a line of its own on
// standard error, where cupsd obeys lines such as "PPD:" or "ATTR:".
std::string printable(std::string_view text);

}  // namespace vl
