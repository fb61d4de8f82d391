// Unmapped.h - every access the board's blocks do not serve: no register at
// the address, a block the board does not model, a width or alignment the
// register window cannot take. Reads give 0, writes change nothing, and each
// address is reported once per direction.
#pragma once

#include <cstdint>

#include "Time.h"
#include "Warnings.h"

namespace vostrel::board {

class Unmapped {
public:
    explicit Unmapped(Warnings& warnings) : warnings_(warnings) {}

    uint32_t read(uint32_t address, unsigned width, Cycles now);
    void write(uint32_t address, unsigned width, uint32_t value, Cycles now);
    // An access of width other than 1, 2 or 4, or not aligned to its width.
    uint32_t badRead(uint32_t address, unsigned width, Cycles now);
    void badWrite(uint32_t address, unsigned width, Cycles now);

private:
    void report(const char* key, uint32_t address, bool write, const std::string& what, Cycles now);
    Warnings& warnings_;
};

}  // namespace vostrel::board
