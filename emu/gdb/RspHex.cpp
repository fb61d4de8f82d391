// RspHex.cpp - hex numbers and byte strings of the remote protocol.
#include "RspHex.h"

namespace vostrel::gdb {

namespace {
// Indexed by a value from 0 to 15, so callers mask or shift down to one nibble first.
constexpr char kDigits[] = "0123456789abcdef";
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<uint32_t> parseHex32(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit = hexDigitValue(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<uint64_t>(digit);
        // Checked after each digit, so value is below 2^32 before the next multiply and 64 bits
        // cannot wrap, however long the text. "100000000" fails on its ninth digit, while extra
        // leading zeros pass.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text) {
    // Empty text is even too: it yields an empty vector, not nullopt.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hexDigitValue(text[i]);
        int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<uint32_t> parseHexWordLe(std::string_view text) {
    // Exactly eight digits guarantee the four bytes that the loop below indexes.
    if (text.size() != 8) return std::nullopt;
    auto bytes = parseHexBytes(text);
    if (!bytes) return std::nullopt;
    uint32_t value = 0;
    // Byte i lands at bit 8 * i: "78563412" gives 0x12345678, and appendHexWordLe turns that back
    // into the same text.
    for (size_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>((*bytes)[i]) << (8 * i);
    return value;
}

void appendHexByte(std::string& out, uint8_t value) {
    out.push_back(kDigits[value >> 4]);
    out.push_back(kDigits[value & 0xF]);
}

void appendHexWordLe(std::string& out, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) appendHexByte(out, static_cast<uint8_t>(value >> (8 * i)));
}

void appendHexBytes(std::string& out, std::span<const uint8_t> bytes) {
    out.reserve(out.size() + 2 * bytes.size());
    for (uint8_t b : bytes) appendHexByte(out, b);
}

std::string hexNumber(uint32_t value) {
    std::string text;
    // The body runs before the test so that zero gives "0" rather than an empty string. Digits
    // come out lowest first, hence the insertion at the front.
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

}  // namespace vostrel::gdb
