// OutputWatch.h - what a wait looks for in the UART output, checked as each
// byte completes, so that the run stops at the byte that completes a match
// rather than some time after it.
//
// Literal texts and regular expressions (SerialRegex, RE2's) are matched
// here; for any other kind of pattern the caller searches itself, and tells
// here only which bytes can end a match of it (a run stops at each of
// those, and the caller looks).
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "RegexWindow.h"
#include "SerialRegex.h"

namespace vostrel::drive {

class OutputWatch {
public:
    // A regular expression's match is looked for among the last kRegexWindow
    // bytes of the output as each byte comes, so a byte costs the same
    // however long the output has grown.
    static constexpr size_t kRegexWindow = kOutputWindow.bytes;

    // Stops once the output ends with `text` (not empty).
    void addLiteral(std::string text);
    // Stops once a match of `regex` within the last kRegexWindow bytes ends
    // with the newest byte.
    void addRegex(std::shared_ptr<const SerialRegex> regex);
    // Stops at every byte `byte` completed.
    void addStopByte(uint8_t byte) { stopBytes_.set(byte); }
    void stopAtEveryByte() { stopBytes_.set(); }

    bool empty() const { return literals_.empty() && regexes_.empty() && stopBytes_.none(); }
    // Whether the output, whose last byte has just completed, is to stop
    // the run.
    bool stopsAt(std::string_view output) const;
    // The first literal added that `output` ends with; nullptr if none.
    const std::string* literalEndingAt(std::string_view output) const;

private:
    std::vector<std::string> literals_;
    std::vector<std::shared_ptr<const SerialRegex>> regexes_;
    std::bitset<256> stopBytes_;
    std::bitset<256> literalEnds_;  // the last byte of some literal: a quick no for most bytes
};

}  // namespace vostrel::drive
