// Json.h - the little JSON the server writes: strings of raw bytes and
// numbers. Messages from the page are plain text commands (WebCommand.h),
// so nothing here parses JSON.
#pragma once

#include <string>
#include <string_view>

namespace vostrel::web {

// `bytes` as a JSON string, each byte one character (U+0000-U+00FF): UART
// output is bytes, not UTF-8, and reaches the terminal as sent.
void appendJsonString(std::string& out, std::string_view bytes);
// A number, or null when it is not finite (no reading yet).
void appendJsonNumber(std::string& out, double value);

}  // namespace vostrel::web
