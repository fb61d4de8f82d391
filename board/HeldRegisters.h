// HeldRegisters.h - registers that hold what was written and do nothing else:
// the part of a block that a list of offsets describes completely.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace vostrel::board {

class HeldRegisters {
public:
    HeldRegisters(std::initializer_list<uint32_t> offsets);

    bool has(uint32_t offset) const;
    uint32_t get(uint32_t offset) const;  // 0 for an offset not in the list
    void set(uint32_t offset, uint32_t value);  // ignored for an offset not in the list

private:
    std::vector<std::pair<uint32_t, uint32_t>> registers_;  // offset, value
};

}  // namespace vostrel::board
