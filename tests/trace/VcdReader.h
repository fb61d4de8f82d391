// VcdReader.h - reads a VCD back for the tests: the declarations, every
// value change and every time stamp, with no knowledge of the writer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vostrel::trace::test {

struct VcdChange {
    uint64_t time;
    std::string value;  // as written: "1", "b0110", "r0.25", "x", ...
    bool operator==(const VcdChange&) const = default;
};

struct VcdVar {
    std::string type;  // wire, reg, real, event
    unsigned width = 0;
    std::string code;
    std::vector<VcdChange> changes;  // $dumpvars first, at time 0
};

struct Vcd {
    std::string timescale;  // "10 fs"
    std::vector<std::string> comments;
    std::map<std::string, VcdVar> vars;  // by full name: "board.adc.adc0_in"
    std::vector<uint64_t> stamps;        // every #time, in file order
    std::vector<std::string> problems;   // anything a strict reader rejects

    const VcdVar& var(const std::string& name) const;
    // The value in force at `time` (the last change at or before it).
    std::optional<std::string> valueAt(const std::string& name, uint64_t time) const;
    // A vector's bits, nullopt while unknown; a real's value.
    std::optional<uint64_t> bitsAt(const std::string& name, uint64_t time) const;
    double realAt(const std::string& name, uint64_t time) const;
};

Vcd parseVcd(const std::string& text);
Vcd readVcdFile(const std::string& path);

// The value of a change: bits of "b0110"/"1"/"0" (nullopt for x or z),
// a real's number.
std::optional<uint64_t> bitsOf(const std::string& value);
double realOf(const std::string& value);

}  // namespace vostrel::trace::test
