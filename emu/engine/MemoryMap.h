// MemoryMap.h - what the emulated chip's address space holds, and how fast
// its core runs. Everything outside these regions aborts.
#pragma once

#include <cstdint>

namespace vostrel::emu {

// Flash: 64 KiB from 0x80000. The core also sees it from address 0, which is
// where it fetches its exception vectors; the firmware writes no remap
// register, so the alias stays for the whole run. The core cannot store into
// flash: a store there aborts like one outside memory.
constexpr uint32_t kFlashBase = 0x80000;
constexpr uint32_t kFlashSize = 64 * 1024;
constexpr uint32_t kFlashAliasBase = 0x0;
constexpr uint8_t kErasedFlashByte = 0xFF;

// SRAM: 4 KiB from 0x40000. The image uses 0x40000-0x40283 (stacks and 4
// bytes of zero-initialised data); the rest is free. Below 0x40000 lies
// nothing, so a system stack that overflows aborts at its first push there.
constexpr uint32_t kSramBase = 0x40000;
constexpr uint32_t kSramSize = 4 * 1024;

// The register window: the top 64 KiB, served by the board's peripherals.
constexpr uint32_t kRegisterWindowBase = 0xFFFF0000;
constexpr uint32_t kRegisterWindowSize = 0x10000;

// Until the firmware overwrites it, SRAM holds this word everywhere, so
// that the deepest stack use can be found afterwards.
constexpr uint32_t kSramFillPattern = 0xDEADBEEF;

// The system stack when the image does not name its bounds.
constexpr uint32_t kDefaultSystemStackBase = 0x40000;
constexpr uint32_t kDefaultSystemStackLimit = 0x40200;

// Virtual time: every instruction takes the same number of clock cycles of
// the 10.24 MHz core clock. Two is the ARM7TDMI's mean for code like this
// firmware's (one cycle for most data processing, three for loads and
// taken branches, two for stores, plus flash wait states), which makes
// the core 5.12 million instructions per second at full clock. POWCON1's
// clock division slows the core down by its power of two.
constexpr uint32_t kCyclesPerInstruction = 2;

constexpr bool inFlash(uint32_t address, uint32_t size = 1) {
    return address >= kFlashBase && size <= kFlashSize && address - kFlashBase <= kFlashSize - size;
}
constexpr bool inSram(uint32_t address, uint32_t size = 1) {
    return address >= kSramBase && size <= kSramSize && address - kSramBase <= kSramSize - size;
}
constexpr bool inFlashAlias(uint32_t address, uint32_t size = 1) {
    return size <= kFlashSize && address - kFlashAliasBase <= kFlashSize - size;
}
constexpr bool inRegisterWindow(uint32_t address) { return address >= kRegisterWindowBase; }
// Flash as either address reaches it: code and constants that never change.
constexpr bool inFlashOrAlias(uint32_t address, uint32_t size = 1) {
    return inFlash(address, size) || inFlashAlias(address, size);
}
// Memory a load reads plainly (not the register window).
constexpr bool inMemory(uint32_t address, uint32_t size = 1) {
    return inFlashOrAlias(address, size) || inSram(address, size);
}

}  // namespace vostrel::emu
