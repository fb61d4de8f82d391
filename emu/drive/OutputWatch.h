// OutputWatch.h - what a wait looks for in the UART output, checked as each
// byte completes, so that the run stops at the byte that completes a match
// rather than some time after it.
//
// Literal texts are matched here, at no cost to the caller; a regular
// expression is the caller's to search, and tells here only which bytes can
// end a match of it (a run stops at each of those, and the caller looks).
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vostrel::drive {

class OutputWatch {
public:
    // Stops once the output ends with `text` (not empty).
    void addLiteral(std::string text);
    // Stops at every byte `byte` completed.
    void addStopByte(uint8_t byte) { stopBytes_.set(byte); }
    void stopAtEveryByte() { stopBytes_.set(); }

    bool empty() const { return literals_.empty() && stopBytes_.none(); }
    // Whether the output, whose last byte has just completed, is to stop
    // the run.
    bool stopsAt(std::string_view output) const;

private:
    std::vector<std::string> literals_;
    std::bitset<256> stopBytes_;
    std::bitset<256> literalEnds_;  // the last byte of some literal: a quick no for most bytes
};

}  // namespace vostrel::drive
