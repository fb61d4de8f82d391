// Profile.h - where a run's instructions went: the cost of each function
// and source line, and the calls between functions with their inclusive
// costs, written in callgrind's format (callgrind_annotate, KCachegrind).
// Events: Ir, instructions retired (the core spends a cycle on one whose
// condition failed, so those count); Cycles, the core's clock cycles; Ex,
// instructions executed, those whose condition passed: a line that never
// ran has Ex 0, whatever its Ir.
//
// A function is an ELF function symbol with a size (the DWARF name where
// one starts at the same address); code outside every such symbol belongs
// to the label before it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "DebugInfo.h"
#include "ElfImage.h"
#include "ExecutionRecorder.h"

namespace vostrel::emu::coverage {

struct FunctionCost {
    std::string name;  // demangled
    uint32_t address;
    Cost self;
};

class Profile {
public:
    Profile(const ElfImage& image, const DebugInfo& debug, const ExecutionCounts& counts);

    // The functions that ran, most instructions first.
    const std::vector<FunctionCost>& functions() const { return byCost_; }
    const Cost& total() const { return counts_.total; }

    void writeCallgrind(std::ostream& out, const std::string& command) const;
    // "profile  the five functions with the most instructions:" and one line each.
    std::string summary(size_t count = 5) const;

private:
    struct Function {
        std::string name;
        uint32_t low, high;
    };
    size_t functionAt(uint32_t address) const;  // index into functions_
    std::string fileOf(uint32_t address, uint32_t& line) const;

    const DebugInfo& debug_;
    const ExecutionCounts& counts_;
    std::vector<Function> functions_;  // sorted, not overlapping
    std::vector<FunctionCost> byCost_;
};

}  // namespace vostrel::emu::coverage
