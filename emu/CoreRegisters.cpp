/*
 * Looks a register name up in one table by exact, case-sensitive match, and reads or writes the
 * core through the number found; the name check, the read and the write share that lookup, so they
 * accept the same names.
 */
#include "CoreRegisters.h"

namespace vostrel::emu {
namespace {

// One past r15, so it can't clash with a general register; the read and the write both test for it
// and go to the core's cpsr calls instead.
constexpr unsigned kStatusRegister = 16;  // not a number the core's reg() takes

struct CoreRegister {
    const char* name;
    unsigned number;  // kStatusRegister: cpsr
};

// Aliases repeat a number: "sp" and "r13" both give 13, so either name reaches the same register.
constexpr CoreRegister kCoreRegisters[] = {
    {"r0", 0}, {"r1", 1}, {"r2", 2}, {"r3", 3}, {"r4", 4}, {"r5", 5}, {"r6", 6}, {"r7", 7}, {"r8", 8},
    {"r9", 9}, {"r10", 10}, {"r11", 11}, {"r12", 12}, {"r13", 13}, {"r14", 14}, {"r15", 15},
    {"sp", 13}, {"lr", 14}, {"pc", 15}, {"cpsr", kStatusRegister},
};

const CoreRegister* find(std::string_view name) {
    for (const CoreRegister& core : kCoreRegisters)
        if (name == core.name) return &core;
    return nullptr;
}

}  // namespace

bool isCoreRegisterName(std::string_view name) { return find(name) != nullptr; }

std::optional<uint32_t> readCoreRegister(const Machine& machine, std::string_view name) {
    const CoreRegister* core = find(name);
    if (!core) return std::nullopt;
    return core->number == kStatusRegister ? machine.cpsr() : machine.reg(core->number);
}

bool writeCoreRegister(Machine& machine, std::string_view name, uint32_t value) {
    const CoreRegister* core = find(name);
    if (!core) return false;
    if (core->number == kStatusRegister) machine.setCpsr(value);
    else machine.setReg(core->number, value);
    return true;
}

}  // namespace vostrel::emu
