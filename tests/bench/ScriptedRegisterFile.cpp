/*
 * Decides what a simulated register returns and records each access to it. A read asks a callback
 * first, then a non-empty script, then the stored value; a write updates stored value, count and
 * trace before running its callback. State is keyed by exact address, so a byte written at one
 * address does not show in a read of its neighbour. Writing a scripted register neither drops nor
 * advances the script.
 */
#include "ScriptedRegisterFile.h"

#include <iomanip>
#include <utility>

namespace vostrel::test {

// An 8-bit write of 0xA to address 0x10 prints as "W8 0x00000010 <- 0x0A".
void PrintTo(const Access& access, std::ostream* os) {
    const bool read = access.dir == Access::Dir::Read;
    *os << (read ? "R" : "W") << access.width * 8 << " 0x" << std::hex << std::uppercase
        << std::setw(8) << std::setfill('0') << access.address << (read ? " -> 0x" : " <- 0x")
        << std::setw(access.width * 2) << access.value << std::dec;
}

void ScriptedRegisterFile::set(uint32_t address, uint32_t value) { values_[address] = value; }

void ScriptedRegisterFile::sequence(uint32_t address, std::vector<uint32_t> values) {
    sequences_[address] = Sequence{std::move(values), 0};
}

void ScriptedRegisterFile::onRead(uint32_t address, ReadFn fn) { readFns_[address] = std::move(fn); }

void ScriptedRegisterFile::onWrite(uint32_t address, WriteFn fn) { writeFns_[address] = std::move(fn); }

uint32_t ScriptedRegisterFile::value(uint32_t address) const {
    auto it = values_.find(address);
    return it == values_.end() ? 0 : it->second;
}

unsigned ScriptedRegisterFile::writes(uint32_t address) const {
    auto it = writeCounts_.find(address);
    return it == writeCounts_.end() ? 0 : it->second;
}

Trace ScriptedRegisterFile::traceOf(uint32_t address) const {
    Trace out;
    for (const Access& a : trace_)
        if (a.address == address) out.push_back(a);
    return out;
}

uint32_t ScriptedRegisterFile::read(uint32_t address, unsigned width) {
    uint32_t result;
    if (auto fn = readFns_.find(address); fn != readFns_.end()) {
        result = fn->second();
    } else if (auto seq = sequences_.find(address); seq != sequences_.end() && !seq->second.values.empty()) {
        Sequence& s = seq->second;
        result = s.values[s.next];
        // Stops at the last index, so {1, 2} reads as 1, 2, 2.
        if (s.next + 1 < s.values.size()) ++s.next;
    } else {
        result = value(address);
    }
    // A 4-byte access skips the mask, because shifting a 32-bit value by 32 is undefined.
    if (width < 4) result &= (1u << (width * 8)) - 1;
    trace_.push_back({Access::Dir::Read, width, address, result});
    return result;
}

void ScriptedRegisterFile::write(uint32_t address, unsigned width, uint32_t value) {
    if (width < 4) {
        const uint32_t mask = (1u << (width * 8)) - 1;
        value &= mask;
        // Bytes above the access survive: 0xAB written as one byte over 0x12345678 gives
        // 0x123456AB.
        values_[address] = (this->value(address) & ~mask) | value;
    } else {
        values_[address] = value;
    }
    ++writeCounts_[address];
    trace_.push_back({Access::Dir::Write, width, address, value});
    // Runs last, so fn finds this write in value(), writes() and the trace, and a throw leaves it
    // recorded.
    if (auto fn = writeFns_.find(address); fn != writeFns_.end()) fn->second(value);
}

} // namespace vostrel::test
