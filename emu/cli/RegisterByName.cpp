#include "RegisterByName.h"

#include "RegisterNames.h"

namespace vostrel::emu {
namespace {

struct CoreRegister {
    const char* name;
    unsigned number;  // 16: the status register
};
constexpr unsigned kStatusRegister = 16;
constexpr CoreRegister kCoreRegisters[] = {
    {"r0", 0}, {"r1", 1}, {"r2", 2}, {"r3", 3}, {"r4", 4}, {"r5", 5}, {"r6", 6}, {"r7", 7}, {"r8", 8},
    {"r9", 9}, {"r10", 10}, {"r11", 11}, {"r12", 12}, {"r13", 13}, {"r14", 14}, {"r15", 15},
    {"sp", 13}, {"lr", 14}, {"pc", 15}, {"cpsr", kStatusRegister},
};

}  // namespace

bool isRegisterName(std::string_view name) {
    for (const board::RegisterEntry& entry : board::registerTable())
        if (name == entry.name) return true;
    for (const CoreRegister& core : kCoreRegisters)
        if (name == core.name) return true;
    return false;
}

std::optional<uint32_t> registerByName(const BoardRun& run, std::string_view name) {
    for (const board::RegisterEntry& entry : board::registerTable())
        if (name == entry.name) return run.board().peek(entry.address);
    for (const CoreRegister& core : kCoreRegisters)
        if (name == core.name)
            return core.number == kStatusRegister ? run.machine().cpsr() : run.machine().reg(core.number);
    return std::nullopt;
}

}  // namespace vostrel::emu
