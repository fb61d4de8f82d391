/*
 * Keeps offset and value pairs in a vector searched linearly; only the constructor adds entries.
 */
#include "HeldRegisters.h"

#include <algorithm>

namespace vostrel::board {

HeldRegisters::HeldRegisters(std::initializer_list<uint32_t> offsets) {
    for (uint32_t offset : offsets) registers_.emplace_back(offset, 0);
}

bool HeldRegisters::has(uint32_t offset) const {
    return std::any_of(registers_.begin(), registers_.end(), [&](const auto& r) { return r.first == offset; });
}

uint32_t HeldRegisters::get(uint32_t offset) const {
    for (const auto& [at, value] : registers_)
        if (at == offset) return value;
    // An unlisted offset reads like a register still at 0; has() tells them apart.
    return 0;
}

void HeldRegisters::set(uint32_t offset, uint32_t value) {
    // The reference binding makes the assignment reach the stored pair.
    for (auto& [at, held] : registers_)
        if (at == offset) held = value;
}

}  // namespace vostrel::board
