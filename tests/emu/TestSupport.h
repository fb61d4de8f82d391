// TestSupport.h - the test programs assembled for these tests, and a fake
// register window that records what the core does with it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ElfImage.h"
#include "Peripherals.h"

namespace vostrel::emu::test {

inline std::string programPath(const std::string& name) {
    return std::string(VOSTREL_TEST_PROGRAMS) + "/" + name + ".elf";
}
inline ElfImage program(const std::string& name) { return ElfImage::fromFile(programPath(name)); }

struct Access {
    uint32_t address;
    unsigned width;
    bool write;
    uint32_t value;
    Cycles when;
    bool operator==(const Access&) const = default;
};

// Reads return `values[address]` (0 if absent) or what `reader` says.
class FakePeripherals final : public Peripherals {
public:
    uint32_t read(uint32_t address, unsigned width, Cycles when) override {
        const uint32_t value = reader ? reader(address, when) : values[address];
        accesses.push_back({address, width, false, value, when});
        return value;
    }
    void write(uint32_t address, unsigned width, uint32_t value, Cycles when) override {
        accesses.push_back({address, width, true, value, when});
    }
    Cycles nextChangeOf(uint32_t address) const override { return changes ? changes(address) : kNever; }

    std::map<uint32_t, uint32_t> values;
    std::function<uint32_t(uint32_t address, Cycles when)> reader;
    std::function<Cycles(uint32_t address)> changes;
    std::vector<Access> accesses;
};

}  // namespace vostrel::emu::test
