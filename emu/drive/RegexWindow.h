// RegexWindow.h - how far back a wait for a regular expression in the UART
// output looks, the one check every such wait makes as each byte comes: a
// match must end with the newest byte and start within the window, so
// that a byte costs the same however long the output has grown.
//
// Its callers differ only in the window: a driven board's waits (Python)
// look through the newest 4 KiB of the output, a scenario's wait-serial
// through at most the last 1 KiB of the line the output is on.
#pragma once

#include <cstddef>
#include <string_view>

#include "SerialRegex.h"

namespace vostrel::drive {

struct RegexWindow {
    size_t bytes;  // a match starts at most this many bytes before the end
};

inline constexpr RegexWindow kOutputWindow{4096};  // a driven board's waits
inline constexpr RegexWindow kLineWindow{1024};    // a scenario's wait-serial, within its line

// Whether a match of `regex` ends at the end of `text`, starting at
// `from` or later and within `window`. ^ matches at the start of `text`,
// unless `startCut` says that its start is not where the output's (or the
// line's) start was: then no match starts at its first byte.
inline bool endsWithinWindow(const SerialRegex& regex, std::string_view text, size_t from, RegexWindow window,
                             bool startCut = false) {
    if (text.size() > window.bytes && from < text.size() - window.bytes) from = text.size() - window.bytes;
    if (startCut && from < 1) from = 1;
    if (from > text.size()) return false;
    return regex.endsAt(text, from);
}

}  // namespace vostrel::drive
