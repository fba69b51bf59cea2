/*
 * Masks control bytes in a copy; the unsigned cast keeps UTF-8 bytes unmasked.
 */
#include "job/message_text.h"

namespace vl {

std::string printable(std::string_view text) {
    std::string safe(text);
    for (char& c : safe) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return safe;
}

}  // namespace vl
