// RspHex.h - the hex numbers and hex byte strings of GDB's remote protocol.
// Every parser here rejects what it cannot represent (no digits, a non-hex
// character, more than 32 bits) instead of guessing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::gdb {

// -1 for a character that is not a hex digit (either case).
int hexDigitValue(char c);

// One or more hex digits, leading zeros allowed, value below 2^32.
std::optional<uint32_t> parseHex32(std::string_view text);

// An even number of hex digits, two per byte.
std::optional<std::vector<uint8_t>> parseHexBytes(std::string_view text);

// A 32-bit register as the target stores it: 8 hex digits, least
// significant byte first (the core is little-endian).
std::optional<uint32_t> parseHexWordLe(std::string_view text);
void appendHexWordLe(std::string& out, uint32_t value);

void appendHexBytes(std::string& out, std::span<const uint8_t> bytes);
void appendHexByte(std::string& out, uint8_t value);
// Shortest lower-case hex form, as in "watch:40010".
std::string hexNumber(uint32_t value);

}  // namespace vostrel::gdb
