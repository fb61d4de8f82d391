// UnreadOutput.h - what the UART sent that no wait-serial step of a scenario
// has taken yet, and the search of a wait-serial in it.
//
// A text may span lines. A regex is searched in the line the output is on
// (from after the previous line feed and the carriage returns right after
// it), at most the last kRegexWindow bytes up to the newest one, so that a
// byte costs the same however long the line has grown (RegexWindow's
// kLineWindow); ^ is the start of a line, where the line is still whole.
//
// The bytes themselves are a UartCapture's, the store every reader of the
// UART's output uses; here are only the positions in it and the lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "RegexWindow.h"
#include "SerialRegex.h"
#include "UartCapture.h"

namespace vostrel::drive {

class UnreadOutput {
public:
    static constexpr RegexWindow kRegexWindow = kLineWindow;
    // Output kept at most: beyond it the oldest goes, taken or not.
    static constexpr size_t kLimit = size_t{64} * 1024;

    void keep(uint8_t byte);

    // Whether the newest byte completes `text` (or a match of `regex`)
    // after what earlier waits took; if so, taken up to that byte.
    bool takeText(const std::string& text);
    bool takeRegex(const SerialRegex& regex);
    // The same, when a wait starts, for the output kept before it: taken up
    // to the first byte at which it would have matched as the bytes came.
    bool takeEarlierText(const std::string& text);
    bool takeEarlierRegex(const SerialRegex& regex);

    // Since the last take (or the start): how many bytes came, and those of
    // them still kept.
    uint64_t sentSinceTaken() const { return sinceTaken_; }
    std::string_view untaken() const { return bytes().substr(taken_); }
    bool anyTaken() const { return anyTaken_; }

private:
    std::string_view bytes() const { return store_.unread(); }
    bool regexEndsAt(const SerialRegex& regex, size_t line, size_t end) const;
    bool afterFeedBefore(size_t at) const;
    size_t lineStartOf(size_t at) const;
    void takeTo(size_t end);
    void drop(size_t count, bool cut);

    // From the start of the line that holds the first untaken byte (or
    // as much of it as the limit leaves) to the newest byte. What goes, goes
    // here (drop), never by the store's own limit, which is beyond this one.
    UartCapture store_{2 * kLimit};
    size_t taken_ = 0;      // the first byte no wait has taken
    size_t keepFrom_ = 0;   // the start of its line: what comes before is dropped
    size_t lineStart_ = 0;  // where the newest byte's line starts
    bool afterFeed_ = false;       // the newest byte is a feed or a carriage return after one
    bool startAfterFeed_ = false;  // the same for the byte before bytes_
    bool lineCut_ = false;         // bytes_ starts within a line
    uint64_t sinceTaken_ = 0;
    bool anyTaken_ = false;
};

}  // namespace vostrel::drive
