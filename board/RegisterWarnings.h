// RegisterWarnings.h - the warnings of register accesses the board cannot
// serve as the firmware may expect, each naming the register it reached.
#pragma once

#include <cstdint>
#include <string>

#include "Time.h"
#include "Warnings.h"

namespace vostrel::board {

// "IRQEN (0xFFFF0008)", or just the address when no register has it.
std::string describeRegister(uint32_t address);

// A write to a register that only reads, or a read of one that only writes.
void warnReadOnlyWrite(Warnings& warnings, uint32_t address, Cycles now);
void warnWriteOnlyRead(Warnings& warnings, uint32_t address, Cycles now);

}  // namespace vostrel::board
