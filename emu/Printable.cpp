/*
 * Copies printable ASCII and well-formed UTF-8 through unchanged and turns each remaining byte
 * into an escape. printable() walks the text once; from 0x80 up it asks utf8Length how many bytes
 * to copy whole, and 0 sends that byte to escape(). A backslash in the input is copied undoubled,
 * so the result is for reading, not for decoding back.
 */
#include "Printable.h"

#include <cstdint>
#include <cstdio>

namespace vostrel::emu {
namespace {

void escape(std::string& out, unsigned char byte) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out += text;
}

// The length of the UTF-8 sequence that starts at text[i], if it is a
// whole, shortest-form one for a code point that is no C1 control; else 0.
size_t utf8Length(std::string_view text, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = b(0);
    size_t length = 0;
    uint32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, point = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, point = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, point = lead & 0x07;
    else return 0;
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        point = point << 6 | (b(k) & 0x3F);
    }
    // Indexed by length, the smallest code point that needs that many bytes: E0 80 AF decodes to
    // 0x2F, below 0x800, and is refused.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    if (point <= 0x9F) return 0;  // C1 controls
    return length;
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(static_cast<char>(byte));
            ++i;
        } else if (const size_t length = byte >= 0x80 ? utf8Length(text, i) : 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // Only one byte is consumed, so a good byte after a broken lead survives: C3 41 gives
            // \xC3 and then A.
            escape(out, byte);
            ++i;
        }
    }
    return out;
}

}  // namespace vostrel::emu
